#pragma once

#include "evaluation_error.h"
#include "site.h"
#include "template_worker_choice.h"

#include <QCborMap>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <functional>
#include <memory>

class DataContent;
class PrintContext;
class PrintingConfig;
class Template;
class TemplateResource;
class TemplateWorkerHandle;
struct TemplateAnswer;

// One content's template run, answered later: finished() comes once, queued,
// with the markup or the error.
class TemplateRun : public QObject
{
    Q_OBJECT
public:
    // UTF-8, as the template wrote it; null when the run failed.
    QByteArray markup() const { return m_markup; }
    EvaluationError error() const { return m_error; }
    // How long it waited for its site's worker, and how long that worker
    // took to answer it (a new process's start and the programs it had to
    // evaluate first included); -1 where it did not get that far.
    qint64 waitedMs() const { return m_waitedMs; }
    qint64 workerMs() const { return m_workerMs; }
    // Its worker's process had answered no run before.
    bool ranInNewWorker() const { return m_inNewWorker; }
    // Programs its worker evaluated for it, not defined there before.
    int programsEvaluated() const { return m_programsEvaluated; }

signals:
    void finished();

private:
    friend class TemplateEngine;
    using QObject::QObject;

    struct Step {
        // The compilation the run was queued with, whatever is loaded
        // for its URL meanwhile.
        std::shared_ptr<Template> compiled;
        QUrl url;
    };
    Site m_site;
    QVector<Step> m_steps; // imports first, the content's template last
    QCborMap m_request;
    QByteArray m_markup;
    EvaluationError m_error;
    // On the engine's clock.
    qint64 m_queuedAt = 0;
    qint64 m_sentAt = -1;
    qint64 m_waitedMs = -1;
    qint64 m_workerMs = -1;
    bool m_inNewWorker = false;
    int m_programsEvaluated = 0;
};

// The templates compiled in the client and the worker processes that run
// them. Compiling (template text to program) happens here; a program runs
// in a worker of the client's own, so no template can stall, crash or grow
// the client.
//
// Sites are apart: a worker serves one site (a page's origin, a LAN
// host's address) while it holds it, so one script engine holds that
// site's templates and the globals its scripts make, from run to run and
// task to task, and no other site reaches them. A site's runs go to its
// worker one after another, in the order they came.
//
// Workers are bounded by memory, not by sites: each worker is bounded to
// TemplateWorkerHandle::addressSpaceBytes(), and as many run as
// memoryTotalBytes() holds. A site without a worker takes the spare kept
// ready (once the total is reached, the worker of a site no longer in use,
// started afresh) or a new one while the total allows. Past it, sites wait, and
// TemplateWorkerChoice says which is served first and whose worker it
// takes: a site's use is the processor time of its runs, counted while it
// holds a worker or waits (a site new to the engine starts level with the
// least of those present). A run that has had half a slice of processor
// time goes on at the lowest priority (its worker until replaced), so runs
// of other sites come first on the processor. A site worker idle for
// idleEndMs() ends, so an idle client keeps only the spare. Used on the GUI
// thread only.
class TemplateEngine : public QObject
{
    Q_OBJECT
public:
    // A site that sends its next run within this of its last answer goes
    // on with its tenure: a task's next content follows its last.
    static constexpr int ContinueWithinMs = 100;
    // A new worker takes a processor for tens of milliseconds as it loads
    // its program, Qt and the script engine, beside the run it would delay:
    // a spare's replacement waits while a run is in a worker that has not
    // answered yet (a new site's first, in the spare it took), up to this
    // long, and this long after such a run's answer, while its task reads
    // and draws its pages.
    static constexpr int SpareAfterFirstRunMs = 250;
    // While sites wait, tenures are looked at this often in a slice.
    static constexpr int LooksPerSlice = 5;
    // The site of runs evaluated without one.
    static inline const QLatin1String UnnamedSite{"unnamed"};

    explicit TemplateEngine(QObject *parent = nullptr);
    ~TemplateEngine() override;

    // Compiles a downloaded template, or returns the cached one when its
    // bytes have not changed. Null while the resource holds no data.
    Template *loadTemplate(TemplateResource *resource);
    // Drops it from the cache; runs queued with it still run it.
    void removeTemplate(Template *t);

    // Pads the content's data for its template and what it imports, then
    // runs it in site's worker with the context and the printer's logo
    // switches (none: both off) as "_context" and "_config". The run is a
    // child of owner.
    TemplateRun *evaluate(DataContent *content, const PrintContext &context, const PrintingConfig *config,
                          QObject *owner, const Site &site = Site());

    // The workers' processes (0 for one being started again) and the sites
    // they serve (null for the spare); for tests.
    QList<qint64> workerProcessIds() const;
    QStringList workerSites() const;

    // Template code (a program's set-up, what it includes or imports, a
    // run) still going after this long is stopped; tests shorten it.
    static int runTimeLimitMs();
    static void setRunTimeLimitMs(int milliseconds);
    // A site worker idle this long ends; tests shorten it.
    static int idleEndMs();
    static void setIdleEndMs(int milliseconds);
    // What all workers together may take: a quarter of the machine's
    // memory, at most 4 GiB and room for two workers at least; tests set
    // it.
    static qint64 memoryTotalBytes();
    static void setMemoryTotalBytes(qint64 bytes);
    // How many workers memoryTotalBytes() holds, the spare included.
    static int maximumWorkers();
    // How long a site keeps its worker while others wait; tests shorten it.
    static int fairSliceMs();
    static void setFairSliceMs(int milliseconds);
    // A site whose page is gone is still in use while its last two runs
    // are this recent: a page that connects for each task comes back.
    // Tests shorten it.
    static int recentRunsMs();
    static void setRecentRunsMs(int milliseconds);

    // The monotonic clock, in milliseconds, on which a site's wait is
    // counted: past TemplateWorkerChoice::OverdueSlices it is served before
    // sites of less use. The engine's own unless set; tests drive it so
    // that the order does not depend on how fast the machine ran. Set it
    // before sites wait.
    using Clock = std::function<qint64()>;
    void setWaitClock(Clock clock) { m_waitClock = std::move(clock); }

private:
    // Adds url's template and its imports to run, imports first; false and
    // run's error set on failure.
    bool prepare(DataContent *content, const QUrl &url, TemplateRun *run);
    void dispatch();
    using SiteKey = decltype(TemplateRun::m_site);
    struct Waiting {
        SiteKey site;
        qint64 since;
    };
    // Sites without a worker join the back of the wait; those given one
    // leave it.
    void updateWaiting();
    qint64 waitClockMs() const { return m_waitClock ? m_waitClock() : m_clock.elapsed(); }
    TemplateWorkerChoice choice() const;
    TemplateWorkerChoice::WaitingSite waitingSite(const Waiting &waiting) const;
    TemplateWorkerChoice::HeldWorker heldWorker(TemplateWorkerHandle *worker) const;
    // The waiting site to serve first.
    int nextWaiting() const;
    // The spare, a new worker while memory allows, or one another site
    // gives up; null when none may go yet.
    TemplateWorkerHandle *workerForWaitingSite(const Waiting &waiting);
    TemplateWorkerHandle *idleSpare() const;
    TemplateWorkerHandle *workerToTake(const Waiting &waiting);
    qint64 useOf(const SiteKey &site) const { return m_used.value(site).cpuMs; }
    // Its page is connected, or it has run twice within recentRunsMs().
    bool isInUse(const SiteKey &site) const;
    // The least use of the sites present, 0 when none is.
    qint64 leastUse() const;
    // Keeps the use of sites present, and for a while of those that left:
    // a site that loops is soon back with its next task.
    void updateUse();
    // Counts the last run of worker's site.
    void countRun(TemplateWorkerHandle *worker);
    // Gives the worker, started afresh, to site; a run it had fails.
    void takeWorker(TemplateWorkerHandle *worker, const SiteKey &site);
    TemplateRun *nextRun(const SiteKey &site) const;
    bool hasQueued(const SiteKey &site) const;
    // Busy, or answered and not yet taken in.
    bool hasRunInHand(TemplateWorkerHandle *worker) const;
    TemplateWorkerHandle *addWorker();
    void endWorker(TemplateWorkerHandle *worker);
    // Keeps a spare; ends site workers idle too long.
    void tidy();
    // A spare, so that the next new site finds its worker ready: a new one
    // while memory allows, else the worker of a site no longer in use,
    // started afresh. Returns when to look again, -1 for no need.
    int keepSpare();
    // How long a spare's start still waits for first runs in hand, or
    // for the task of one just answered; 0 for none.
    int firstRunsLeftMs() const;
    void send(TemplateWorkerHandle *worker, TemplateRun *run);
    void onAnswered(TemplateWorkerHandle *worker, const TemplateAnswer &answer);
    void setFailure(TemplateRun *run, const QCborMap &failure);
    void setScriptError(TemplateRun *run, const QCborMap &failure);
    void finish(TemplateRun *run);

    QHash<QUrl, std::shared_ptr<Template>> m_templates;
    // The templates being prepared, outermost first: an import among them
    // is a cycle.
    QSet<QUrl> m_preparing;
    QVector<TemplateWorkerHandle *> m_workers;
    QList<QPointer<TemplateRun>> m_queue;
    QHash<TemplateWorkerHandle *, QPointer<TemplateRun>> m_running;
    // When a site's tenure of its worker began: its first run after an
    // idle time.
    QHash<TemplateWorkerHandle *, qint64> m_tenureSince;
    QList<Waiting> m_waiting;
    struct Use {
        qint64 cpuMs = 0;
        // When its last two runs were sent; -1 for none.
        qint64 lastRunAt = -1;
        qint64 runBeforeAt = -1;
        qint64 seen = 0; // when last present
        bool present = false;
    };
    QHash<SiteKey, Use> m_used;
    // Since sites began to wait (none: -1): tenures are counted from then.
    qint64 m_contendedSince = -1;
    QElapsedTimer m_clock;
    Clock m_waitClock;
    QTimer m_tidy;
    qint64 m_lastRunId = 0;
    // When the last first run of a worker was answered; -1 for none.
    qint64 m_firstRunAnsweredAt = -1;
};
