/*
 * Holds the spooler state that every part of the program consults: a test's replacement spooler, a
 * stopping flag and the two time limits are shared by all threads, while the last error and the
 * current deadline belong to each thread. SpoolerDeadline saves the thread's deadline when built
 * and puts it back when destroyed, so deadlines nest as scopes. waitForAnswer polls answers()
 * under a deadline of its own.
 */
#include "spooler.h"

#include <QElapsedTimer>
#include <QThread>

#include <atomic>

namespace {
std::atomic<Spooler *> s_override{nullptr};
std::atomic<bool> s_stopping{false};
std::atomic<int> s_printWaitMs{Spooler::PrintWaitMs};
std::atomic<int> s_commandLimitMs{Spooler::CommandLimitMs};
thread_local QString t_lastError;
thread_local bool t_unanswered = false;
thread_local QDeadlineTimer t_deadline(QDeadlineTimer::Forever);
thread_local qint64 t_deadlineLimitMs = -1;
}

SpoolerDeadline::SpoolerDeadline(QDeadlineTimer deadline, qint64 limitMs)
    : m_outer(t_deadline), m_outerLimitMs(t_deadlineLimitMs)
{
    // The deadline in force stays when the new one is forever or ends no sooner: with an outer one
    // ending in 2 s and a new one in 5 s, the 2 s one stays, and the destructor restores the same
    // values.
    if (deadline.isForever() || (!m_outer.isForever() && m_outer.deadlineNSecs() <= deadline.deadlineNSecs()))
        return;
    t_deadline = deadline;
    // With limitMs below 0, the limit a failure names is what was left of the deadline when it was
    // built.
    t_deadlineLimitMs = limitMs >= 0 ? limitMs : deadline.remainingTime();
}

SpoolerDeadline::~SpoolerDeadline()
{
    t_deadline = m_outer;
    t_deadlineLimitMs = m_outerLimitMs;
}

QDeadlineTimer SpoolerDeadline::current()
{
    return t_deadline;
}

qint64 SpoolerDeadline::currentLimitMs()
{
    return t_deadlineLimitMs;
}

SpoolerDocument::~SpoolerDocument() = default;
SpoolerQueue::~SpoolerQueue() = default;

QMarginsF SpoolerQueue::paperMargins(const QSizeF &)
{
    return QMarginsF();
}

Spooler::~Spooler() = default;

QString Spooler::defaultPrinterName()
{
    return QString();
}

bool Spooler::answers()
{
    return true;
}

bool Spooler::waitForAnswer(int waitMs)
{
    QElapsedTimer waited;
    waited.start();
    // A stuck spooler's last question ends with the wait, not a call's
    // limit later.
    const SpoolerDeadline deadline(qMax(waitMs, AnswerPollMs));
    // answers() is asked before time is checked, so even a waitMs of 0 asks once. For waitMs 1200
    // it asks at 0, 500, 1000 and 1200 ms, then returns false.
    while (!isStopping()) {
        if (answers())
            return true;
        const qint64 left = waitMs - waited.elapsed();
        if (left <= 0)
            return false;
        QThread::msleep(quint64(qMin<qint64>(left, AnswerPollMs)));
    }
    return false;
}

void Spooler::stopWaiting(int)
{
    // The flag is shared by all threads and is never cleared here.
    s_stopping = true;
}

bool Spooler::isStopping()
{
    return s_stopping;
}

int Spooler::commandLimitMs()
{
    return s_commandLimitMs;
}

void Spooler::setCommandLimitMs(int ms)
{
    // Zero or negative restores the built-in limit.
    s_commandLimitMs = ms > 0 ? ms : CommandLimitMs;
}

int Spooler::printWaitMs()
{
    return s_printWaitMs;
}

void Spooler::setPrintWaitMs(int ms)
{
    s_printWaitMs = ms > 0 ? ms : PrintWaitMs;
}

Spooler *Spooler::instance()
{
    // Without a replacement spooler, the system's is used.
    Spooler *spooler = s_override.load();
    return spooler ? spooler : system();
}

void Spooler::setInstance(Spooler *spooler)
{
    s_override.store(spooler);
}

QString Spooler::lastError()
{
    return t_lastError;
}

void Spooler::setLastError(const QString &error, bool unanswered)
{
    t_lastError = error;
    t_unanswered = unanswered;
}

bool Spooler::lastErrorIsUnanswered()
{
    return t_unanswered;
}
