#pragma once

#include "error.h"
#include "render.h"

#include <QFuture>
#include <QString>
#include <QStringList>
#include <QVector>

#include <vector>

class PrintTaskPreview;

// Writes one preview image file per page. Pages are laid out once, then
// painted and saved in parallel on the global thread pool, one job per
// page; the files reach the task in page order once the last job is done.
// A single page is painted and saved on the renderer's own thread; a
// preview drawer paints its preview's pages itself, with pool threads
// helping while no other preview is drawn. Once drawing stops (the client
// ends) no page starts and the task fails.
class RenderPreviewImage : public Render
{
    Q_OBJECT
public:
    explicit RenderPreviewImage(PrintTask *task);
    ~RenderPreviewImage() override;

    bool render() override;
    // Starts the page jobs, or does the only page; false (the task failed)
    // when there are none.
    bool createImages();
    // Blocks until every page job has ended.
    void waitForPages();

public slots:
    // Once per finished job, queued to the renderer's thread; the last one
    // hands the files over and ends the rendering.
    void handleFinish();

protected:
    // One page painted and saved: its path, or empty when it failed. Runs
    // on a pool thread, or on the renderer's for a single page.
    virtual QString renderPage(VPMLPage *page, int index);

private:
    // On a preview drawer, beside other previews of the printer.
    bool isDrawnInALane() const;
    // Draws the pages before returning: the files in page order, empty
    // from the first page without one on.
    QStringList drawPagesHere(const QVector<VPMLPage *> &pages);
    // Whether drawing has stopped, so that page is not drawn; its error
    // says so then.
    bool isStoppedAt(int index);
    // The files, one per page in page order, to the task; the first page
    // without one fails it instead.
    void handOver(const QStringList &paths);

    PrintTaskPreview *m_preview = nullptr;
    // One per page, in page order: only waited for. Nothing here belongs
    // to a thread, so nothing is left behind when the starting thread ends
    // before the renderer goes.
    QVector<QFuture<void>> m_jobs;
    // Each page's file and why a page has none; each job writes only its
    // own entries.
    std::vector<QString> m_paths;
    std::vector<Error> m_pageErrors;
    int m_pending = 0;
};
