#pragma once

#include "spooler_job_source.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <memory>

class NotifyEventHandler;
class PrintServerEventHandler;
class PrinterEventHandler;
class QTimer;

// Watches the spooler on a thread of its own: announces the installed
// printers and those added or removed later, and turns the jobs' status
// changes into "printed" and job problems (error codes 21 to 25). Each
// cycle polls the spooler once; the next follows after CycleMs, so queued
// calls run in between. Where the spooler reports events, an idle monitor
// only asks for them, as often as the spooler suggests but at least every
// IdleCycleLimitMs, and reads the jobs or the printer list when they changed
// or a job of ours is expected. A spooler that stops answering is asked
// again within seconds; once back its jobs are listed afresh.
class PrinterMonitor : public QObject
{
    Q_OBJECT
public:
    static constexpr int CycleMs = 500;
    // The printer list costs more to read than the jobs: compared every
    // this many cycles.
    static constexpr int PrinterListEvery = 4;
    // After the spooler refused to be watched.
    static constexpr int RetryMs = 300000;
    // How long jobs are polled for after a printer handed one to the spooler.
    static constexpr int ExpectJobsMs = 10000;
    // The longest wait between two looks at an idle spooler's events. cupsd
    // suggests a minute; printers added or removed elsewhere are noticed
    // within PrinterListEvery cycles as when the list was read, and a look
    // is one small request.
    static constexpr int IdleCycleLimitMs = PrinterListEvery * CycleMs;
    // A spooler that does not answer is stopped or starting again (an
    // upgrade, a restart, a start on demand): asked again after CycleMs,
    // doubled each time up to this, as often as an idle one.
    static constexpr int ReconnectLimitMs = IdleCycleLimitMs;

    // The system's spooler unless a test gives another.
    explicit PrinterMonitor(std::unique_ptr<SpoolerJobSource> source = nullptr);
    ~PrinterMonitor() override;

    // GUI thread: looks for printers again.
    void refresh();

    // Monitor thread from here on.
    void addPrinterHandler(const QString &name);
    QVector<quintptr> waitHandles() const;
    NotifyEventHandler *findHandler(quintptr handle) const;
    // The delay before the next cycle; -1 when none will run.
    int nextCycleDelay() const;

    // Changes the idle wait for tests; 0 restores IdleCycleLimitMs.
    static void setIdleCycleLimitMs(int ms);

public slots:
    void start();
    // GUI thread: ends the monitor thread.
    void stop();
    void refreshPrinters();
    void checkAvailablePrinters();
    void process();
    void quit();
    // Any thread, through a queued call: a job of ours reaches the spooler
    // now, so its jobs are polled every cycle for a while.
    void expectJobs();

signals:
    void printJobError(const QString &printer, const QString &document, int code);
    void taskPrinted(const QString &printer, const QString &document);
    void printerAdded(const QString &printer);
    void printerDeleted(const QString &printer);
    void printerRenamed(const QString &oldName, const QString &newName);
    // After the first look at the spooler's printers, answered or not,
    // once they are announced.
    void printersListed();

private:
    // One look at the spooler; marks the handlers that have something to serve.
    bool poll();
    bool pollJobs();
    // The spooler was away or started again: it may have lost jobs it took
    // before.
    void relistJobs();
    // The delay before the next look at a spooler that did not answer.
    int reconnectDelay();
    // Opens again, every PrinterListEvery cycles, the handlers that were
    // made while the spooler did not answer: their printers' jobs would
    // else never end. True when one opened.
    bool reopenHandlers();
    void comparePrinterList();
    void endThread();

    QThread m_thread;
    QVector<PrinterEventHandler *> m_handlers;
    PrintServerEventHandler *m_serverHandler = nullptr;
    bool m_running = true;
    std::unique_ptr<SpoolerJobSource> m_source;
    SpoolerJobTracker m_tracker;
    // The printer list as last compared, to see it change.
    QStringList m_knownPrinters;
    int m_cyclesToPrinterList = 0;
    int m_cyclesToReopen = 0;
    QTimer *m_cycle;
    int m_nextCycleMs = CycleMs;
    // Since the spooler last failed to answer; 0 while it answers.
    int m_reconnectMs = 0;
    // The spooler was away or started again: its jobs are listed afresh.
    bool m_relistJobs = false;
    // The spooler's events since the jobs were last listed.
    QVector<SpoolerJobReport> m_toldJobs;
    // Jobs of ours the spooler took since the jobs were last listed.
    QVector<SpoolerJobSource::AcceptedJob> m_acceptedJobs;
    bool m_eventsFollow = false;
    QDeadlineTimer m_expectingJobs;
};
