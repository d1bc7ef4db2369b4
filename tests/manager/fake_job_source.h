/*
 * A spooler job source whose printers and jobs a test sets up in a shared State, read under the
 * State's mutex by whichever thread calls it. The test keeps its own pointer to the same State, so
 * it can change what the next call sees at any time. The test can make jobs() and lastJobId() fail
 * and can make the spooler seem away, and jobs() counts every call.
 */
#pragma once

#include "spooler_job_source.h"

#include <QMutex>
#include <QMutexLocker>

#include <memory>

// Jobs and printers a test sets up; the monitor's thread reads them.
class FakeJobSource : public SpoolerJobSource
{
public:
    struct State
    {
        // Guards every member below, for the test and the polling thread alike.
        QMutex mutex;
        QStringList printers;
        QVector<SpoolerJobReport> jobs;
        // Whether opening with an empty printer name, which stands for the server itself,
        // succeeds.
        bool serverAnswers = true;
        // Fails jobs() and lastJobId() only; job() and printerNames() still answer.
        bool failPolls = false;
        // A failed poll finds the spooler away rather than refusing.
        bool away = false;
        // Counts each jobs() call, including those that fail.
        int polls = 0;
    };

    explicit FakeJobSource(std::shared_ptr<State> state) : m_state(std::move(state)) { }

    bool open(const QString &printer) override
    {
        QMutexLocker locker(&m_state->mutex);
        // An empty name asks after the server; any other name opens only when it is listed.
        return printer.isEmpty() ? m_state->serverAnswers : m_state->printers.contains(printer);
    }

    std::optional<QVector<SpoolerJobReport>> jobs(int firstId) override
    {
        QMutexLocker locker(&m_state->mutex);
        ++m_state->polls;
        if (m_state->failPolls)
            return std::nullopt;
        QVector<SpoolerJobReport> listed;
        for (const SpoolerJobReport &job : qAsConst(m_state->jobs)) {
            // A positive firstId lists every job from that id on, finished or not; otherwise only
            // unfinished jobs. With ids 3, 4 and 5 and job 4 finished, firstId 4 gives 4 and 5,
            // and firstId 0 gives 3 and 5.
            if (firstId > 0 ? job.id >= firstId : !job.isFinished())
                listed.append(job);
        }
        return listed;
    }

    std::optional<int> lastJobId() override
    {
        QMutexLocker locker(&m_state->mutex);
        if (m_state->failPolls)
            return std::nullopt;
        // The id of the last job appended, not the largest one; 0 with no jobs.
        return m_state->jobs.isEmpty() ? 0 : m_state->jobs.last().id;
    }

    std::optional<SpoolerJobReport> job(int id) override
    {
        QMutexLocker locker(&m_state->mutex);
        for (const SpoolerJobReport &job : qAsConst(m_state->jobs)) {
            if (job.id == id)
                return job;
        }
        return std::nullopt;
    }

    std::optional<QStringList> printerNames() override
    {
        QMutexLocker locker(&m_state->mutex);
        // Only away fails this, not failPolls.
        if (m_state->away)
            return std::nullopt;
        return m_state->printers;
    }

    QString lastError() const override { return QStringLiteral("spooler unreachable"); }

    bool spoolerAway() const override
    {
        QMutexLocker locker(&m_state->mutex);
        return m_state->away;
    }

private:
    std::shared_ptr<State> m_state;
};
