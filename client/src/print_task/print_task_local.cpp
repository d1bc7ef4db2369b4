#include "print_task_local.h"

#include "configuration.h"
#include "data_content.h"
#include "dynamic_image.h"
#include "general_config.h"
#include "image_budget.h"
#include "log_excerpt.h"
#include "print_context.h"
#include "print_document.h"
#include "printer/printer.h"
#include "printing_service.h"
#include "process_stats.h"
#include "render.h"
#include "render_manager.h"
#include "resource_handler.h"
#include "template.h"
#include "template_engine.h"
#include "template_resource.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>
#include <QtDebug>

#include <utility>
#include <vector>

// What reading the pages of every document of a task gave, in document
// order, up to the first document that failed or took the pictures past
// their budget.
struct TaskPages {
    std::vector<std::unique_ptr<DocumentPages>> documents;
    // The fonts the text asks for.
    QSet<QString> families;
};

namespace {

// Reading pages grows with a page's markup: it runs here, never on the
// thread that answers pages. Half the processors, so that rendering and the
// template workers keep theirs; two at least, so that one large markup does
// not hold every other task's pages.
QThreadPool *pageReaders()
{
    static QThreadPool *const pool = [] {
        ProcessStats::keepLargeBlocksForReuse();
        auto *readers = new QThreadPool(QCoreApplication::instance());
        readers->setMaxThreadCount(qMax(2, QThread::idealThreadCount() / 2));
        // What a thread keeps for itself (its fonts, its heap) goes with it
        // soon after the reading is done.
        readers->setExpiryTimeout(1000);
        // What is read after the application has gone has nobody to take it.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, readers, [readers] {
            readers->clear();
            readers->waitForDone();
        });
        return readers;
    }();
    return pool;
}

std::shared_ptr<TaskPages> readAllPages(const QVector<PrintDocument::Markups> &markups, const PageReading &reading,
                                        const std::shared_ptr<std::atomic<bool>> &dropped)
{
    auto read = std::make_shared<TaskPages>();
    for (const PrintDocument::Markups &document : markups) {
        if (*dropped)
            break;
        read->documents.push_back(PrintDocument::readPages(document, reading, read->families));
        if (read->documents.back()->error.code() != Error::NoError || (reading.images && reading.images->exceeded()))
            break;
    }
    return read;
}

} // namespace

PrintTaskLocal::PrintTaskLocal(const TaskData &taskData, PrintingService *service, Printer *printer)
    : PrintTask(taskData, service, printer)
    , m_resourceSet(new RemoteResourceSet(this))
    , m_images(std::make_shared<ImageBudget>())
{
    m_roomDeadline.setSingleShot(true);
    connect(&m_roomDeadline, &QTimer::timeout, this, [this] {
        stopWaitingForPictureRoom();
        if (error().code() == Error::NoError)
            failImageBudget();
    });
}

PrintTaskLocal::~PrintTaskLocal()
{
    *m_pagesDropped = true;
    if (m_renderer)
        m_renderer->deleteLater();
}

void PrintTaskLocal::setRenderer(Render *renderer)
{
    if (m_renderer)
        m_renderer->deleteLater();
    m_renderer = renderer;
}

bool PrintTaskLocal::init()
{
    connectRenderer();
    return true;
}

void PrintTaskLocal::connectRenderer()
{
    if (m_renderer)
        m_renderer->init();
    // Both may come from the render thread.
    connect(this, &PrintTask::finishRender, this, &PrintTaskLocal::onFinishRender,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    connect(this, &PrintTask::triggerError, this, &PrintTaskLocal::onTriggerError,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
}

void PrintTaskLocal::rearm()
{
    QTimer::singleShot(0, this, &PrintTaskLocal::transit);
}

void PrintTaskLocal::transit()
{
    qDebug() << "Current state of task" << logExcerpt(taskID()) << ":" << taskState();
    switch (taskState()) {
    case Received:
        stepTimer().start();
        setTaskState(DownloadingTemplates);
        download(templateResourceSet());
        break;
    case DownloadingTemplates:
        setTaskState(DownloadingDependencies);
        downloadDependencies(templateDependencySet());
        break;
    case DownloadingDependencies: {
        const QVector<RemoteResource *> missing = templateDependencies();
        if (missing.isEmpty()) {
            setTaskState(Evaluated);
            // Steps on as the last content is answered.
            evaluateTemplate();
        } else if (m_dependencyRounds >= MaxDependencyRounds) {
            // Templates that keep importing new ones would never end.
            qWarning() << "Task" << logExcerpt(taskID()) << "still misses template dependencies after"
                       << m_dependencyRounds << "downloads";
            failDownload(missing.first()->url());
        } else {
            downloadDependencies(setOf(missing));
        }
        break;
    }
    case Evaluated:
        readPages();
        break;
    case DownloadingResources:
        qInfo() << "Task" << logExcerpt(taskID()) << "finish download" << elapsedMs() << "ms";
        setTaskState(ReadyToRender);
        m_readyToDraw.start();
        emit printer()->finishDownload(this);
        break;
    case ErrorRecorded:
        qInfo() << "Task" << logExcerpt(taskID()) << "failed in" << elapsedMs() << "ms";
        setTaskState(Failed);
        service()->finish(this);
        rearm();
        break;
    case Failed:
        onError();
        break;
    default:
        qWarning() << "Unsupported transit for task" << logExcerpt(taskID()) << "in" << taskState() << "state.";
        break;
    }
}

void PrintTaskLocal::download(RemoteResourceSet *set)
{
    qDebug() << "Downloading" << set->count() << "remote resources for" << logExcerpt(taskID());
    connect(set, &RemoteResourceSet::finished, this, &PrintTaskLocal::handleResourceSet);
    set->setDownloadTime(&m_downloadTime);
    const GeneralConfig *settings = Configuration::instance()->generalConfig();
    set->download(service()->networkAccessManager(),
                  QNetworkRequest::CacheLoadControl(settings->cacheLoadControl()),
                  QSslSocket::PeerVerifyMode(settings->sslSocketPeerVerifyMode()));
}

void PrintTaskLocal::downloadDependencies(RemoteResourceSet *set)
{
    ++m_dependencyRounds;
    download(set);
}

void PrintTaskLocal::handleResourceSet(RemoteResourceSet *set)
{
    if (set == m_resourceSet)
        m_resourceSet = nullptr;
    if (set->hasError())
        failWith(set->failure());
    else if (m_images->waitsForRoom())
        waitForPictureRoom();
    else if (m_images->exceeded())
        failImageBudget();
    else
        rearm();
    set->deleteLater();
}

void PrintTaskLocal::failDownload(const QUrl &url)
{
    failWith(RemoteResourceSet::downloadFailure(url));
}

void PrintTaskLocal::failImageBudget()
{
    recordImageBudgetFailure();
    emit triggerError();
}

void PrintTaskLocal::waitForPictureRoom()
{
    const qint64 remainingMs = m_downloadTime.remainingMs();
    if (remainingMs <= 0) {
        failImageBudget();
        return;
    }
    // Holding some pictures while waiting for the rest could leave two
    // tasks waiting on each other: all go back, and are read again.
    m_roomNeeded = m_images->bytesNeeded();
    m_images->release();
    for (PrintDocument *document : documents())
        document->clearPages();
    delete m_resourceSet;
    m_resourceSet = new RemoteResourceSet(this);
    qInfo() << "Task" << logExcerpt(taskID()) << "waits up to" << remainingMs << "ms for room for" << m_roomNeeded
            << "bytes of pictures, held by other tasks";
    m_roomWait.start();
    m_roomGivenBack = ImageBudget::onRoomGivenBack(this, [this] { retryWithPictureRoom(); });
    m_roomDeadline.start(int(qMin<qint64>(remainingMs, INT_MAX)));
    // The tasks in the way may have ended before this one started waiting:
    // their announcement is gone, the room is not.
    QMetaObject::invokeMethod(this, &PrintTaskLocal::retryWithPictureRoom, Qt::QueuedConnection);
}

void PrintTaskLocal::retryWithPictureRoom()
{
    if (!m_roomGivenBack || ImageBudget::processBytes() - ImageBudget::processBytesHeld() < m_roomNeeded)
        return;
    stopWaitingForPictureRoom();
    // A task failed or canceled meanwhile stays so.
    if (error().code() != Error::NoError)
        return;
    qInfo() << "Task" << logExcerpt(taskID()) << "reads its pages again after waiting" << m_roomWait.elapsed()
            << "ms for picture room";
    m_images = std::make_shared<ImageBudget>();
    setTaskState(Evaluated);
    rearm();
}

void PrintTaskLocal::stopWaitingForPictureRoom()
{
    if (!m_roomGivenBack)
        return;
    disconnect(m_roomGivenBack);
    m_roomGivenBack = QMetaObject::Connection();
    m_roomDeadline.stop();
    m_downloadTime.spend(m_roomWait.elapsed());
}

// Every document shows why the task failed: its pictures, all together.
void PrintTaskLocal::recordImageBudgetFailure()
{
    const Error error = m_images->failure();
    for (PrintDocument *document : documents()) {
        if (document->error().code() == Error::NoError)
            document->setError(error);
    }
    fail(error);
}

void PrintTaskLocal::failWith(const Error &error)
{
    fail(error);
    emit triggerError();
}

void PrintTaskLocal::continueDownload()
{
    // Only a task waiting for its resources: its set is downloaded once.
    if (taskState() != Evaluated || !m_resourceSet) {
        qWarning() << "Task" << logExcerpt(taskID()) << "is not waiting for its resources in state" << taskState();
        return;
    }
    setTaskState(DownloadingResources);
    download(m_resourceSet);
    qInfo() << "Task" << logExcerpt(taskID()) << "evaluate end" << elapsedMs() << "ms";
}

void PrintTaskLocal::addResources()
{
    if (m_resourceSet)
        m_resourceSet->addResources(m_missingFonts);
}

RemoteResourceSet *PrintTaskLocal::setOf(const QVector<RemoteResource *> &resources)
{
    auto *set = new RemoteResourceSet(this);
    set->addResources(resources);
    return set;
}

RemoteResourceSet *PrintTaskLocal::templateResourceSet()
{
    auto *set = new RemoteResourceSet(this);
    for (const PrintDocument *document : documents()) {
        for (const DataContent *content : document->contents()) {
            if (content->templateResource())
                set->addResource(content->templateResource());
        }
    }
    return set;
}

RemoteResourceSet *PrintTaskLocal::templateDependencySet()
{
    return setOf(templateDependencies());
}

QVector<RemoteResource *> PrintTaskLocal::templateDependencies()
{
    QVector<RemoteResource *> missing;
    QSet<QUrl> visited;
    for (const PrintDocument *document : documents()) {
        for (const DataContent *content : document->contents()) {
            if (content->printXml().isEmpty() && content->templateResource())
                collectTemplateDependencies(content->templateResource(), missing, visited);
        }
    }
    return missing;
}

// A template met again (one importing itself through others) is not
// followed: the engine refuses the cycle when it evaluates.
void PrintTaskLocal::collectTemplateDependencies(TemplateResource *resource,
                                                 QVector<RemoteResource *> &missing,
                                                 QSet<QUrl> &visited)
{
    if (visited.contains(resource->url()))
        return;
    visited.insert(resource->url());
    Template *loaded = service()->templateEngine()->loadTemplate(resource);
    if (!loaded)
        return;
    missing += loaded->pendingResources();
    for (TemplateResource *imported : loaded->templateResources())
        collectTemplateDependencies(imported, missing, visited);
}

void PrintTaskLocal::evaluateTemplate()
{
    qInfo() << "Print worker parse template data finish, taskID = " << logExcerpt(taskID());
    const TaskData data = getTaskData();
    m_context = new PrintContext(data.totalDocumentCount, this);
    m_context->setDocumentNumber(data.firstDocumentNumber - 1);
    m_evaluatedDocument = 0;
    m_evaluatedContent = 0;
    evaluateContents();
}

// The contents in order, each template run answered before the next is
// sent: a template of a content sees the globals the one before it left.
void PrintTaskLocal::evaluateContents()
{
    const QVector<PrintDocument *> all = documents();
    for (; m_evaluatedDocument < all.size(); ++m_evaluatedDocument, m_evaluatedContent = 0) {
        PrintDocument *document = all.at(m_evaluatedDocument);
        const QVector<DataContent *> contents = document->contents();
        if (m_evaluatedContent == 0)
            m_context->nextDocument();
        for (; m_evaluatedContent < contents.size(); ++m_evaluatedContent) {
            DataContent *content = contents.at(m_evaluatedContent);
            if (!content->printXml().isEmpty()) {
                document->addMarkup(content->printXml());
                continue;
            }
            if (!content->templateResource()) {
                failEvaluation(document, EvaluationError(Error::InvalidTemplate));
                return;
            }
            TemplateRun *run = service()->templateEngine()->evaluate(content, *m_context, printer(), this, site());
            connect(run, &TemplateRun::finished, this, [this, run] { onContentEvaluated(run); });
            return;
        }
        document->setError(Error());
    }
    rearm();
}

void PrintTaskLocal::onContentEvaluated(TemplateRun *run)
{
    run->deleteLater();
    // Where a preview's time goes: the wait for a script engine apart from
    // the engine's own time.
    qInfo().noquote() << "Task" << logExcerpt(taskID()) << "content" << m_evaluatedContent << "waited"
                      << run->waitedMs() << "ms for its script engine, answered in" << run->workerMs() << "ms"
                      << (run->ranInNewWorker() ? "by a new worker" : "by a warm worker") << "evaluating"
                      << run->programsEvaluated() << "programs";
    // A task that failed or ended meanwhile has nothing more to evaluate.
    if (taskState() != Evaluated)
        return;
    PrintDocument *document = documents().at(m_evaluatedDocument);
    // The document's status and the preview's error page reach the page:
    // they carry no text of what was fetched.
    const EvaluationError result = run->error().withoutSource();
    if (result.error().code() != Error::NoError) {
        failEvaluation(document, result);
        return;
    }
    document->addMarkup(run->markup());
    ++m_evaluatedContent;
    evaluateContents();
}

void PrintTaskLocal::failEvaluation(PrintDocument *document, EvaluationError result)
{
    document->setError(result.error());
    qWarning() << "Failed to load template taskID : " << logExcerpt(taskID())
               << "documentID : " << document->documentID() << ", retCode : " << result.error().code();
    fail(result.error());
    emit evaluationError(result);
    rearm();
}

// Read on another thread, from copies: a page's request is answered while
// a large markup is read, and a task failed or ended meanwhile drops what
// was read.
void PrintTaskLocal::readPages()
{
    QVector<PrintDocument::Markups> markups;
    for (const PrintDocument *document : documents())
        markups.append(document->markupsToRead());
    const PageReading reading{service()->noPhotoImage(), m_images, DynamicImage::instance()->table()};
    delete m_pageReading;
    m_pageReading = new QFutureWatcher<std::shared_ptr<TaskPages>>(this);
    QFutureWatcher<std::shared_ptr<TaskPages>> *watcher = m_pageReading;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        if (watcher != m_pageReading)
            return;
        m_pageReading = nullptr;
        watcher->deleteLater();
        onPagesRead(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(pageReaders(), readAllPages, markups, reading, m_pagesDropped));
}

void PrintTaskLocal::onPagesRead(const std::shared_ptr<TaskPages> &read)
{
    // A task that failed or ended meanwhile has nothing more to read.
    if (taskState() != Evaluated || error().code() != Error::NoError)
        return;
    if (!takePages(*read)) {
        if (error().code() == Error::NoError && m_images->waitsForRoom())
            waitForPictureRoom();
        else
            emit triggerError();
        return;
    }
    const bool fontsChecked = m_fontsChecked;
    m_fontsChecked = true;
    if (fontsChecked || !service()->checkFontFamilies(this, read->families))
        continueDownload();
    qInfo() << "Task" << logExcerpt(taskID()) << "evaluate end" << elapsedMs() << "ms";
}

bool PrintTaskLocal::takePages(TaskPages &read)
{
    const QVector<PrintDocument *> all = documents();
    for (std::size_t index = 0; index < read.documents.size(); ++index) {
        PrintDocument *document = all.at(int(index));
        if (!document->takePages(std::move(read.documents.at(index)))) {
            fail(document->error());
            return false;
        }
        // Inline drawings and rich text decode their pictures as they are read.
        if (m_images->exceeded()) {
            if (!m_images->waitsForRoom())
                recordImageBudgetFailure();
            return false;
        }
        m_resourceSet->addResources(document->resources());
    }
    return true;
}

void PrintTaskLocal::cleanUp()
{
    *m_pagesDropped = true;
    stopWaitingForPictureRoom();
    // First, so the pictures are freed with the pages, before the memory
    // goes back to the system.
    m_images->release();
    PrintTask::cleanUp();
}

void PrintTaskLocal::answerRemoved(const Error &error)
{
    abandonPreparation();
    recordFailure(error);
    setTaskState(Failed);
    onError();
}

// Downloads, template runs and page reading under way stop here: what they
// would write into is let go once the task is cleaned up.
void PrintTaskLocal::abandonPreparation()
{
    *m_pagesDropped = true;
    delete std::exchange(m_pageReading, nullptr);
    stopWaitingForPictureRoom();
    qDeleteAll(findChildren<RemoteResourceSet *>(QString(), Qt::FindDirectChildrenOnly));
    m_resourceSet = nullptr;
    qDeleteAll(findChildren<TemplateRun *>(QString(), Qt::FindDirectChildrenOnly));
}

void PrintTaskLocal::fail(const Error &error)
{
    if (QThread::currentThread() != thread()) {
        postFailure(error);
        return;
    }
    // A task that has ended, removed from its queue say, keeps what it
    // ended with.
    if (taskState() == Failed)
        return;
    recordFailure(error);
}

// The error and the documents' codes are only ever written on the task's
// thread, so a status reply never reads them half-written; the first
// failure posted wins over those posted after it.
void PrintTaskLocal::postFailure(const Error &error)
{
    QMetaObject::invokeMethod(
        this,
        [this, error] {
            if (this->error().code() == Error::NoError)
                recordFailure(error);
        },
        Qt::QueuedConnection);
}

void PrintTaskLocal::recordFailure(const Error &error)
{
    setStateBeforeError(taskState());
    setError(error);
    // The documents the failure stopped tell its cause too.
    Error canceled = error;
    canceled.setCode(Error::CanceledDocument);
    for (PrintDocument *document : documents()) {
        if (document->error().code() == Error::NoError)
            document->setError(canceled);
    }
    setTaskState(ErrorRecorded);
}

void PrintTaskLocal::render()
{
    qDebug() << "Render at thread" << QThread::currentThreadId();
    bool rendered = false;
    // Where a task's time goes once prepared: its wait for a thread to draw
    // it apart from its drawing.
    const qint64 waitedMs = m_readyToDraw.isValid() ? m_readyToDraw.elapsed() : 0;
    QElapsedTimer drawing;
    drawing.start();
    const auto logDrawing = qScopeGuard([&] {
        qInfo() << "Task" << logExcerpt(taskID()) << "waited" << waitedMs << "ms to be drawn, drawn in"
                << drawing.elapsed() << "ms";
    });
    if (m_renderer) {
        m_renderer->preRender();
        rendered = m_renderer->render();
    }
    if (!rendered) {
        qCritical() << "Render failed for task" << logExcerpt(taskID());
        postFailure(Error(Error::RenderingFailure));
        emit triggerError();
    }
}

void PrintTaskLocal::onFinishRender()
{
    qDebug() << "Task" << logExcerpt(taskID()) << "finish render";
    onRendered();
    emit printer()->finishRender(this);
}

void PrintTaskLocal::startWithPrintAnswer()
{
    PrintTask::start();
    emit sendMessage(buildPrintResponse());
}

void PrintTaskLocal::logRenderFinished() const
{
    qInfo() << "Task" << logExcerpt(taskID()) << "render finished at " << elapsedMs() << "ms";
}

std::optional<QJsonObject> PrintTaskLocal::printResult(PrintTaskState state) const
{
    const TaskData data = getTaskData();
    QJsonObject message = printResultMessage();
    switch (state) {
    case Rendered:
        if (!(data.notifyType & RenderNotify))
            return std::nullopt;
        message.insert(QStringLiteral("taskStatus"), QStringLiteral("rendered"));
        break;
    case Printed:
        if (!(data.notifyType & PrintNotify))
            return std::nullopt;
        message.insert(QStringLiteral("taskStatus"), QStringLiteral("printed"));
        break;
    case Failed:
        addFailure(message);
        break;
    default:
        qDebug() << "Unsupported task state" << state;
        return std::nullopt;
    }
    return message;
}

void PrintTaskLocal::onRendered()
{
    logRenderFinished();
    setTaskState(Rendered);
    service()->finish(this);
}

void PrintTaskLocal::onEvaluationError(EvaluationError &error)
{
    qInfo() << "task ID" << logExcerpt(taskID()) << "evaluation error " << error.error().code();
}

void PrintTaskLocal::onTriggerError()
{
    qInfo() << "task ID" << logExcerpt(taskID()) << "trigger error " << error().code();
    if (m_errorTriggered) {
        qWarning() << "Additional error for task" << logExcerpt(taskID());
        return;
    }
    m_errorTriggered = true;
    service()->triggerError(this);
    // The task ends only once rendering is done; a printer going away has
    // let its manager go after its last render.
    if (RenderManager *manager = printer()->renderManager())
        manager->continueFailureOnceDrawn(this);
    else
        emit continueTriggerError();
}
