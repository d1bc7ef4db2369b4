#pragma once

#include "error.h"
#include "load_monitor.h"
#include "print_task.h"
#include "printer_manager.h"
#include "upload_processor_manager.h"
#include "upload_records.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <tuple>

class FileMonitor;
class MessageProcessor;
class PrintTaskLocal;
class PrintTaskPreprocessor;
class QNetworkAccessManager;
class TemplateEngine;

// The centre of the request service: turns print requests into checked
// tasks for the printer queues, restarts tasks on demand, and is the hub
// through which tasks report their end and the desktop shell hears of
// tasks and commands. GUI thread only.
class PrintingService : public QObject
{
    Q_OBJECT
public:
    // The network manager stays the caller's; the printer manager takes the
    // adapters and the discovery helper over.
    explicit PrintingService(QNetworkAccessManager *networkAccessManager,
                             const PrinterManager::Adapters &adapters = {},
                             DiscoverHelper *discoverHelper = nullptr);
    ~PrintingService() override;

    // Where the output clean-up looks: "output" under the program folder.
    static QString outputPath();

    QNetworkAccessManager *networkAccessManager() const { return m_networkAccessManager; }
    PrinterManager *printerManager() { return &m_printerManager; }
    LoadMonitor *loadMonitor() { return &m_loadMonitor; }
    QByteArray noPhotoImage() const { return m_noPhotoImage; }
    // The one template engine tasks and the debugger share.
    TemplateEngine *templateEngine();
    UploadProcessorManager *uploadManager() { return &m_uploadManager; }

    // Begins shut-down: once no queue is busy the connections close, then
    // printingServiceStoped follows. Spooler calls end within
    // SpoolerStopGraceMs: a spooler that does not answer never holds the
    // stop up.
    void stop();
    static constexpr int SpoolerStopGraceMs = 3000;

    // Whether someone can answer the boxes that would hold a task or a
    // printer's queue; Global::hasDisplay when the service is made. Without
    // one, each such box takes the answer that lets work go on, and the log
    // says so.
    bool hasDisplay() const { return m_hasDisplay; }
    void setHasDisplay(bool hasDisplay) { m_hasDisplay = hasDisplay; }

    // With the font check on: true when fonts the families need are missing.
    // They go on the task's font list and fontFamilyNotMatched asks the user;
    // the task waits until one of the resume calls below. Without a display
    // the task goes on without them.
    bool checkFontFamilies(PrintTaskLocal *task, QSet<QString> &families);
    void resumeWithFontDownload(PrintTask *task);
    void resumeWithoutFontDownload(PrintTask *task);

    // The request protocol of one connection; the caller owns it.
    virtual MessageProcessor *createMessageProcessor(const QString &scheme, const QString &host);

public slots:
    // Starts the services behind printing. An override calls this first and
    // gives up when it returns false.
    virtual bool init();
    // The request's UTF-8 text is the shell's to record; the base reads only
    // the parsed request. Code 0 comes with a task neither started nor queued,
    // of the page's site (null for a request no page sent).
    virtual std::tuple<Error, PrintTask *> handlePrintTaskJson(const QByteArray &message,
                                                               QJsonObject &request,
                                                               const Site &site = Site());
    // Called by a task when it ends.
    virtual void finish(PrintTask *task);
    // Called by a task when an error first occurs in it; the base only logs.
    virtual void triggerError(PrintTask *task);
    // The last step of shut-down: sends what the pages are still owed and
    // closes their connections, then emits printingServiceStoped. The base
    // has no connections.
    virtual void closeConnections();

    std::tuple<Error, PrintTask *> handlePrintTaskData(PrintTask::TaskData &taskData);
    // Queues a copy of the task's request under a new ID.
    void handleTaskRestartByTask(PrintTask *task);
    void reloadOptions();

signals:
    void forceQuitCommand();
    void showPrinterConfigCommand(const QString &printerName);
    void taskReceived();
    void taskFailed(PrintTask *task);
    void fontFamilyNotMatched(PrintTask *task, const QSet<QString> &families);
    void taskPrintFinished(PrintTask *task);
    void taskPreviewFinished(PrintTask *task);
    void taskErrorOccursed(PrintTask *task);
    void taskPrintAddContent(PrintTask *task);
    void uploadBugMessage(UploadBugMessage message);
    void printingServiceStoped();

private:
    // The restart's ID: the old one with the time, never one already queued.
    QString restartTaskID(const QString &taskID) const;
    // The upload manager's slots for the task signals; first step of init.
    void connectUploadManager();
    // Hands the output folder to its clean-up.
    void startOutputCleanup(const QString &path);
    void applyMaxTaskCount();

    QNetworkAccessManager *m_networkAccessManager = nullptr;
    LoadMonitor m_loadMonitor;
    PrinterManager m_printerManager;
    bool m_stopRequested = false;
    bool m_hasDisplay = false;
    PrintTaskPreprocessor *m_preprocessor = nullptr;
    QByteArray m_noPhotoImage;
    UploadProcessorManager m_uploadManager;
    FileMonitor *m_fileMonitor = nullptr;
    // Last, so it is destroyed first.
    std::unique_ptr<TemplateEngine> m_templateEngine;
};
