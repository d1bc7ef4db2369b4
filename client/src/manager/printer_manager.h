#pragma once

#include "linked_hash_map.h"
#include "print_task.h"
#include "printer_list_text.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <array>
#include <functional>

class DiscoverHelper;
class PrintTask;
class Printer;
class PrinterAdapter;

// The one registry of printers, by exact name in the order they were
// announced. Finds printers and tasks for the rest of the program, moves a
// printer's queue on when a task ends and tells the printing service when
// every queue has gone idle during shut-down. GUI thread only.
class PrinterManager : public QObject
{
    Q_OBJECT
public:
    // What every queue may hold until the configured value is applied.
    static constexpr int InitialMaxTaskCount = 1000;

    // Printers gone that are kept for their tasks; the oldest goes first.
    static constexpr int RetiredPrinterLimit = 8;

    // How long shut-down waits for a task being rendered.
    static constexpr int DefaultRenderWaitMs = 10000;

    // The adapters by printer kind (driver, USB, LAN peer); a kind not
    // available holds null.
    static constexpr int AdapterCount = 3;
    using Adapters = std::array<PrinterAdapter *, AdapterCount>;

    // Takes the adapters and the discovery helper over and starts the
    // discovery.
    explicit PrinterManager(const Adapters &adapters = {}, DiscoverHelper *discoverHelper = nullptr,
                            QObject *parent = nullptr);
    // Deletes every registered printer, then the adapters. Spooler calls
    // still under way are waited for up to SpoolerEndWaitMs; when some
    // outlive it, the printers they may use are left undeleted.
    ~PrinterManager() override;

    Printer *findPrinter(const QString &name) const;
    QList<Printer *> availablePrinters() const { return m_printers.values(); }
    bool hasPrinters() const { return !m_printers.isEmpty(); }
    // The registered printers as pages are sent them, kept in step with
    // every printer added, gone or renamed.
    PrinterListText &listText() { return m_listText; }
    // The system's default printer, registered or not, as last looked up;
    // empty when none. Answers at once: a look older than
    // DefaultPrinterFreshMs is made again in the background.
    QString defaultPrinterName();
    // Asks the spooler for its default printer on a thread of its own (one
    // look at a time, never behind pages' calls); defaultPrinterLookedUp
    // follows, and defaultPrinterChanged when it is another. A spooler that
    // does not answer leaves the last known.
    void lookUpDefaultPrinter();
    static constexpr int DefaultPrinterFreshMs = 1000;
    // Some look has reached the spooler: the default (maybe none) is known.
    bool isDefaultPrinterKnown() const { return m_defaultPrinterKnown; }
    // Every adapter's first look for printers has ended, and the printers
    // found are registered; printersKnown tells when.
    bool arePrintersKnown() const;

    // What asks the spooler runs off the GUI thread: work runs on a thread
    // of the manager's own and returns what then runs on the GUI thread,
    // unless context is gone by then.
    using SpoolerWork = std::function<std::function<void()>()>;
    void callSpooler(QObject *context, SpoolerWork work);
    // The same for a page's request, bounded: false at once, and nothing
    // runs, when the page has PageCallLimit calls waiting or running, all
    // pages together TotalPageCallLimit, or the bytes the calls keep (what
    // their answers need of the requests) would pass PageCallByteLimit. The
    // spooler calls of one request end within Spooler::commandLimitMs of
    // this call, queueing included.
    bool callSpoolerForPage(QObject *page, qint64 keptBytes, SpoolerWork work);
    static constexpr int PageCallLimit = 4;
    static constexpr int TotalPageCallLimit = 16;
    static constexpr qint64 PageCallByteLimit = 16 * 1024 * 1024;
    // Blocks until every spooler call has run, up to waitMs (-1: no limit);
    // what they then post still waits for the event loop. False when some
    // still run.
    bool waitForSpoolerCalls(int waitMs = -1);
    static constexpr int SpoolerThreads = 2;
    // How long the manager's end waits for calls under way: once the
    // program stops, each ends within the spooler's stop grace, well inside.
    static constexpr int SpoolerEndWaitMs = 6000;

    // Null outside 0 to AdapterCount - 1 and for a kind not available.
    PrinterAdapter *printerAdapter(int index) const;
    // The adapter of the registered printer's kind; null when unknown.
    PrinterAdapter *adapterOfPrinter(const QString &name) const;
    DiscoverHelper *discoverHelper() const { return m_discoverHelper; }
    // Every adapter looks again for its printers.
    void refresh();
    // The printer's adapter deletes it, when its kind allows that.
    void userDeletePrinter(const QString &name);

    // Whether the site's task of that ID is taken: held by a registered
    // printer's queue, finished or not, or still unfinished in a gone
    // printer's (its drawn task). A gone printer's finished tasks leave
    // their IDs free to be used again.
    bool hasTask(const PrintTask::Key &key) const;
    // The same for a task of that ID, of any site, but that a gone LAN
    // peer's printer keeps every ID taken: the peer may still hold the task.
    bool holdsTaskID(const QString &taskID) const;
    // Registered printers in map order, then gone ones, the latest first,
    // so an ID used again names the newer task; unfinished tasks of a queue
    // before its finished ones.
    PrintTask *findTaskInAllPrinters(const PrintTask::Key &key) const;
    // By the title of a spooler job (see PrintTask::jobTitle), for a job's
    // result: the registered printer's, else a gone printer's of that name
    // that reports its own writes (USB), the latest first.
    PrintTask *gerTaskByPrinterNameAndID(const QString &printerName, const QString &taskID) const;
    PrintTask *getFinishedTaskByPrinerNameAndID(const QString &printerName,
                                               const QString &taskID) const;

    // The queue holding the task moves on; then the idle check.
    void finishTask(PrintTask *task);
    int maxTaskCount() const { return m_maxTaskCount; }
    void setMaxTaskCount(int count);

    // Suspends every queue and answers each task waiting there (14 and a
    // detail); printerManagerIdle follows once none is busy. A task being
    // rendered, or taken by a LAN peer, is left to end as it would have; one
    // being rendered is waited for, up to the render wait.
    void stop();
    void checkIdle();
    // What a task not drawn at the stop is answered with.
    static Error stoppedBeforeDrawn();
    void setRenderWaitMs(int ms) { m_renderWait.setInterval(ms); }
    int renderWaitMs() const { return m_renderWait.interval(); }

public slots:
    // A name already registered is replaced and moves to the end.
    void addPrinter(const QString &name, Printer *printer);
    // The printer has gone (deleted in the spooler or by the user): its
    // queue answers every task not yet drawn (code 5 with a detail) and the
    // manager keeps it, out of the list of printers, so that its tasks are
    // still found and the one drawn ends; the RetiredPrinterLimit latest
    // are kept. Reported also for a name never registered.
    void deletePrinter(const QString &name);
    // The printer's owner takes it back: its queue answers the tasks not yet
    // drawn and the manager forgets it.
    void releasePrinter(const QString &name);
    // Moves the printer and its settings to the new name, at the end,
    // replacing whatever was registered under it.
    void renamePrinter(const QString &oldName, const QString &newName);
    // Fails the task with the code, unless it failed already: a job that
    // went wrong, or was cancelled or lost in the spooler (25), was not printed.
    void handlePrintJobError(const QString &printerName, const QString &taskID, int code);
    // Only a finished task hears of it.
    void onTaskPrinted(const QString &printerName, const QString &taskID);

signals:
    void printerManagerIdle();
    void printerAdded(const QString &name);
    void printerDeleted(const QString &name);
    void printerRenamed(const QString &oldName, const QString &newName);
    void taskRestartByTask(PrintTask *task);
    void defaultPrinterChanged(const QString &name);
    void defaultPrinterLookedUp();
    void printersKnown();

private:
    // Runs then on the GUI thread unless context is gone by then.
    static void answerOnGuiThread(const QPointer<QObject> &context, std::function<void()> then);
    // The printer whose queue holds this very task: an ID used again after
    // its printer went is held twice.
    Printer *printerHolding(const PrintTask *task) const;
    // Whether the printer's queue holds the task and keeps its ID taken.
    static bool takesID(const Printer *printer, const PrintTask *task);
    bool isRendering() const;
    PrintTask *taskReported(const QString &printerName,
                            const std::function<PrintTask *(const Printer *)> &find) const;

    // Takes the printer out of the list; its queue answers the tasks not
    // yet drawn. Null when the name is not registered.
    Printer *retire(const QString &name);
    // Every printer, the registered ones first, then the retired ones, the
    // latest first.
    QList<Printer *> allPrinters() const;

    LinkedHashMap<QString, Printer *> m_printers;
    PrinterListText m_listText;
    // Printers gone, oldest first; owned.
    QList<Printer *> m_retired;
    Adapters m_adapters;
    DiscoverHelper *m_discoverHelper = nullptr;
    bool m_stopping = false;
    int m_maxTaskCount = InitialMaxTaskCount;
    // Runs once from the first idle check that finds a task rendering.
    QTimer m_renderWait;
    bool m_renderWaitOver = false;
    QString m_defaultPrinter;
    QElapsedTimer m_defaultPrinterAge;
    bool m_defaultPrinterLooking = false;
    bool m_defaultPrinterLookAgain = false;
    bool m_defaultPrinterKnown = false;
    // Pages' calls under way or waiting, by page, and the bytes they keep.
    QHash<QObject *, int> m_pageCalls;
    int m_pageCallCount = 0;
    qint64 m_pageCallBytes = 0;
    // Owned; left behind at the end when calls outlive its wait.
    QThreadPool *m_spoolerCalls;
    QThreadPool *m_defaultLookup;
};
