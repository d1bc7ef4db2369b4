#pragma once

#include "spooler.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

// One change of a job or a printer as the spooler reports it to a watcher:
// a job's status bits, document name or pages printed, or a printer's name.
struct SpoolerNotifyData
{
    enum Type : quint16 { PrinterNotifyType = 0, JobNotifyType = 1 };
    enum Field : quint16 {
        PrinterNameField = 0x01,
        PrinterStatusField = 0x12,
        JobStatusField = 0x0A,
        JobDocumentField = 0x0D,
        JobPagesPrintedField = 0x15,
    };

    quint16 type = JobNotifyType;
    quint16 field = JobStatusField;
    quint32 id = 0; // the job; unused for printers
    quint32 value = 0;
    QString text;
};

// Status bits of a job.
enum SpoolerJobStatus : quint32 {
    JobStatusError = 0x2,
    JobStatusDeleting = 0x4, // cancelled before it was printed
    JobStatusPrinting = 0x10,
    JobStatusPrinted = 0x80,
    JobStatusDeleted = 0x100,
    JobStatusBlockedDevq = 0x200,
    JobStatusUserIntervention = 0x400,
    JobStatusRestart = 0x800,
};

// A job as the spooler lists it for watching.
struct SpoolerJobReport : SpoolerJobStates
{
    int id = 0;
    QString printer;
    QString document;
    State state = Pending;
    int pagesPrinted = 0;
    // Its printer reports a media, jam, door or cover problem.
    bool printerNeedsAttention = false;

    bool isFinished() const { return SpoolerJobStates::isFinished(state); }

    // A printer state reason that needs someone at the printer: media out
    // or jammed, a jam, an open door or cover. Reports and warnings do not.
    static bool reasonNeedsAttention(const QString &reason);
};

// What changed at the spooler since a watcher last asked.
struct SpoolerEvents
{
    bool jobs = false;
    bool printers = false;
    // The spooler started again since: jobs it knew may be gone, and their
    // ids given out anew.
    bool restarted = false;
    // How long the spooler suggests waiting before asking again.
    int checkAfterMs = 0;
    // The jobs as the job events described them, oldest event first: a
    // spooler that keeps no job history lists a job no more once it ended,
    // so its last event is all that tells how.
    QVector<SpoolerJobReport> jobReports;
};

// Where a watcher learns of jobs and printers. Used on one thread only.
class SpoolerJobSource
{
public:
    virtual ~SpoolerJobSource();

    // Whether the spooler knows the printer; for an empty name, whether the
    // spooler answers at all.
    virtual bool open(const QString &printer) = 0;
    // Every job of every printer from firstId on, finished or not, oldest
    // first; a firstId of 0 asks for the unfinished jobs only. Nothing when
    // the spooler cannot be reached.
    virtual std::optional<QVector<SpoolerJobReport>> jobs(int firstId) = 0;
    // The highest job id the spooler has given out; nothing when unreachable.
    virtual std::optional<int> lastJobId() = 0;
    // One job by id, finished or not; nothing when the spooler forgot it.
    virtual std::optional<SpoolerJobReport> job(int id) = 0;
    // The installed printers; nothing when the spooler cannot be asked (a
    // spooler that does not answer has not lost its printers).
    virtual std::optional<QStringList> printerNames() = 0;
    // Why the last call failed.
    virtual QString lastError() const = 0;
    // Whether the last call failed because the spooler did not answer at
    // all (stopped or starting again), not because it refused.
    virtual bool spoolerAway() const;
    // The changes since the last call, through a subscription made on first
    // use; nothing where the spooler offers none or could not be asked, so
    // the watcher polls instead.
    virtual std::optional<SpoolerEvents> events();

    // The system's spooler. Its event subscription lasts the lease and is
    // renewed halfway through: one the spooler drops once the lease is over
    // reads as the spooler started afresh.
    static constexpr int SubscriptionLeaseSeconds = 3600;
    static std::unique_ptr<SpoolerJobSource> createSystem(int subscriptionLeaseSeconds = SubscriptionLeaseSeconds);

    // How often a watcher found the spooler away or started again. A job
    // the spooler took after the last of these was not lost by it. Any
    // thread.
    static int outagesSeen();
    static void noteOutage();

    // Jobs this process handed to the spooler, as it took them (printer,
    // document, pending), with `outagesSeen` from before it was handed over:
    // a spooler without events or job history may have ended one before a
    // watcher first lists it. Any thread; the watcher takes them, the
    // oldest going past AcceptedJobsKept.
    struct AcceptedJob
    {
        SpoolerJobReport job;
        int outagesSeen = 0;
    };
    static void noteAcceptedJob(int id, const QString &printer, const QString &document, int outagesSeen);
    static QVector<AcceptedJob> takeAcceptedJobs();
    static constexpr int AcceptedJobsKept = 1024;
};

// What besides a job list tells how the jobs that left it ended.
struct SpoolerJobClues
{
    // The jobs as the spooler's events described them since the last list,
    // oldest first.
    QVector<SpoolerJobReport> told;
    // The jobs this process handed to the spooler since the last list was
    // asked for: one not listed ended already, though never seen.
    QVector<SpoolerJobReport> accepted;
    // The spooler reports events: an end not told yet comes with the next.
    bool eventsFollow = false;
    // One job as the spooler still keeps it; nothing when it forgot it.
    std::function<std::optional<SpoolerJobReport>(int id)> lookup;
    // Whether the spooler answers now: a job it gave nothing of while it
    // does not is asked for again with the next list.
    std::function<bool()> answers;
    // Whether a job the spooler forgot was lost rather than done: the
    // spooler started again since it took the job, or the job's queue is
    // gone.
    std::function<bool(int id, const QString &printer)> lost;
};

// Turns successive job lists into the changes a watcher reports, per
// printer: the document name and pages printed of a job before its status,
// each only when it changed.
class SpoolerJobTracker
{
public:
    // The status bits a job shows in turn: one for a job still in work, the
    // state and then its deletion for a finished one.
    static QVector<quint32> statusSequence(const SpoolerJobReport &job, bool wasProcessing);

    // Jobs up to lastJobId that are finished already are never reported;
    // the first list (the unfinished jobs) follows at once. Started again
    // after the spooler was away, the jobs in work stay tracked; ids may
    // start lower.
    bool isStarted() const { return m_started; }
    void start(int lastJobId);

    // Changes by printer since the last list. A job seen for the first time
    // finished (it was done between two lists, in the list or in the
    // events) is reported whole. A tracked job missing from the list ends
    // as the events told, else as the spooler still keeps it. One it forgot
    // was lost when the clues say so, or when the spooler gave its id to
    // another job: it reads as deleted. Otherwise it left the list because
    // it was done (a spooler may keep no job history) and reads as printed,
    // once the events that follow had their say.
    QMap<QString, QVector<SpoolerNotifyData>> update(const QVector<SpoolerJobReport> &jobs,
                                                     const SpoolerJobClues &clues);

    // The id to list jobs from: the oldest job still in work, else the next new one.
    int listFrom() const;
    // Whether a job seen in an earlier list has not ended yet.
    bool hasJobsInWork() const { return !m_jobs.isEmpty(); }

private:
    struct Seen
    {
        QString printer;
        QString document;
        int pagesPrinted = 0;
        quint32 status = 0;
        bool wasProcessing = false;
        // Gone from the list and forgotten: waits for the next events.
        bool endAwaited = false;
    };

    void report(const SpoolerJobReport &job, Seen &seen, bool isNew, QVector<SpoolerNotifyData> &out);
    // Printer and document as far as the report names them.
    static bool isSameJob(const Seen &seen, const SpoolerJobReport &job);
    // A job of a queue deleted since may come back without its queue or name.
    static SpoolerJobReport withKnown(SpoolerJobReport job, const Seen &seen);
    static void reportForgotten(int id, const Seen &seen, QMap<QString, QVector<SpoolerNotifyData>> &changes);
    // Jobs of ours the spooler took that the list did not show and that
    // were never seen: tracked from now, so they end as vanished jobs do.
    void trackAccepted(const QVector<SpoolerJobReport> &accepted, const QSet<int> &listed,
                       QMap<QString, QVector<SpoolerNotifyData>> &changes);
    void noteEnded(int id);
    // Jobs the events told ended that the list did not show.
    void applyTold(const QVector<SpoolerJobReport> &told, const QSet<int> &listed, int firstNew,
                   QMap<QString, QVector<SpoolerNotifyData>> &changes);
    // False when the job stays tracked.
    bool endVanished(int id, Seen &seen, const SpoolerJobClues &clues,
                     QMap<QString, QVector<SpoolerNotifyData>> &changes);

    QHash<int, Seen> m_jobs;
    // Recent jobs reported ended, the oldest first: a job of ours taken
    // after its end was reported is not reported again.
    QSet<int> m_ended;
    QVector<int> m_endedOrder;
    bool m_started = false;
    int m_nextNewId = 1;
};
