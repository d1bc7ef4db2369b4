/*
 * Watches the print spooler from a thread of its own: the object moves itself onto m_thread, and a
 * single-shot timer runs the process cycles there. Each cycle polls the SpoolerJobSource for
 * events and lists jobs through the tracker when jobs may be moving. Now and then it also compares
 * the printer list. Signalled changes go to one PrinterEventHandler per printer and to a
 * PrintServerEventHandler, whose signals become printerAdded, printerDeleted, printerRenamed,
 * taskPrinted and printJobError. When the spooler is away the cycle backs off, and the job list is
 * rebuilt afresh once it answers again. quit moves the object back to the application thread and
 * ends m_thread; the destructor waits for that before deleting the handlers.
 */
#include "printer_monitor.h"

#include "print_server_event_handler.h"
#include "printer_event_handler.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QtDebug>

#include <atomic>
#include <utility>

namespace {

// How long endThread waits before it warns; after that it waits without limit.
constexpr int ThreadStopMs = 1000;

// Shared by every monitor and read on monitor threads, hence atomic; setIdleCycleLimitMs changes
// it.
std::atomic<int> idleCycleLimitMs{PrinterMonitor::IdleCycleLimitMs};

} // namespace

PrinterMonitor::PrinterMonitor(std::unique_ptr<SpoolerJobSource> source)
    : m_source(source ? std::move(source) : SpoolerJobSource::createSystem())
    , m_cycle(new QTimer(this))
{
    // Single-shot: each cycle schedules the next itself, so cycles never overlap, and they stop
    // once m_running is false.
    m_cycle->setSingleShot(true);
    connect(m_cycle, &QTimer::timeout, this, &PrinterMonitor::process);
    // Moved before the thread starts; m_cycle is a child, so it moves with the object.
    moveToThread(&m_thread);
    m_thread.start(QThread::InheritPriority);
    // Begins once the constructing thread is back in its event loop, so the
    // printers found at start reach whoever connected to us meanwhile.
    const QPointer<PrinterMonitor> self(this);
    QTimer::singleShot(0, QCoreApplication::instance(), [self] {
        // self may be null if the monitor was deleted before the event loop ran.
        if (self)
            QMetaObject::invokeMethod(self.data(), &PrinterMonitor::start, Qt::QueuedConnection);
    });
}

PrinterMonitor::~PrinterMonitor()
{
    qDebug() << "Cleaning event handlers";
    // The thread ends first, so no cycle runs while the handlers are deleted.
    endThread();
    qDeleteAll(m_handlers);
    m_handlers.clear();
    delete m_serverHandler;
    m_serverHandler = nullptr;
}

void PrinterMonitor::endThread()
{
    // Queued to this object, so quit runs on the monitor's thread, where m_cycle lives.
    QTimer::singleShot(0, this, &PrinterMonitor::quit);
    if (m_thread.isRunning() && !m_thread.wait(ThreadStopMs)) {
        // A spooler call is still under way; the thread must not outlive us.
        qWarning() << "Printer monitor still busy, waiting for it to end";
        m_thread.wait();
    }
}

void PrinterMonitor::refresh()
{
    qInfo() << "refresh printres by user";
    // Queued, so the listing runs on the monitor's thread.
    QTimer::singleShot(0, this, &PrinterMonitor::refreshPrinters);
}

void PrinterMonitor::stop()
{
    endThread();
}

void PrinterMonitor::start()
{
    // Parented to the monitor on its thread; begin gets no printer name, as it does in
    // reopenHandlers.
    m_serverHandler = new PrintServerEventHandler(m_source.get(), this);
    m_serverHandler->begin(QString());
    connect(m_serverHandler, &PrintServerEventHandler::printerChanged, this, &PrinterMonitor::refreshPrinters);
    // Both are queued: the printer list and its handlers come before the first cycle, which needs
    // at least one valid handle.
    QTimer::singleShot(0, this, &PrinterMonitor::checkAvailablePrinters);
    QTimer::singleShot(0, this, &PrinterMonitor::process);
}

void PrinterMonitor::checkAvailablePrinters()
{
    qInfo() << "Begin to get available printers.";
    // A spooler that does not answer yet: its printers come with the first
    // list it gives.
    const QStringList names = m_source->printerNames().value_or(QStringList());
    // Remembered so that comparePrinterList signals only differences after this point.
    m_knownPrinters = names;
    qInfo() << "End to get available printers, total num: " << names.size();
    for (const QString &name : names) {
        addPrinterHandler(name);
        qInfo() << "Add print handler for: " << name;
    }
    emit printersListed();
}

void PrinterMonitor::addPrinterHandler(const QString &name)
{
    // Emitted before the handler exists, so listeners hear of the printer before any of its job
    // events.
    emit printerAdded(name);
    auto *handler = new PrinterEventHandler(name, m_source.get(), this);
    connect(handler, &PrinterEventHandler::printed, this, &PrinterMonitor::taskPrinted);
    connect(handler, &PrinterEventHandler::printJobError, this, &PrinterMonitor::printJobError);
    connect(handler, &PrinterEventHandler::renamed, this, &PrinterMonitor::printerRenamed);
    m_handlers.append(handler);
}

void PrinterMonitor::refreshPrinters()
{
    qDebug() << "Trying to refresh printer list.";
    std::optional<QStringList> listed = m_source->printerNames();
    // A failed listing deletes nothing; known printers and their handlers stay as they are.
    if (!listed) {
        qWarning() << "The spooler did not list its printers:" << m_source->lastError() << "; keeping those known";
        return;
    }
    QStringList names = *listed;
    m_knownPrinters = names;
    for (auto it = m_handlers.begin(); it != m_handlers.end();) {
        PrinterEventHandler *handler = *it;
        // removeAll strips each handled name from names, so only printers without a handler are
        // left; a handler whose name is not listed is dropped.
        if (names.removeAll(handler->name()) > 0) {
            ++it;
            continue;
        }
        qDebug() << "Printer" << handler->name() << "deleted.";
        emit printerDeleted(handler->name());
        // Deleted later, from the monitor thread's event loop.
        handler->deleteLater();
        it = m_handlers.erase(it);
    }
    // The names left over are new printers.
    for (const QString &name : qAsConst(names))
        addPrinterHandler(name);
}

QVector<quintptr> PrinterMonitor::waitHandles() const
{
    QVector<quintptr> handles;
    for (const PrinterEventHandler *handler : m_handlers) {
        // Handlers that are not valid are left out, so the set can be empty when nothing is open.
        if (handler->isValid())
            handles.append(handler->changeHandle());
    }
    if (m_serverHandler && m_serverHandler->isValid())
        handles.append(m_serverHandler->changeHandle());
    return handles;
}

NotifyEventHandler *PrinterMonitor::findHandler(quintptr handle) const
{
    for (PrinterEventHandler *handler : m_handlers) {
        if (handler->changeHandle() == handle)
            return handler;
    }
    if (m_serverHandler && m_serverHandler->changeHandle() == handle)
        return m_serverHandler;
    return nullptr;
}

int PrinterMonitor::nextCycleDelay() const
{
    // -1 when no cycle is scheduled.
    return m_cycle->isActive() ? m_cycle->interval() : -1;
}

void PrinterMonitor::setIdleCycleLimitMs(int ms)
{
    // Zero or negative restores the default.
    idleCycleLimitMs = ms > 0 ? ms : IdleCycleLimitMs;
}

void PrinterMonitor::expectJobs()
{
    // Callable from any thread: the call is queued onto the monitor's thread, where m_cycle and
    // m_expectingJobs are used.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &PrinterMonitor::expectJobs, Qt::QueuedConnection);
        return;
    }
    // For ExpectJobsMs from now, poll lists jobs in every cycle.
    m_expectingJobs.setRemainingTime(ExpectJobsMs);
    // An idle wait may be long: look now.
    if (m_running && m_cycle->isActive() && m_cycle->remainingTime() > CycleMs)
        m_cycle->start(0);
}

void PrinterMonitor::process()
{
    const QVector<quintptr> handles = waitHandles();
    // Returns without scheduling another cycle.
    if (handles.isEmpty()) {
        qCritical() << "No valid handle available for monitoring.";
        return;
    }
    if (!poll()) {
        // The job list will be rebuilt afresh once the spooler answers, and the next cycle backs
        // off.
        if (m_source->spoolerAway()) {
            relistJobs();
            if (m_running)
                m_cycle->start(reconnectDelay());
            return;
        }
        qCritical() << "WaitForMultipleObjects was failed with error:" << m_source->lastError();
        // Other failures are retried after RetryMs.
        if (m_running)
            m_cycle->start(RetryMs);
        return;
    }
    // A delay above zero means the spooler was away; the reset lets the next outage start again
    // from CycleMs.
    if (m_reconnectMs > 0) {
        qInfo() << "The spooler answers again";
        m_reconnectMs = 0;
    }
    // In list order, each at most once per cycle.
    for (const quintptr handle : reopenHandlers() ? waitHandles() : handles) {
        if (!m_running)
            return;
        NotifyEventHandler *handler = findHandler(handle);
        if (!handler) {
            qDebug() << "Unable to find handler for" << Qt::hex << Qt::showbase << handle;
            continue;
        }
        if (handler->isSignalled())
            handler->process();
    }
    if (m_running)
        m_cycle->start(m_nextCycleMs);
}

bool PrinterMonitor::reopenHandlers()
{
    // Counts down once per cycle, so invalid handlers are retried only every PrinterListEvery
    // cycles.
    if (--m_cyclesToReopen > 0)
        return false;
    m_cyclesToReopen = PrinterListEvery;
    bool reopened = false;
    const auto reopen = [&reopened](NotifyEventHandler *handler, const QString &printer) {
        if (handler && !handler->isValid() && handler->begin(printer)) {
            qInfo() << "Watching" << handler->name() << "now that the spooler answers";
            reopened = true;
        }
    };
    for (PrinterEventHandler *handler : qAsConst(m_handlers))
        reopen(handler, handler->name());
    reopen(m_serverHandler, QString());
    return reopened;
}

int PrinterMonitor::reconnectDelay()
{
    if (m_reconnectMs == 0)
        qWarning() << "The spooler does not answer:" << m_source->lastError() << "; asking again shortly";
    // Starts at CycleMs and doubles with each silent cycle, capped at ReconnectLimitMs: CycleMs,
    // 2×, 4×, and so on, then the limit.
    m_reconnectMs = m_reconnectMs == 0 ? CycleMs : qMin(2 * m_reconnectMs, int(ReconnectLimitMs));
    return m_reconnectMs;
}

bool PrinterMonitor::poll()
{
    const std::optional<SpoolerEvents> events = m_source->events();
    // A spooler restart may have reused job ids, so the next job list is taken afresh.
    if (events && events->restarted)
        relistJobs();
    // Passed to the tracker in the clues: whether events come with the jobs.
    m_eventsFollow = events.has_value();
    if (events)
        m_toldJobs += events->jobReports;
    // Jobs are listed when there are no events, the events report jobs, the tracker has not
    // started, jobs are in work, or a job was expected recently.
    const bool watchJobs = !events || events->jobs || !m_tracker.isStarted() || m_tracker.hasJobsInWork()
        || !m_expectingJobs.hasExpired();
    if (watchJobs && !pollJobs())
        return false;
    // Without events, the printer list is compared once m_cyclesToPrinterList has counted down;
    // comparePrinterList resets the count only while the server handler is valid.
    if (events ? events->printers : --m_cyclesToPrinterList <= 0)
        comparePrinterList();
    // Short cycles while jobs are watched or no events come; otherwise the spooler's hint, kept
    // between CycleMs and the idle limit.
    m_nextCycleMs = watchJobs || !events ? CycleMs : qBound(CycleMs, events->checkAfterMs, idleCycleLimitMs.load());
    return true;
}

void PrinterMonitor::relistJobs()
{
    // One outage is noted per loss, however many cycles see it.
    if (m_relistJobs)
        return;
    m_relistJobs = true;
    SpoolerJobSource::noteOutage();
}

bool PrinterMonitor::pollJobs()
{
    // Taken before the list: a job of ours the list does not show ended.
    m_acceptedJobs += SpoolerJobSource::takeAcceptedJobs();
    std::optional<QVector<SpoolerJobReport>> jobs;
    // Jobs it knew of before may be lost.
    const bool afresh = !m_tracker.isStarted() || m_relistJobs;
    if (!afresh) {
        jobs = m_source->jobs(m_tracker.listFrom());
    } else {
        // At start, and after the spooler was away: it may have lost jobs
        // and give their ids out again.
        const std::optional<int> lastJobId = m_source->lastJobId();
        // Without the last id the poll fails, and the cycle treats the spooler as away or failing.
        if (!lastJobId)
            return false;
        // The tracker restarts at the spooler's last id, and m_relistJobs is cleared only when the
        // full list actually came.
        jobs = m_source->jobs(0);
        if (jobs) {
            m_tracker.start(*lastJobId);
            m_relistJobs = false;
        }
    }
    if (!jobs)
        return false;

    SpoolerJobClues clues;
    // Reports told since the last list move into the clues; the clear leaves m_toldJobs empty for
    // the next cycle.
    clues.told = std::move(m_toldJobs);
    m_toldJobs.clear();
    // Taken since the outage that made this list afresh: not lost by it.
    QSet<int> takenSinceOutage;
    const int outages = SpoolerJobSource::outagesSeen();
    for (const SpoolerJobSource::AcceptedJob &accepted : std::exchange(m_acceptedJobs, {})) {
        clues.accepted.append(accepted.job);
        // A job accepted while outagesSeen was 2, and still 2 now, was taken after the latest
        // outage.
        if (accepted.outagesSeen == outages)
            takenSinceOutage.insert(accepted.job.id);
    }
    clues.eventsFollow = m_eventsFollow;
    clues.lookup = [this](int id) { return m_source->job(id); };
    clues.answers = [this] { return m_source->open(QString()); };
    clues.lost = [this, afresh, takenSinceOutage](int id, const QString &printer) {
        // A job counts as lost when the list was made afresh and the job was not taken since the
        // outage, or when its printer cannot be opened.
        return (afresh && !takenSinceOutage.contains(id)) || !m_source->open(printer);
    };
    const QMap<QString, QVector<SpoolerNotifyData>> changes = m_tracker.update(*jobs, clues);
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        // Kept by a handler not open yet until it is: the tracker tells
        // each change once.
        for (PrinterEventHandler *handler : qAsConst(m_handlers)) {
            if (handler->name() == it.key())
                handler->signal(0, *it);
        }
    }
    return true;
}

void PrinterMonitor::comparePrinterList()
{
    if (m_serverHandler && m_serverHandler->isValid()) {
        m_cyclesToPrinterList = PrinterListEvery;
        const std::optional<QStringList> listed = m_source->printerNames();
        if (!listed)
            return;
        const QStringList &names = *listed;
        // Order counts: a reordered list with the same names signals with no flags.
        if (names != m_knownPrinters) {
            const QSet<QString> before(m_knownPrinters.cbegin(), m_knownPrinters.cend());
            const QSet<QString> now(names.cbegin(), names.cend());
            quint32 flags = 0;
            if (!(now - before).isEmpty())
                flags |= PrintServerEventHandler::AddPrinterFlag;
            if (!(before - now).isEmpty())
                flags |= PrintServerEventHandler::DeletePrinterFlag;
            m_knownPrinters = names;
            // No job changes come with a printer-list change.
            m_serverHandler->signal(flags, std::nullopt);
        }
    }
}

void PrinterMonitor::quit()
{
    // Cleared first, so a cycle still running does not schedule another.
    m_running = false;
    m_cycle->stop();
    // Moved back to the application thread before m_thread quits, so the object belongs to a
    // running thread afterwards.
    moveToThread(QCoreApplication::instance()->thread());
    m_thread.quit();
}
