#pragma once

#include "evaluation_error.h"
#include "site.h"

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
// ready or a new one while the total allows. Past it, sites wait in the
// order they began to wait and take, in turn:
// - the worker of a site whose turn is over: it has used its worker for
//   fairSliceMs() while others waited, and a run it has going has had half
//   that of processor time (the run is stopped and fails, the site waits
//   again at the back);
// - else an idle worker: first of a site that has run only once there, so
//   a stream of new sites does not push out a site in use, then the one
//   idle the longest (its globals go with it). But for one that ran once
//   and has been idle a while, only once the waiting site has waited a
//   slice, or two while other turns go on: one of them ends by then.
// So however many sites are busy, a waiting site starts within a few
// slices, while a run alone keeps the whole run time limit. A site worker
// idle for idleEndMs() ends, so an idle client keeps only the spare. Used
// on the GUI thread only.
class TemplateEngine : public QObject
{
    Q_OBJECT
public:
    // A site that sends its next run within this of its last answer goes
    // on with its turn: a task's next content follows its last.
    static constexpr int ContinueWithinMs = 100;
    // An idle worker whose site has run there once goes at once to a
    // waiting site after this; others after the waiting site has waited
    // a slice.
    static constexpr int OnceUsedKeptMs = 1000;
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

private:
    // Adds url's template and its imports to run, imports first; false and
    // run's error set on failure.
    bool prepare(DataContent *content, const QUrl &url, TemplateRun *run);
    void dispatch();
    using SiteKey = decltype(TemplateRun::m_site);
    // Sites without a worker join the back of the wait; those given one
    // leave it.
    void updateWaiting();
    // A worker for the site first in the wait, or null.
    TemplateWorkerHandle *workerForWaitingSite(qint64 waitedMs);
    // The worker of a site whose turn is over, or else the idle worker to
    // give up first; null when none may go yet. waitedMs: how long the
    // site it is for has waited.
    TemplateWorkerHandle *workerToTake(qint64 waitedMs);
    // Gives the worker, started afresh, to site; a run it had fails.
    void takeWorker(TemplateWorkerHandle *worker, const SiteKey &site);
    TemplateRun *nextRun(const SiteKey &site) const;
    bool hasQueued(const SiteKey &site) const;
    // Busy, or answered and not yet taken in.
    bool inUse(TemplateWorkerHandle *worker) const;
    TemplateWorkerHandle *addWorker();
    void endWorker(TemplateWorkerHandle *worker);
    // Keeps a spare while there is room; ends site workers idle too long.
    void tidy();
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
    // A site's use of its worker.
    struct Turn {
        qint64 activeSince = 0; // its first run after an idle time
        int runs = 0;
    };
    QHash<TemplateWorkerHandle *, Turn> m_turns;
    struct Waiting {
        SiteKey site;
        qint64 since;
    };
    QList<Waiting> m_waiting;
    // Since sites began to wait (none: -1): turns are counted from then.
    qint64 m_contendedSince = -1;
    QElapsedTimer m_clock;
    QTimer m_tidy;
    qint64 m_lastRunId = 0;
};
