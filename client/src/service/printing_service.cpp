#include "printing_service.h"

#include "client_resources.h"
#include "configuration.h"
#include "dynamic_image.h"
#include "error_info_helper.h"
#include "file_monitor.h"
#include "font_selector.h"
#include "general_config.h"
#include "global.h"
#include "http_dns_manager.h"
#include "log_excerpt.h"
#include "message_processor.h"
#include "print_task_factory.h"
#include "print_task_local.h"
#include "print_task_preprocessor.h"
#include "printer/printer.h"
#include "proxy_config.h"
#include "spooler.h"
#include "template_engine.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QtDebug>

#include <utility>

namespace {

GeneralConfig *generalConfig()
{
    return Configuration::instance()->generalConfig();
}

} // namespace

PrintingService::PrintingService(QNetworkAccessManager *networkAccessManager,
                                 const PrinterManager::Adapters &adapters, DiscoverHelper *discoverHelper)
    : m_networkAccessManager(networkAccessManager)
    , m_printerManager(adapters, discoverHelper)
    , m_hasDisplay(Global::hasDisplay())
    , m_templateEngine(std::make_unique<TemplateEngine>())
{
    m_preprocessor = new PrintTaskPreprocessor(this);

    initClientResources();
    QFile noPhoto(QStringLiteral(":/client/resources/no_photo.svg"));
    if (noPhoto.open(QIODevice::ReadOnly))
        m_noPhotoImage = noPhoto.readAll();
    else
        qCritical() << "Failed to open no_photo.svg" << noPhoto.errorString();

    applyMaxTaskCount();
    connect(&m_printerManager, &PrinterManager::taskRestartByTask, this,
            &PrintingService::handleTaskRestartByTask);
    connect(this, &PrintingService::uploadBugMessage, &m_uploadManager,
            &UploadProcessorManager::uploadBugMessage);
}

PrintingService::~PrintingService() = default;

QString PrintingService::outputPath()
{
    return Global::programPath() + QStringLiteral("/output");
}

bool PrintingService::init()
{
    connectUploadManager();
    startOutputCleanup(outputPath());

    FontManager *fonts = FontManager::instance();
    fonts->setNetworkAccessManager(m_networkAccessManager);
    fonts->init();
    DynamicImage::instance()->init(m_networkAccessManager);
    ErrorInfoHelper::instance()->update(m_networkAccessManager);
    HttpDnsManager::instance()->resolveAll();

    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    qsrand(static_cast<uint>(QDateTime::currentMSecsSinceEpoch()));
    QT_WARNING_POP
    return true;
}

// Printed, added-content, preview and failed tasks go to their uploads:
// taskPrintFinished, taskPrintAddContent, taskPreviewFinished and
// taskErrorOccursed reach the upload manager's slots from here once uploads
// are part of the client.
void PrintingService::connectUploadManager()
{
    connect(this, &PrintingService::taskPrintFinished, &m_uploadManager,
            &UploadProcessorManager::uploadPrintTask, Qt::UniqueConnection);
    connect(this, &PrintingService::taskPrintAddContent, &m_uploadManager,
            &UploadProcessorManager::uploadAddMessage, Qt::UniqueConnection);
    connect(this, &PrintingService::taskPreviewFinished, &m_uploadManager,
            &UploadProcessorManager::uploadPreviewTask, Qt::UniqueConnection);
    connect(this, &PrintingService::taskErrorOccursed, &m_uploadManager,
            &UploadProcessorManager::uploadTaskError, Qt::UniqueConnection);
}

TemplateEngine *PrintingService::templateEngine()
{
    // Each run carries its own error: there is none left to clear.
    return m_templateEngine.get();
}

MessageProcessor *PrintingService::createMessageProcessor(const QString &scheme,
                                                         const QString &host)
{
    return new MessageProcessor(this, scheme, host);
}

// The shell empties and makes the folder at start-up; should it be missing
// anyway it is made here, as the clean-up deletes old files of whatever
// folder it is given and must never be pointed anywhere else.
void PrintingService::startOutputCleanup(const QString &path)
{
    if (!QDir().mkpath(path)) {
        qCritical() << "Failed to create output folder" << path << "; its clean-up stays off";
        return;
    }
    if (!m_fileMonitor) {
        m_fileMonitor = new FileMonitor(QDir(path).absolutePath(), 600000, this);
        m_fileMonitor->start();
    }
}

std::tuple<Error, PrintTask *> PrintingService::handlePrintTaskJson(const QByteArray &message,
                                                                     QJsonObject &request, const Site &site)
{
    Q_UNUSED(message)
    PrintTask::TaskData taskData;
    const Error error = m_preprocessor->process(request, taskData,
                                                [this] { return m_printerManager.defaultPrinterName(); });
    if (error.code() != Error::NoError)
        return {error, nullptr};
    taskData.site = site;
    return handlePrintTaskData(taskData);
}

std::tuple<Error, PrintTask *> PrintingService::handlePrintTaskData(PrintTask::TaskData &taskData)
{
    // The queues stopped drawing with the stop: a task taken now would wait
    // there unanswered until the page's connection closes.
    if (m_stopRequested)
        return {PrinterManager::stoppedBeforeDrawn(), nullptr};
    auto [error, task] = PrintTaskFactory::generatePrintTask(taskData, this);
    if (!task)
        return {error, nullptr};

    qInfo() << "Start process task: " << logExcerpt(task->taskID());
    // One site's flood leaves room for the others.
    error = task->printer()->refusalFor(task->site());
    if (error.code() == Error::NoError && m_printerManager.hasTask(task->key()))
        error = Error(Error::DuplicatedTaskId);
    // A LAN peer knows a task by its ID alone, across all that this client
    // sends it.
    else if (error.code() == Error::NoError && task->printer()->isRemote()
             && m_printerManager.holdsTaskID(task->taskID()))
        error = Error(Error::DuplicatedTaskId);

    if (error.code() != Error::NoError) {
        task->deleteLater();
        return {error, nullptr};
    }
    return {error, task};
}

void PrintingService::handleTaskRestartByTask(PrintTask *task)
{
    qInfo() << "Handle task restart :" << logExcerpt(task->taskID());
    if (!task->canRestart()) {
        // Info, not debug: the user asked, and support needs to see why not.
        qInfo() << "Failed to restart task: its request is no longer held" << logExcerpt(task->taskID());
        return;
    }
    PrintTask::TaskData taskData = task->getTaskData();
    taskData.taskID = restartTaskID(taskData.taskID);

    auto [error, restarted] = PrintTaskFactory::generatePrintTask(taskData, this);
    if (!restarted) {
        qDebug() << "Failed to restart task " << error.code();
        return;
    }
    restarted->start();
    restarted->addToQueue();
}

QString PrintingService::restartTaskID(const QString &taskID) const
{
    const QString base =
        taskID + QDateTime::currentDateTime().toString(QStringLiteral("_yyyyMMddhhmmss"));
    // A second restart within the same second would replace the first.
    QString candidate = base;
    for (int suffix = 1; m_printerManager.holdsTaskID(candidate); ++suffix)
        candidate = base + QLatin1Char('_') + QString::number(suffix);
    return candidate;
}

void PrintingService::finish(PrintTask *task)
{
    qInfo() << "Finishing task" << logExcerpt(task->taskID()) << task->error().code();
    emit taskPrintAddContent(task);
    m_printerManager.finishTask(task);
}

void PrintingService::triggerError(PrintTask *task)
{
    qInfo() << "Trigger error for task" << logExcerpt(task->taskID());
}

void PrintingService::reloadOptions()
{
    qDebug() << "Reloading client options.";
    Configuration::instance()->proxyConfig()->applyProxy();
    generalConfig()->sync();
    applyMaxTaskCount();
}

void PrintingService::stop()
{
    // Queued: the task whose end made the manager idle sends its answer
    // after it tells the manager, and that answer must go out first. A
    // failed task answers one turn later still.
    if (!std::exchange(m_stopRequested, true))
        connect(
            &m_printerManager, &PrinterManager::printerManagerIdle, this,
            [this] { QMetaObject::invokeMethod(this, &PrintingService::closeConnections, Qt::QueuedConnection); },
            Qt::QueuedConnection);
    Spooler::instance()->stopWaiting(SpoolerStopGraceMs);
    m_printerManager.stop();
}

void PrintingService::closeConnections()
{
    emit printingServiceStoped();
}

bool PrintingService::checkFontFamilies(PrintTaskLocal *task, QSet<QString> &families)
{
    if (!generalConfig()->suspendFontCheck() || families.isEmpty())
        return false;
    const QSet<Font *> missing = FontManager::instance()->missingFonts(families);
    if (missing.isEmpty())
        return false;
    if (!m_hasDisplay) {
        // The box would hold the task, and its printer, for good.
        qWarning() << "No display: task" << logExcerpt(task->taskID()) << "on printer" << task->printerName()
                   << "goes on without downloading" << missing.size()
                   << "missing fonts, the answer \"Continue print\" of the font box nobody can see";
        return false;
    }
    QSet<QString> missingFamilies;
    for (Font *font : missing) {
        missingFamilies.insert(font->familyName());
        task->resources().append(font);
    }
    emit fontFamilyNotMatched(task, missingFamilies);
    return true;
}

void PrintingService::resumeWithFontDownload(PrintTask *task)
{
    if (auto *local = qobject_cast<PrintTaskLocal *>(task)) {
        local->addResources();
        local->continueDownload();
    }
}

void PrintingService::resumeWithoutFontDownload(PrintTask *task)
{
    if (auto *local = qobject_cast<PrintTaskLocal *>(task))
        local->continueDownload();
}

void PrintingService::applyMaxTaskCount()
{
    m_printerManager.setMaxTaskCount(generalConfig()->maxTaskNumber());
}
