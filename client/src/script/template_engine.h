#pragma once

#include "evaluation_error.h"

#include <QCborMap>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QVector>

class DataContent;
class PrintContext;
class PrintingConfig;
class Template;
class TemplateResource;
class TemplateWorker;

// One content's template run, answered later: finished() comes once, queued,
// with the markup or the error.
class TemplateRun : public QObject
{
    Q_OBJECT
public:
    // A null string when the run failed.
    QString markup() const { return m_markup; }
    EvaluationError error() const { return m_error; }

signals:
    void finished();

private:
    friend class TemplateEngine;
    using QObject::QObject;

    struct Step {
        Template *compiled; // checked against the engine's cache before use
        QUrl url;
        QString name;
    };
    QVector<Step> m_steps; // imports first, the content's template last
    QCborMap m_request;
    QString m_markup;
    EvaluationError m_error;
};

// The templates compiled in the client and the worker processes that run
// them. Compiling (template text to program) happens here; a program runs
// in a worker of the client's own, so no template can stall, crash or grow
// the client. Each worker is one script engine: a program is defined once
// per worker life, and globals scripts make stay there from run to run. A
// second worker runs what comes while the first is busy; the contents of
// one owner (a task) always run in the same worker, one after another.
// Used on the GUI thread only.
class TemplateEngine : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaximumWorkers = 2;

    explicit TemplateEngine(QObject *parent = nullptr);
    ~TemplateEngine() override;

    // Compiles a downloaded template, or returns the cached one when its
    // bytes have not changed. Null while the resource holds no data.
    Template *loadTemplate(TemplateResource *resource);
    void removeTemplate(Template *t);

    // Pads the content's data for its template and what it imports, then
    // runs it in a worker with the context and the printer's logo switches
    // (none: both off) as "_context" and "_config". The run is a child of
    // owner.
    TemplateRun *evaluate(DataContent *content, const PrintContext &context, const PrintingConfig *config,
                          QObject *owner);

    // The workers' processes (0 for one being started again); for tests.
    QList<qint64> workerProcessIds() const;

    // Template code (a program's set-up, what it includes or imports, a
    // run) still going after this long is stopped; tests shorten it.
    static int runTimeLimitMs();
    static void setRunTimeLimitMs(int milliseconds);

private:
    // Adds url's template and its imports to run, imports first; false and
    // run's error set on failure.
    bool prepare(DataContent *content, const QUrl &url, TemplateRun *run);
    void dispatch();
    TemplateWorker *workerFor(QObject *owner);
    TemplateWorker *addWorker();
    void send(TemplateWorker *worker, TemplateRun *run);
    void onAnswered(TemplateWorker *worker, const QCborMap &answer);
    // The step's template when it is still the one cached for its URL.
    Template *current(const TemplateRun::Step &step) const;
    void setFailure(TemplateRun *run, const QCborMap &failure);
    void setScriptError(TemplateRun *run, const QCborMap &failure);
    void finish(TemplateRun *run);

    QHash<QUrl, Template *> m_templates;
    // The templates being prepared, outermost first: an import among them
    // is a cycle.
    QSet<QUrl> m_preparing;
    QVector<TemplateWorker *> m_workers;
    QList<QPointer<TemplateRun>> m_queue;
    QHash<TemplateWorker *, QPointer<TemplateRun>> m_running;
    QHash<QObject *, TemplateWorker *> m_affinity;
    qint64 m_lastRunId = 0;
};
