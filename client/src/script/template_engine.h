#pragma once

#include "evaluation_error.h"
#include "site.h"

#include <QCborMap>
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
// host's address) for its life, so one script engine holds that site's
// templates and the globals its scripts make, from run to run and task to
// task, and no other site reaches them. A site's runs go to its worker one
// after another, in the order they came. A site without one takes the
// spare kept ready, or a new worker up to MaximumWorkers, or the place of
// the site worker idle the longest (its globals go with it); when none is
// free it waits. A site worker idle for IdleEndMs ends, so an idle client
// keeps only the spare. Used on the GUI thread only.
class TemplateEngine : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaximumWorkers = 4;
    // A site worker idle for less is not given to another site: a task's
    // next content follows its last within that time.
    static constexpr int KeepForNextContentMs = 1000;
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

private:
    // Adds url's template and its imports to run, imports first; false and
    // run's error set on failure.
    bool prepare(DataContent *content, const QUrl &url, TemplateRun *run);
    void dispatch();
    // The worker that takes a site's first run now, or null.
    TemplateWorkerHandle *workerForNewSite();
    bool hasQueued(const Site &site) const;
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
    QTimer m_tidy;
    qint64 m_lastRunId = 0;
};
