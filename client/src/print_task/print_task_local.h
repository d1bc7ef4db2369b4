#pragma once

#include "evaluation_error.h"
#include "print_task.h"
#include "resource_handler.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVector>

#include <atomic>
#include <memory>
#include <optional>

class ImageBudget;
class PrintContext;
class PrintDocument;
class RemoteResource;
class Render;
class TemplateResource;
class TemplateRun;
struct TaskPages;

// A print task this client renders itself. It steps through downloading
// the templates and what they include, evaluating them into page markup,
// reading the pages and downloading their images (and missing fonts when
// the user wants them), hands the task to its printer's render thread and
// brings every failure to one end. The printout, preview and file kinds
// add the renderer and decide what is reported.
class PrintTaskLocal : public PrintTask
{
    Q_OBJECT
public:
    // Dependency downloads a task makes before it gives up on templates that
    // keep asking for more.
    static constexpr int MaxDependencyRounds = 32;

    PrintTaskLocal(const TaskData &taskData, PrintingService *service, Printer *printer);
    ~PrintTaskLocal() override;

    bool init() override;
    // Off the task's thread (a renderer's failure) the error is posted here
    // and recorded in the order posted, only while none is recorded yet.
    void fail(const Error &error) override;
    // On the render thread.
    void render() override;
    // The task's pictures go back to the budget of the process.
    void cleanUp() override;
    // Answered as the kind answers a failure.
    void answerRemoved(const Error &error) override;

    // Last step of a failed task: the kinds report the failure.
    virtual void onError() = 0;
    // Initialises the renderer and connects the task's signals to it.
    virtual void connectRenderer();

    // Downloads the documents' resources; for a task waiting on the user's
    // font choice.
    void continueDownload();
    // Adds the missing fonts to the download.
    void addResources();
    // The fonts the font check found missing.
    QVector<RemoteResource *> &resources() { return m_missingFonts; }

    Render *renderer() const { return m_renderer; }

    // The templates of every content, in a new set the task owns (the
    // template debugger downloads a copy's templates with it).
    RemoteResourceSet *templateResourceSet();

public slots:
    void transit() override;
    virtual void onRendered();
    virtual void onEvaluationError(EvaluationError &error);
    // Only the first failure is acted on.
    void onTriggerError();
    void onFinishRender();
    void handleResourceSet(RemoteResourceSet *set);

signals:
    void evaluationError(EvaluationError &error);

protected:
    // The kinds create their renderer; the task owns it.
    void setRenderer(Render *renderer);
    // start() of the kinds that answer "print" as soon as they start.
    void startWithPrintAnswer();
    // The info line of a render that finished.
    void logRenderFinished() const;
    // The "notifyPrintResult" of a printout for state 7 or 8 when the
    // request asked for it, and always for 9 (with the error's code and
    // text); nothing for any other state.
    std::optional<QJsonObject> printResult(PrintTaskState state) const;

    void download(RemoteResourceSet *set);
    void evaluateTemplate();
    RemoteResourceSet *templateDependencySet();
    // Reads every document's pages on a thread of the page readers; the
    // task steps on once they are read.
    void readPages();

private:
    // Adds what the template of resource still needs, and what the
    // templates it imports need, each template once.
    void collectTemplateDependencies(TemplateResource *resource,
                                     QVector<RemoteResource *> &missing, QSet<QUrl> &visited);
    // What the contents' templates still miss, in content order.
    QVector<RemoteResource *> templateDependencies();
    RemoteResourceSet *setOf(const QVector<RemoteResource *> &resources);
    void downloadDependencies(RemoteResourceSet *set);
    // Safe on any thread: recorded later on the task's thread unless an
    // error is recorded by then.
    void postFailure(const Error &error);
    void recordFailure(const Error &error);
    void abandonPreparation();
    void rearm();
    // Code 2 for url: recorded and announced.
    void failDownload(const QUrl &url);
    // Code 15: the pictures would take more memory than a task may have.
    void failImageBudget();
    // Other tasks hold the room the pictures need: they wait for some to
    // come back, within what is left of the time for downloads, and the
    // pages are then read again.
    void waitForPictureRoom();
    void retryWithPictureRoom();
    void stopWaitingForPictureRoom();
    void recordImageBudgetFailure();
    void failWith(const Error &error);
    // Runs the contents from where the last answer left off.
    void evaluateContents();
    void onContentEvaluated(TemplateRun *run);
    void failEvaluation(PrintDocument *document, EvaluationError result);
    void onPagesRead(const std::shared_ptr<TaskPages> &read);
    // Gives the documents their pages and adds their images to the resource
    // set.
    bool takePages(TaskPages &read);

    Render *m_renderer = nullptr;
    bool m_errorTriggered = false;
    RemoteResourceSet *m_resourceSet = nullptr;
    QVector<RemoteResource *> m_missingFonts;
    int m_dependencyRounds = 0;
    // Shared by every download of the task.
    DownloadTime m_downloadTime;
    // Shared by every picture of the task's pages, from the moment they are
    // read until the task ends.
    std::shared_ptr<ImageBudget> m_images;
    // Asked once: pages read again after a wait for picture room do not ask
    // the user about fonts again.
    bool m_fontsChecked = false;
    // From ReadyToRender on: written before the task is handed to be drawn.
    QElapsedTimer m_readyToDraw;
    QMetaObject::Connection m_roomGivenBack;
    QTimer m_roomDeadline;
    QElapsedTimer m_roomWait;
    qint64 m_roomNeeded = 0;
    // What the templates see of the task, and the content whose run is
    // awaited.
    PrintContext *m_context = nullptr;
    int m_evaluatedDocument = 0;
    int m_evaluatedContent = 0;
    // The pages being read, and whether the task still wants them.
    QFutureWatcher<std::shared_ptr<TaskPages>> *m_pageReading = nullptr;
    std::shared_ptr<std::atomic<bool>> m_pagesDropped = std::make_shared<std::atomic<bool>>(false);
};
