#pragma once

#include <QCborMap>
#include <QJSEngine>
#include <QJSValue>

#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class PrintContext;
class ScriptWatchdog;

// The script engine of a template worker, which serves one site: it
// defines the programs a run brings, sets "_context" and "_config" and runs
// the template on the data, one run at a time. Globals scripts make stay
// for the next run, as the programs do. Messages are those of
// TemplateWorkerMessages; a value out of its range is taken as missing.
class TemplateWorkerEngine
{
public:
    TemplateWorkerEngine();
    ~TemplateWorkerEngine();

    TemplateWorkerEngine(const TemplateWorkerEngine &) = delete;
    TemplateWorkerEngine &operator=(const TemplateWorkerEngine &) = delete;

    // The answer, and apart from it the markup of a run that succeeded.
    QCborMap run(const QCborMap &request, QByteArray *markup);
    // After a failed allocation the engine is left half way: the worker
    // answers and ends.
    bool exhausted() const { return m_exhausted; }

private:
    // Calls template code under the time limit; the failure, if any, as
    // an answer's failure map (empty on success).
    QCborMap guarded(const QString &name, int timeLimitMs, const std::function<QJSValue()> &call);
    // Null on success, else the failure.
    QCborMap define(const QCborMap &templates, int timeLimitMs);
    void installContext(const QCborMap &request);
    void installConfig(const QCborMap &request);

    QJSEngine m_engine;
    // Held for the engine's life: the engine maps a page for the handles
    // to its values when the first is made and unmaps it when the last
    // goes, which would be twice a run, the unmapping costing the most.
    QJSValue m_global;
    // The names whose programs this engine evaluated: a program that comes
    // is evaluated whatever a script left under its name.
    QSet<QString> m_defined;
    std::unique_ptr<ScriptWatchdog> m_watchdog;
    std::unique_ptr<PrintContext> m_context;
    qint64 m_task = -1;
    QCborMap m_config;
    bool m_exhausted = false;
};
