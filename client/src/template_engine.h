#pragma once

#include "evaluation_error.h"

#include <QHash>
#include <QJSEngine>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <functional>
#include <memory>

class DataContent;
class PrintContext;
class PrintingConfig;
class ScriptWatchdog;
class Template;
class TemplateResource;

// The script engine of the process and the templates compiled into it. A
// template's program is evaluated once per engine and URL; each content then
// runs it with its own data and output buffer. Used on the GUI thread only.
class TemplateEngine
{
public:
    TemplateEngine();
    ~TemplateEngine();

    TemplateEngine(const TemplateEngine &) = delete;
    TemplateEngine &operator=(const TemplateEngine &) = delete;

    // Compiles a downloaded template, or returns the cached one when its
    // bytes have not changed. Null while the resource holds no data.
    Template *loadTemplate(TemplateResource *resource);
    // Makes the template of url and everything it imports ready to run on
    // content, padding the content's data for all of them. Null on failure.
    Template *evaluate(DataContent *content, const QUrl &url);
    // Runs the content's template; its page markup, or a null string on
    // failure (lastError tells why).
    QString evaluate(DataContent *content);
    void removeTemplate(Template *t);

    // The script global "_config": the printer's logo switches. Kept when
    // the script engine is replaced, as "_context" is.
    void setConfig(const PrintingConfig *config);
    // The script global "_context"; the context stays the caller's.
    void setContext(PrintContext *context);

    void setError(Template *t, const QJSValue &error);
    EvaluationError lastError() const { return m_lastError; }
    void clearError();

    QJSValue toScriptValue(const QJsonObject &object);
    QJSEngine &scriptEngine() { return *m_scriptEngine; }

    // Template code (a program's set-up, what it includes or imports, a
    // run) still going after this long is stopped; tests shorten it.
    static int runTimeLimitMs();
    static void setRunTimeLimitMs(int milliseconds);
    // Template code that grows the process's resident memory by more than
    // this (by memory its own thread touched: other threads' growth is not
    // charged) is stopped as well, and the script engine with every global
    // scripts made is replaced by a fresh one; tests lower it. So is code
    // that asks the engine for more than it can allocate at all.
    static qint64 runMemoryLimitBytes();
    static void setRunMemoryLimitBytes(qint64 bytes);
    // Called as a run of template code returns, before its limits are lifted.
    static void setRunReturnedHookForTests(std::function<void()> hook);

private:
    Template *prepare(DataContent *content, const QUrl &url);
    // Calls template code under the time and memory limits; false on a
    // failure, a stop included, which lastError then tells.
    bool guarded(Template *t, const std::function<QJSValue()> &call);
    // After a C++ exception from inside the engine: the run failed with
    // detail and the engine is replaced before the next.
    void abandonEngine(const char *detail);
    // Clears a pending stop before a run.
    void resetInterruption();
    QString run(DataContent *content);
    // After a stop for memory: a fresh script engine, so what the scripts
    // still reach goes too, with the "_context" and "_config" last given.
    // Templates are set up again when next used.
    void renewExhaustedEngine();
    void installConfig();
    void installContext();

    std::unique_ptr<QJSEngine> m_scriptEngine;
    bool m_exhausted = false;
    QJsonObject m_config;
    QPointer<PrintContext> m_context;
    EvaluationError m_lastError;
    QHash<QUrl, Template *> m_templates;
    // The templates being prepared, outermost first: an import among them
    // is a cycle.
    QSet<QUrl> m_preparing;
    std::unique_ptr<ScriptWatchdog> m_watchdog;
};
