#include "render_preview_image.h"

#include "log_excerpt.h"
#include "print_task_preview.h"
#include "printer/printer.h"
#include "render_manager.h"
#include "process_period.h"
#include "whole_file.h"

#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QtConcurrent>
#include <QtDebug>

#include <atomic>

namespace {
constexpr int BmpPreview = 3;
}

RenderPreviewImage::RenderPreviewImage(PrintTask *task)
    : Render(task)
    , m_preview(qobject_cast<PrintTaskPreview *>(task))
{
}

RenderPreviewImage::~RenderPreviewImage()
{
    // A job that ends later would write into a renderer that is gone.
    waitForPages();
}

bool RenderPreviewImage::render()
{
    ProcessPeriod period(QStringLiteral("render image"));
    return createImages();
}

bool RenderPreviewImage::createImages()
{
    ProcessPeriod period(QStringLiteral("create image"));
    const QVector<VPMLPage *> pages = layoutPages();
    if (pages.isEmpty()) {
        task()->fail(Error(Error::FailedToSaveImage));
        qCritical() << "Invalid task pages.";
        return false;
    }
    // An earlier attempt's jobs have ended: their results went with it.
    waitForPages();
    m_jobs.clear();
    m_pageErrors.assign(size_t(pages.size()), Error(Error::FailedToSaveImage));
    m_paths.assign(size_t(pages.size()), QString());
    if (pages.size() == 1 || isDrawnInALane()) {
        // One page gains nothing from the pool: painted here, it spares the
        // round trip through a pool thread and back. A preview drawer waits
        // here for its pages, which pool threads help with while no other
        // preview is drawn.
        handOver(drawPagesHere(pages));
        return true;
    }
    m_pending = pages.size();
    for (int index = 0; index < pages.size(); ++index) {
        VPMLPage *page = pages.at(index);
        m_jobs.append(QtConcurrent::run([this, page, index] {
            if (!isStoppedAt(index))
                m_paths[size_t(index)] = renderPage(page, index);
            // Posted before the job counts as done, so the renderer, which
            // waits for its jobs before it goes, is still there; posting
            // orders the write above before the slot's read.
            QMetaObject::invokeMethod(this, &RenderPreviewImage::handleFinish, Qt::QueuedConnection);
        }));
    }
    return true;
}

QStringList RenderPreviewImage::drawPagesHere(const QVector<VPMLPage *> &pages)
{
    const int count = pages.size();
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    const auto drawPages = [&](bool helper) {
        // Pages are taken in order, so every page before a failed one is
        // drawn or being drawn. A helper leaves once another preview is
        // drawn: a few previews at once take the processor, never one
        // preview's pages.
        while (!failed && (!helper || RenderManager::drawsOnePreview())) {
            const int index = next++;
            if (index >= count)
                return;
            if (isStoppedAt(index))
                failed = true;
            else if ((m_paths[size_t(index)] = renderPage(pages.at(index), index)).isEmpty())
                failed = true;
        }
    };
    QThreadPool *const pool = QThreadPool::globalInstance();
    const int helpers = isDrawnInALane() ? qMin(count, pool->maxThreadCount()) - 1 : 0;
    QVector<QFuture<void>> helping;
    for (int helper = 0; helper < helpers; ++helper)
        helping.append(QtConcurrent::run(pool, [&drawPages] { drawPages(true); }));
    drawPages(false);
    for (QFuture<void> &help : helping)
        help.waitForFinished();
    return QStringList(m_paths.begin(), m_paths.end());
}

bool RenderPreviewImage::isStoppedAt(int index)
{
    if (!isDrawingStoppedAt(index))
        return false;
    Error stopped(Error::CanceledDocument);
    stopped.setDetail(QT_TRANSLATE_NOOP("QObject", "the client stopped while the task was drawn"), {});
    m_pageErrors[size_t(index)] = stopped;
    return true;
}

bool RenderPreviewImage::isDrawnInALane() const
{
    return task()->hasOutputOfItsOwn() && printer() && printer()->previewLanes() > 0;
}

QString RenderPreviewImage::renderPage(VPMLPage *page, int index)
{
    const QImage image = generateImage(page);
    if (image.isNull()) {
        // No file is written, so none may be announced.
        qCritical() << "Failed to create image for task " << logExcerpt(task()->taskID()) << "page" << index;
        m_pageErrors[size_t(index)] = imageFailure(page);
        return QString();
    }
    const bool bmp = task()->previewType() == BmpPreview;
    const QString path = outputFileName(bmp ? QStringLiteral(".bmp") : QStringLiteral(".jpg"), index);

    ProcessPeriod period(QStringLiteral("saveImage"));
    WholeFile file(path);
    QImageWriter writer(&file, bmp ? "BMP" : "JPG");
    if (!file.open(QIODevice::WriteOnly) || !writer.write(image) || !file.commit()) {
        qCritical() << "Failed to save image for task " << logExcerpt(task()->taskID()) << "file name" << path;
        return QString();
    }
    return path;
}

void RenderPreviewImage::handleFinish()
{
    if (--m_pending != 0)
        return;
    handOver(QStringList(m_paths.begin(), m_paths.end()));
}

void RenderPreviewImage::handOver(const QStringList &paths)
{
    for (int index = 0; index < paths.size(); ++index) {
        if (paths.at(index).isEmpty()) {
            // The answer lists the pages before this one; nobody would ever
            // hear of those after it.
            for (int later = index + 1; later < paths.size(); ++later) {
                if (!paths.at(later).isEmpty())
                    QFile::remove(paths.at(later));
            }
            task()->fail(m_pageErrors.at(size_t(index)));
            emit task()->triggerError();
            return;
        }
        if (m_preview)
            m_preview->addOutputFile(paths.at(index));
    }
    emit task()->finishRender();
}

void RenderPreviewImage::waitForPages()
{
    for (QFuture<void> &job : m_jobs)
        job.waitForFinished();
}
