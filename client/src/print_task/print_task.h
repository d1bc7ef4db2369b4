#pragma once

#include "error.h"
#include "site.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVector>

#include <utility>

class PrintDocument;
class Printer;
class PrintingService;

// One accepted "print" request on its way through a printer's queue. The
// task kinds decide how it steps; the base keeps the request, the documents,
// the state and the recorded failure.
class PrintTask : public QObject
{
    Q_OBJECT
public:
    enum NotifyBit { RenderNotify = 1, PrintNotify = 2 };

    // One requested document, as the request gave it.
    struct DocumentData
    {
        QString documentID;
        QVector<QJsonObject> contents;
        // Each content as the page sent it, still encrypted: what a peer gets.
        QVector<QJsonObject> rawContents;
        // Result of the template check of encrypted contents, 0 to 3.
        int verifyResult = 3;
    };

    // The parsed "print" request, copied by value wherever it goes.
    struct TaskData
    {
        QString requestID;
        QString version;
        QString taskID;
        bool preview = false;
        QString printer;
        // 1: every content's template is a PDF printed as it is.
        int printType = 0;
        // 0 PDF, 1 image, 2 the printer's own language, 3 bmp.
        int previewType = 0;
        // Bit value 1 "render", bit value 2 "print".
        int notifyType = RenderNotify | PrintNotify;
        int firstDocumentNumber = 0;
        int totalDocumentCount = 0;
        QVector<DocumentData> documents;
        QJsonObject printingConfig;
        // A preview's waybill data was masked.
        bool desensitized = false;
        // The page's site; a restart keeps it.
        Site site;
    };

    // What tells tasks apart: a task ID is unique within its site.
    using Key = std::pair<Site, QString>;

    // The numbers are compared by the queue, the task list and peers.
    enum PrintTaskState {
        Received = 0,
        DownloadingTemplates = 1,
        DownloadingDependencies = 2,
        Evaluated = 3,
        DownloadingResources = 4,
        ReadyToRender = 5,
        ErrorRecorded = 6,
        Rendered = 7,
        Printed = 8,
        Failed = 9,
    };

    PrintTask(const TaskData &taskData, PrintingService *service, Printer *printer);
    ~PrintTask() override;

    // Creates and connects the renderer or peer link; false discards the task.
    virtual bool init() = 0;
    // Builds the documents of the request.
    virtual void start();
    // Records a failure.
    virtual void fail(const Error &error) = 0;
    // Runs on the printer's render thread.
    virtual void render() = 0;
    // Whether the task is drawn here once prepared, so that the next task
    // of its site may be prepared meanwhile.
    virtual bool isDrawnHere() const { return true; }
    // Whether its output is a file of its own, apart from the printer's
    // device, so that it may be drawn beside the printer's other tasks.
    virtual bool hasOutputOfItsOwn() const { return false; }
    // The item of a "getTaskStatus" reply.
    virtual QJsonObject generateStatus();
    // At least the UTF-8 bytes of generateStatus's compact JSON, found
    // without building it.
    qint64 statusBytes() const;

    TaskData getTaskData() const { return m_taskData; }
    QString taskID() const { return m_taskData.taskID; }
    QString printerName() const { return m_taskData.printer; }
    bool isPreview() const { return m_taskData.preview; }
    int previewType() const { return m_taskData.previewType; }
    int documentCount() const { return m_taskData.documents.size(); }

    Printer *printer() const { return m_printer; }
    QDateTime receiveTime() const { return m_receiveTime; }
    QVector<PrintDocument *> documents() const { return m_documents; }
    int printDataType() const { return m_printDataType; }
    int stateBeforeError() const { return m_stateBeforeError; }
    int taskState() const { return m_state; }
    void setTaskState(int state) { m_state = state; }
    Error error() const { return m_error; }
    int row() const { return m_row; }
    void setRow(int row) { m_row = row; }

    void setHttpPort(quint16 port) { m_httpPort = port; }
    void setHttpsPort(const quint16 &port) { m_httpsPort = port; }
    void setRequestScheme(const QString &scheme) { m_requestScheme = scheme; }
    void setRequestHost(const QString &host) { m_requestHost = host; }
    // Whose task it is: its ID is unique within its site, and its contents
    // run with that site's templates and globals. Null for a task no page
    // sent.
    Site site() const { return m_taskData.site; }
    Key key() const { return {m_taskData.site, m_taskData.taskID}; }
    // The name of the task's spooler jobs, by which their results find the
    // task: its ID, unless the queue held another site's task of that name.
    QString jobTitle() const { return m_jobTitle.isNull() ? m_taskData.taskID : m_jobTitle; }
    void setJobTitle(const QString &title) { m_jobTitle = title; }

    // False once rendered, printed or failed for good.
    bool isInProgress() const;
    // The second content of a document with more than one, else {}.
    QJsonObject getAddContent(int documentIndex) const;
    // Once the queue is done with the task: drops contents and pages, and a
    // preview its request too, keeping what the task list and status
    // queries show. What stays counts against the bound of
    // FinishedTaskLedger, which may let a print task's request go later.
    virtual void cleanUp();
    // False once a finished task has let its request go.
    bool canRestart() const;
    // The memory a finished task keeps besides its request: identifiers,
    // codes, statuses.
    virtual qint64 keptBytes() const;
    // The request text held for a restart; 0 once it has gone.
    qint64 heldRequestBytes() const;
    // After this the task can no longer be restarted.
    void letRequestGo();
    // Hands the task to its printer's queue, which owns it from then on.
    void addToQueue();
    // The queue removes the task before it ran: it fails with error, and
    // its page hears so in the answer it waits for.
    virtual void answerRemoved(const Error &error);

    // The per-document status object of replies and notifications.
    QJsonObject generateDocumentStatus(const PrintDocument *document) const;
    // While its printer's queue holds it: says so (PrintTaskQueue::heldDetail).
    QString heldDetail() const;
    // The error's detail; without one, for a task going well, heldDetail.
    QString detailOf(const Error &error) const;
    // One per document, in order.
    QJsonArray documentStatuses() const;
    // The "print" reply.
    QJsonObject buildPrintResponse() const;
    // A "notifyPrintResult" for this task, its status still to add.
    QJsonObject printResultMessage() const;
    // Marks the message failed with the task's error code and its text.
    void addFailure(QJsonObject &message) const;

public slots:
    virtual void onPrinted();
    virtual void onPrinterError(Error::Code code);
    // One step of the state machine.
    virtual void transit() = 0;
    // The render thread has seen the failure: handle it now.
    void continueFailedTask();

signals:
    void receiveTaskData(const QJsonObject &data);
    void triggerError();
    void finishRender();
    void sendMessage(const QJsonObject &message);
    void continueTriggerError();

protected:
    void setError(const Error &error) { m_error = error; }
    // Kinds that always render one way fix it when they are created.
    void setPrintDataType(int type) { m_printDataType = type; }
    void setStateBeforeError(int state) { m_stateBeforeError = state; }
    PrintingService *service() const { return m_service; }
    QElapsedTimer &stepTimer() { return m_stepTimer; }
    qint64 elapsedMs() const { return m_stepTimer.isValid() ? m_stepTimer.elapsed() : 0; }
    quint16 httpPort() const { return m_httpPort; }
    quint16 httpsPort() const { return m_httpsPort; }
    QString requestScheme() const { return m_requestScheme; }
    QString requestHost() const { return m_requestHost; }

private:
    void dump() const;

    TaskData m_taskData;
    PrintingService *m_service = nullptr;
    Printer *m_printer = nullptr;
    QDateTime m_receiveTime;
    QElapsedTimer m_stepTimer;
    QVector<PrintDocument *> m_documents;
    int m_printDataType = 0;
    int m_stateBeforeError = 0;
    int m_state = Received;
    Error m_error;
    int m_row = 0;
    quint16 m_httpPort = 0;
    quint16 m_httpsPort = 0;
    QString m_requestScheme;
    QString m_requestHost;
    QString m_jobTitle;
    qint64 m_residentAtStart = 0;
    bool m_requestDropped = false;
};
