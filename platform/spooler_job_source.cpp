/*
 * Keeps a record, shared by the whole program, of jobs it handed to the spooler and a count of
 * spooler outages, and turns the spooler's job lists into per-printer status changes.
 * SpoolerJobTracker::update takes the listed jobs first, then finished jobs told by events but not
 * listed (applyTold), then accepted jobs not yet listed (trackAccepted), and last the watched jobs
 * that left the list (endVanished). m_jobs holds the jobs being watched and what was last sent for
 * each. A bounded set of ended ids keeps a finished job from being reported twice.
 */
#include "spooler_job_source.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <utility>

namespace {

// Jobs noted by noteAcceptedJob wait here until takeAcceptedJobs collects them; the mutex lets any
// thread call either one.
struct AcceptedJobs
{
    QMutex mutex;
    QVector<SpoolerJobSource::AcceptedJob> jobs;
};

// Each accepted job records this count, so a later reader can tell whether an outage came after
// it.
std::atomic<int> outages{0};

AcceptedJobs &acceptedJobs()
{
    static AcceptedJobs accepted;
    return accepted;
}

} // namespace

SpoolerJobSource::~SpoolerJobSource() = default;

int SpoolerJobSource::outagesSeen()
{
    return outages.load();
}

void SpoolerJobSource::noteOutage()
{
    ++outages;
}

void SpoolerJobSource::noteAcceptedJob(int id, const QString &printer, const QString &document, int outagesSeen)
{
    AcceptedJob job;
    job.job.id = id;
    job.job.printer = printer;
    job.job.document = document;
    job.outagesSeen = outagesSeen;
    AcceptedJobs &accepted = acceptedJobs();
    // A full list drops its oldest entries so that after the append it holds at most
    // AcceptedJobsKept: with N kept and N held, one is removed.
    QMutexLocker locker(&accepted.mutex);
    // Nobody watches: the oldest are of no use to anyone.
    if (accepted.jobs.size() >= AcceptedJobsKept)
        accepted.jobs.remove(0, accepted.jobs.size() - AcceptedJobsKept + 1);
    accepted.jobs.append(job);
}

QVector<SpoolerJobSource::AcceptedJob> SpoolerJobSource::takeAcceptedJobs()
{
    AcceptedJobs &accepted = acceptedJobs();
    QMutexLocker locker(&accepted.mutex);
    // Hands over all jobs and leaves the list empty, so each one is taken once.
    return std::exchange(accepted.jobs, {});
}

bool SpoolerJobReport::reasonNeedsAttention(const QString &reason)
{
    // Reports, warnings and low media are excluded first: "media-empty" needs attention, while
    // "media-low" and "media-jam-report" do not.
    if (reason.endsWith(QLatin1String("-report")) || reason.endsWith(QLatin1String("-warning"))
        || reason.startsWith(QLatin1String("media-low")))
        return false;
    return reason.startsWith(QLatin1String("media-")) || reason.contains(QLatin1String("jam"))
        || reason.startsWith(QLatin1String("door-open")) || reason.startsWith(QLatin1String("cover-open"));
}

bool SpoolerJobSource::spoolerAway() const
{
    return false;
}

std::optional<SpoolerEvents> SpoolerJobSource::events()
{
    return std::nullopt;
}

QVector<quint32> SpoolerJobTracker::statusSequence(const SpoolerJobReport &job, bool wasProcessing)
{
    // A finished state gives two statuses, the second with Deleted added, so the job shows its end
    // before it goes. A job Pending again after processing reports a restart.
    switch (job.state) {
    case SpoolerJobReport::Pending:
        return {wasProcessing ? quint32(JobStatusRestart) : 0u};
    case SpoolerJobReport::Held:
    case SpoolerJobReport::Spooling:
        return {0u};
    case SpoolerJobReport::Processing:
        return {job.printerNeedsAttention ? quint32(JobStatusUserIntervention) : quint32(JobStatusPrinting)};
    case SpoolerJobReport::Stopped:
        return {JobStatusBlockedDevq};
    case SpoolerJobReport::Canceled:
        return {JobStatusDeleting, JobStatusDeleting | JobStatusDeleted};
    case SpoolerJobReport::Aborted:
        return {JobStatusError, JobStatusError | JobStatusDeleted};
    case SpoolerJobReport::Completed:
        return {JobStatusPrinted, JobStatusPrinted | JobStatusDeleted};
    }
    return {0u};
}

void SpoolerJobTracker::start(int lastJobId)
{
    m_started = true;
    // Ids above lastJobId count as new to this watch.
    m_nextNewId = lastJobId + 1;
    // Ids may be given out anew.
    m_ended.clear();
    m_endedOrder.clear();
}

bool SpoolerJobTracker::isSameJob(const Seen &seen, const SpoolerJobReport &job)
{
    // An empty printer or document in the report matches whatever was seen.
    return (job.printer.isEmpty() || job.printer == seen.printer)
        && (job.document.isEmpty() || job.document == seen.document);
}

SpoolerJobReport SpoolerJobTracker::withKnown(SpoolerJobReport job, const Seen &seen)
{
    if (job.printer.isEmpty())
        job.printer = seen.printer;
    if (job.document.isEmpty())
        job.document = seen.document;
    return job;
}

void SpoolerJobTracker::reportForgotten(int id, const Seen &seen, QMap<QString, QVector<SpoolerNotifyData>> &changes)
{
    // Only Deleted is sent, with no end state, under the printer the job was last seen on.
    changes[seen.printer].append(
        {SpoolerNotifyData::JobNotifyType, SpoolerNotifyData::JobStatusField, quint32(id), JobStatusDeleted, QString()});
}

int SpoolerJobTracker::listFrom() const
{
    // The smallest id still watched, or the next new id when none is: watching 7 and 9 with 12
    // next gives 7.
    int from = m_nextNewId;
    for (auto it = m_jobs.cbegin(); it != m_jobs.cend(); ++it)
        from = std::min(from, it.key());
    return from;
}

void SpoolerJobTracker::report(const SpoolerJobReport &job, Seen &seen, bool isNew,
                               QVector<SpoolerNotifyData> &out)
{
    const quint32 id = quint32(job.id);
    seen.printer = job.printer;
    // A new job always gets a document notice, even with an empty name.
    if (isNew || job.document != seen.document) {
        seen.document = job.document;
        out.append({SpoolerNotifyData::JobNotifyType, SpoolerNotifyData::JobDocumentField, id, 0, job.document});
    }
    if (job.pagesPrinted != seen.pagesPrinted) {
        seen.pagesPrinted = job.pagesPrinted;
        out.append({SpoolerNotifyData::JobNotifyType, SpoolerNotifyData::JobPagesPrintedField, id,
                    quint32(job.pagesPrinted), QString()});
    }
    const QVector<quint32> statuses = statusSequence(job, seen.wasProcessing);
    for (const quint32 status : statuses) {
        // A status equal to the last one sent is skipped, except the first status of a new job. A
        // Completed job last sent as Printed sends only Printed with Deleted.
        if (!isNew && status == seen.status)
            continue;
        seen.status = status;
        isNew = false;
        out.append({SpoolerNotifyData::JobNotifyType, SpoolerNotifyData::JobStatusField, id, status, QString()});
    }
    // Set after the statuses, so the pass that first shows Processing reports Printing, and a
    // later return to Pending reports a restart.
    if (job.state == SpoolerJobReport::Processing)
        seen.wasProcessing = true;
}

QMap<QString, QVector<SpoolerNotifyData>> SpoolerJobTracker::update(const QVector<SpoolerJobReport> &jobs,
                                                                     const SpoolerJobClues &clues)
{
    QMap<QString, QVector<SpoolerNotifyData>> changes;
    QSet<int> listed;
    QSet<int> ours;
    for (const SpoolerJobReport &job : clues.accepted)
        ours.insert(job.id);
    // Ids below firstNew were known before this pass and are not reported as new once they have
    // finished.
    const int firstNew = m_nextNewId;
    for (const SpoolerJobReport &listedJob : jobs) {
        SpoolerJobReport job = listedJob;
        listed.insert(job.id);
        m_nextNewId = std::max(m_nextNewId, job.id + 1);
        auto seen = m_jobs.find(job.id);
        // A spooler started afresh gives the ids of the jobs it lost out again.
        if (seen != m_jobs.end() && !isSameJob(*seen, job)) {
            reportForgotten(job.id, *seen, changes);
            m_jobs.erase(seen);
            seen = m_jobs.end();
        }
        // A reused id was erased above, so it counts as new here.
        const bool isNew = seen == m_jobs.end();
        if (!isNew)
            job = withKnown(job, *seen);
        // Finished before this watch began, or reported already; a job of
        // ours is reported unless it was.
        if (isNew && job.isFinished()
            && (m_ended.contains(job.id) || (job.id < firstNew && !ours.contains(job.id))))
            continue;
        if (isNew)
            seen = m_jobs.insert(job.id, Seen());
        // Listed again, so any wait for its last event is over.
        seen->endAwaited = false;
        report(job, *seen, isNew, changes[job.printer]);
        // A finished job leaves the watch, and its id is kept among the ended so that a later list
        // showing it again is skipped.
        if (job.isFinished()) {
            m_jobs.erase(seen);
            noteEnded(job.id);
        }
    }
    // These run after the list so that a job the list already showed is not reported again.
    applyTold(clues.told, listed, firstNew, changes);
    trackAccepted(clues.accepted, listed, changes);

    // Jobs that left the list without showing how they ended.
    QVector<int> vanished;
    // Ids are gathered first because ending a job removes it from m_jobs.
    for (auto it = m_jobs.cbegin(); it != m_jobs.cend(); ++it) {
        if (!listed.contains(it.key()))
            vanished.append(it.key());
    }
    for (const int id : vanished) {
        if (endVanished(id, m_jobs[id], clues, changes)) {
            m_jobs.remove(id);
            noteEnded(id);
        }
    }
    // Looking up a printer in changes creates an entry even when nothing is reported; empty ones
    // are dropped here.
    for (auto it = changes.begin(); it != changes.end();) {
        if (it->isEmpty())
            it = changes.erase(it);
        else
            ++it;
    }
    return changes;
}

void SpoolerJobTracker::trackAccepted(const QVector<SpoolerJobReport> &accepted, const QSet<int> &listed,
                                      QMap<QString, QVector<SpoolerNotifyData>> &changes)
{
    for (const SpoolerJobReport &job : accepted) {
        // Jobs the list, the watch or an earlier end already cover are left alone.
        if (listed.contains(job.id) || m_jobs.contains(job.id) || m_ended.contains(job.id))
            continue;
        m_nextNewId = std::max(m_nextNewId, job.id + 1);
        report(job, *m_jobs.insert(job.id, Seen()), true, changes[job.printer]);
    }
}

void SpoolerJobTracker::noteEnded(int id)
{
    // An id is kept once; past AcceptedJobsKept the oldest is forgotten and can be reported again
    // if the spooler gives it out anew.
    if (m_ended.contains(id))
        return;
    m_ended.insert(id);
    m_endedOrder.append(id);
    if (m_endedOrder.size() > SpoolerJobSource::AcceptedJobsKept)
        m_ended.remove(m_endedOrder.takeFirst());
}

void SpoolerJobTracker::applyTold(const QVector<SpoolerJobReport> &told, const QSet<int> &listed, int firstNew,
                                  QMap<QString, QVector<SpoolerNotifyData>> &changes)
{
    // The last event of each job says how far it came; the list, read
    // after the events, knows better where it shows the job.
    QMap<int, SpoolerJobReport> last;
    // Insert replaces the entry, so the last event of each id stays: Processing then Completed for
    // job 5 leaves Completed.
    for (const SpoolerJobReport &job : told) {
        if (!listed.contains(job.id))
            last.insert(job.id, job);
    }
    for (const SpoolerJobReport &job : qAsConst(last)) {
        if (!job.isFinished())
            continue;
        auto seen = m_jobs.find(job.id);
        if (seen != m_jobs.end()) {
            // Another printer or document means the id now names a different job; endVanished
            // deals with the one being watched.
            if (!isSameJob(*seen, job))
                continue;
            report(withKnown(job, *seen), *seen, false, changes[seen->printer]);
            m_jobs.erase(seen);
            noteEnded(job.id);
        } else if (job.id >= firstNew && !m_ended.contains(job.id)) {
            m_nextNewId = std::max(m_nextNewId, job.id + 1);
            Seen fresh;
            // The Seen is thrown away: the job is reported as new and ended at once.
            report(job, fresh, true, changes[job.printer]);
            noteEnded(job.id);
        }
    }
}

bool SpoolerJobTracker::endVanished(int id, Seen &seen, const SpoolerJobClues &clues,
                                    QMap<QString, QVector<SpoolerNotifyData>> &changes)
{
    const std::optional<SpoolerJobReport> job = clues.lookup ? clues.lookup(id) : std::nullopt;
    // With no record of the job and a spooler that does not answer, the job stays watched for the
    // next pass.
    if (!job && clues.answers && !clues.answers())
        return false;
    if (job && isSameJob(seen, *job)) {
        // Still running though not listed: the job stays watched.
        if (!job->isFinished())
            return false;
        report(withKnown(*job, seen), seen, false, changes[seen.printer]);
        return true;
    }
    // Its id names another job, or the spooler lost it.
    if (job || (clues.lost && clues.lost(id, seen.printer))) {
        reportForgotten(id, seen, changes);
        return true;
    }
    // Forgotten as a spooler without job history forgets a job that ended:
    // its last event, if one is still to come, says how.
    if (clues.eventsFollow && !seen.endAwaited) {
        // The job is kept for one more pass to give its last event a chance to arrive.
        seen.endAwaited = true;
        return false;
    }
    // With nothing more to go on, the job is taken as completed with the pages last seen, sent as
    // Printed and then Printed with Deleted.
    SpoolerJobReport done;
    done.id = id;
    done.printer = seen.printer;
    done.document = seen.document;
    done.pagesPrinted = seen.pagesPrinted;
    done.state = SpoolerJobReport::Completed;
    report(done, seen, false, changes[seen.printer]);
    return true;
}
