/*
 * Runs label templates in one script engine: it caches compiled templates by URL, evaluates each
 * template's script (after the templates it imports) once into the engine's global object, then
 * calls that object's "run" with the content's data and an output buffer to get markup. Every
 * script call goes through guarded, which arms a watchdog with process-wide time and memory limits
 * and turns script errors, limit stops and thrown failures into m_lastError. An engine that hit
 * the memory limit or was left half way by a thrown failure is marked exhausted and replaced once
 * no evaluation is in progress, with the config and context globals put back.
 */
#include "template_engine.h"

#include "data_content.h"
#include "log_excerpt.h"
#include "output_buffer.h"
#include "print_context.h"
#include "printing_config.h"
#include "process_stats.h"
#include "script_watchdog.h"
#include "template.h"
#include "template_resource.h"
#include "url_redaction.h"

#include <QDateTime>
#include <QQmlEngine>
#include <QtDebug>

#include <atomic>
#include <exception>
#include <mutex>
#include <new>

namespace {

// Shared by all engines and read at each guarded call, so a change applies from the next run;
// 30000 ms and 256 MiB at start.
std::atomic<int> runTimeLimit{30000};
std::atomic<qint64> runMemoryLimit{256 * 1024 * 1024};
// Called after each guarded call returns and before its result is read; empty means nothing is
// called.
std::function<void()> runReturnedHook;

// Code the engine compiles to machine code carries no unwind information: an
// allocation failure thrown through it ends the process however it is
// caught. Interpreted, every frame between the failing allocation and our
// call unwinds, and label templates run as fast. Each engine reads the
// switch when it is made.
std::unique_ptr<QJSEngine> newScriptEngine()
{
    // The variable is set only once, before the first engine is made; engines made on renewal read
    // the same value.
    static std::once_flag interpreterOnly;
    std::call_once(interpreterOnly, [] { qputenv("QV4_FORCE_INTERPRETER", "1"); });
    return std::make_unique<QJSEngine>();
}

// Only the error's type is named, never the engine's message; a type not listed gives "Error".
QString errorKind(const QJSValue &error)
{
    switch (error.errorType()) {
    case QJSValue::EvalError:
        return QStringLiteral("EvalError");
    case QJSValue::RangeError:
        return QStringLiteral("RangeError");
    case QJSValue::ReferenceError:
        return QStringLiteral("ReferenceError");
    case QJSValue::SyntaxError:
        return QStringLiteral("SyntaxError");
    case QJSValue::TypeError:
        return QStringLiteral("TypeError");
    case QJSValue::URIError:
        return QStringLiteral("URIError");
    default:
        return QStringLiteral("Error");
    }
}

} // namespace

TemplateEngine::TemplateEngine()
    : m_scriptEngine(newScriptEngine())
    , m_watchdog(std::make_unique<ScriptWatchdog>(m_scriptEngine.get()))
{
}

TemplateEngine::~TemplateEngine()
{
    // The watchdog points at the engine: it stops first.
    m_watchdog.reset();
    // The templates are owned by the map and go after the watchdog, while the engine still exists.
    qDeleteAll(m_templates);
}

int TemplateEngine::runTimeLimitMs()
{
    return runTimeLimit;
}

void TemplateEngine::setRunTimeLimitMs(int milliseconds)
{
    runTimeLimit = milliseconds;
}

qint64 TemplateEngine::runMemoryLimitBytes()
{
    return runMemoryLimit;
}

void TemplateEngine::setRunMemoryLimitBytes(qint64 bytes)
{
    runMemoryLimit = bytes;
}

void TemplateEngine::setRunReturnedHookForTests(std::function<void()> hook)
{
    runReturnedHook = std::move(hook);
}

// A null QByteArray means no data and gives null; empty but non-null data still compiles. A cached
// template is reused only when its bytes are equal; otherwise it is taken off the global object
// and deleted, so a pointer handed out earlier for that URL is no longer valid.
Template *TemplateEngine::loadTemplate(TemplateResource *resource)
{
    const QByteArray data = resource->data();
    if (data.isNull())
        return nullptr;
    const QUrl url = resource->url();
    Template *cached = m_templates.value(url);
    if (cached && cached->bytes() == data)
        return cached;
    if (cached)
        removeTemplate(cached);
    auto *compiled = new Template(url, data);
    m_templates.insert(url, compiled);
    return compiled;
}

Template *TemplateEngine::evaluate(DataContent *content, const QUrl &url)
{
    // m_preparing holds the URLs on the current import chain; with A importing B and B importing
    // A, the inner evaluate of A finds A here and fails, and each outer prepare then returns null
    // too.
    if (m_preparing.contains(url)) {
        qWarning().noquote() << "Template imports itself:" << redactedUrl(url);
        m_lastError = EvaluationError(Error::InvalidTemplate);
        m_lastError.setDetail(QT_TRANSLATE_NOOP("QObject", "Template imports itself: %1"), {redactedUrl(url)});
        return nullptr;
    }
    m_preparing.insert(url);
    Template *t = prepare(content, url);
    m_preparing.remove(url);
    // Renewal waits for the outermost evaluate: a new engine in mid-chain would lack the imports
    // already evaluated into the old one.
    if (m_preparing.isEmpty())
        renewExhaustedEngine();
    return t;
}

Template *TemplateEngine::prepare(DataContent *content, const QUrl &url)
{
    // Only templates loaded through loadTemplate are found; an invalidated one stays refused until
    // its bytes change and it is compiled anew.
    Template *t = m_templates.value(url);
    if (!t || !t->isValid()) {
        qWarning().noquote() << "Failed to get template: " << redactedUrl(url);
        m_lastError.setCode(Error::InvalidTemplate);
        return nullptr;
    }
    // Imports are evaluated depth first, so the names they define exist when this template's
    // script runs.
    for (const TemplateResource *imported : t->templateResources()) {
        if (!evaluate(content, imported->url())) {
            qDebug().noquote() << "Unable to evaluate a referenced template." << redactedUrl(imported->url());
            return nullptr;
        }
    }
    if (!content->createAllVariables(t->variables())) {
        m_lastError = EvaluationError(Error::InvalidTemplate);
        m_lastError.setDetail(QT_TRANSLATE_NOOP("QObject", "A data path of the template indexes beyond %1."),
                              {QString::number(DataContent::MaximumPaddedIndex)});
        return nullptr;
    }

    QJSValue global = m_scriptEngine->globalObject();
    // The script defines a global named after the template; once it exists the script is not run
    // again, and a renewed engine lacks it, so the template is evaluated anew there.
    if (global.hasProperty(t->name())) {
        qDebug().noquote() << "Template already exists:" << t->name();
        return t;
    }
    qDebug().noquote() << "Evaluating new template" << t->name();
    // A block can close "run" early: the program's own code runs here.
    const QString program = t->script().join(QLatin1Char('\n'));
    if (!guarded(t, [this, &program] { return m_scriptEngine->evaluate(program, QString(), 1); })) {
        qDebug() << "Failed to evaluate the template.";
        t->invalidate();
        return nullptr;
    }
    return t;
}

bool TemplateEngine::guarded(Template *t, const std::function<QJSValue()> &call)
{
    // A stop left from an earlier run would interrupt this one at once.
    resetInterruption();
    m_watchdog->arm(runTimeLimitMs(), runMemoryLimitBytes());
    bool failed = false;
    try {
        const QJSValue result = call();
        if (runReturnedHook) {
            // The copy lets the hook reset runReturnedHook without destroying the function that is
            // running.
            const std::function<void()> hook = runReturnedHook; // may unset itself
            hook();
        }
        failed = result.isError();
        // What a failure threw is read under the limits too: its toString()
        // and lineNumber are the template's code.
        if (failed)
            setError(t, result);
    } catch (const std::bad_alloc &) {
        qWarning().noquote() << "Template code asked for more memory than the script engine can allocate:"
                             << redactedUrl(t->url());
        abandonEngine(QT_TRANSLATE_NOOP(
            "QObject", "The template asked for more memory than the script engine can allocate and was stopped."));
        return false;
    } catch (const std::exception &e) {
        qWarning().noquote() << "Template code failed in the script engine:" << e.what() << redactedUrl(t->url());
        abandonEngine(QT_TRANSLATE_NOOP("QObject", "The script engine failed on the template and was replaced."));
        return false;
    }
    // disarm tells whether the watchdog stopped the run and by which limit; the interrupted flag
    // is cleared so the engine can run again.
    const ScriptWatchdog::Stop stop = m_watchdog->disarm();
    if (stop != ScriptWatchdog::NotStopped)
        resetInterruption();
    // A stop that lands as a run returns finds nothing to stop: the run
    // stands, and so does the engine with what it was given.
    if (!failed)
        return true;
    // Only a run that failed marks the engine exhausted for a memory stop.
    if (stop == ScriptWatchdog::MemoryLimit)
        m_exhausted = true;
    // A plain script error keeps the detail setError gave it.
    if (stop == ScriptWatchdog::NotStopped)
        return false;
    // A limit stop replaces that detail; with the default 268435456 bytes the text says 256 MiB.
    m_lastError.setCode(Error::InvalidTemplate);
    if (stop == ScriptWatchdog::TimeLimit)
        m_lastError.setDetail(
            QT_TRANSLATE_NOOP("QObject", "The template did not finish within %1 ms and was stopped."),
            {QString::number(runTimeLimitMs())});
    else
        m_lastError.setDetail(
            QT_TRANSLATE_NOOP("QObject", "The template took more than %1 MiB of memory and was stopped."),
            {QString::number(runMemoryLimitBytes() / (1024 * 1024))});
    return false;
}

// A run that exhausts the engine is followed here by its replacement, after the markup is taken.
QString TemplateEngine::evaluate(DataContent *content)
{
    const QString markup = run(content);
    renewExhaustedEngine();
    return markup;
}

QString TemplateEngine::run(DataContent *content)
{
    Template *t = evaluate(content, content->url());
    if (!t)
        return QString();

    // run is looked up on the template's global object for each content.
    QJSValue object = m_scriptEngine->globalObject().property(t->name());
    QJSValue run = object.property(QStringLiteral("run"));
    if (!run.isCallable()) {
        m_lastError = EvaluationError(Error::InvalidTemplate);
        if (!t->isEncrypted())
            m_lastError.setTemplateLines(t->lines());
        m_lastError.setDetail(QT_TRANSLATE_NOOP("QObject", "Failed to get template script object."), {});
        m_scriptEngine->collectGarbage();
        return QString();
    }

    auto *buffer = new OutputBuffer(m_scriptEngine.get());
    QJSValue out = m_scriptEngine->newQObject(buffer);
    const QJSValue data = toScriptValue(content->data());

    // The template object is "this"; the data and the buffer are the two arguments.
    const bool ran = guarded(t, [&] { return run.callWithInstance(object, {data, out}); });
    // Checked even when the run succeeded: a script that caught the refusal still returns
    // normally.
    if (buffer->overflowed()) {
        // Whether or not the script caught the refusal, the markup is cut.
        m_lastError = EvaluationError(Error::InvalidTemplate);
        m_lastError.setDetail(
            QT_TRANSLATE_NOOP("QObject", "The template wrote more than %1 bytes of markup and was stopped."),
            {QString::number(OutputBuffer::MaximumBytes)});
    }
    if (!ran || buffer->overflowed()) {
        qWarning().noquote() << "Failed to evaluate" << redactedUrl(t->url());
        // An exhausted engine is dropped whole instead.
        if (!m_exhausted)
            m_scriptEngine->collectGarbage();
        ProcessStats::releaseFreeMemory();
        return QString();
    }
    m_lastError.setCode(Error::NoError);
    qDebug().noquote() << "Template evaluation finished:" << redactedUrl(t->url());
    // The markup is read out before garbage collection.
    const QString markup = QString::fromUtf8(buffer->data());
    m_scriptEngine->collectGarbage();
    return markup;
}

// Reached only from guarded's catch blocks, which skip its own disarm, so the watchdog is disarmed
// here; m_exhausted makes the next renewExhaustedEngine replace the engine.
void TemplateEngine::abandonEngine(const char *detail)
{
    // The failure was thrown past the engine's own frames and left it half
    // way: it is not called again, only replaced.
    m_watchdog->disarm();
    m_exhausted = true;
    m_lastError = EvaluationError(Error::InvalidTemplate);
    m_lastError.setDetail(detail, {});
}

void TemplateEngine::resetInterruption()
{
    if (m_scriptEngine->isInterrupted())
        m_scriptEngine->setInterrupted(false);
}

void TemplateEngine::renewExhaustedEngine()
{
    if (!m_exhausted)
        return;
    m_exhausted = false;
    qWarning() << "Script engine replaced after a template took too much memory";
    // The watchdog points at the engine: it goes first.
    m_watchdog.reset();
    m_scriptEngine = newScriptEngine();
    m_watchdog = std::make_unique<ScriptWatchdog>(m_scriptEngine.get());
    ProcessStats::releaseFreeMemory();
    // The task that was running goes on with its next content.
    installConfig();
    installContext();
}

void TemplateEngine::removeTemplate(Template *t)
{
    if (m_scriptEngine->globalObject().deleteProperty(t->name()))
        qDebug().noquote() << "Template removed from script engine:" << t->name();
    else
        qDebug().noquote() << "Unable to remove template from script engine:" << t->name();
    // The map entry goes only if it still holds this template.
    if (m_templates.value(t->url()) == t)
        m_templates.remove(t->url());
    delete t;
}

void TemplateEngine::setConfig(const PrintingConfig *config)
{
    // A null config gives both flags false.
    m_config = QJsonObject{{QStringLiteral("needTopLogo"), config && config->needTopLogo()},
                           {QStringLiteral("needBottomLogo"), config && config->needBottomLogo()}};
    installConfig();
}

void TemplateEngine::installConfig()
{
    // Empty until the first setConfig, so no _config global exists before then.
    if (!m_config.isEmpty())
        m_scriptEngine->globalObject().setProperty(QStringLiteral("_config"), toScriptValue(m_config));
}

void TemplateEngine::setContext(PrintContext *context)
{
    m_context = context;
    installContext();
}

void TemplateEngine::installContext()
{
    if (!m_context)
        return;
    // Without this the script engine would delete a context that has no parent.
    QQmlEngine::setObjectOwnership(m_context, QQmlEngine::CppOwnership);
    // A new wrapper for each install, as a renewed engine cannot use one made by the old engine.
    QJSValue wrapper = m_scriptEngine->newQObject(m_context);
    // A Date made from the value: a script snippet would be compiled anew
    // for every task.
    wrapper.setProperty(QStringLiteral("taskStartTime"),
                        m_scriptEngine->toScriptValue(QDateTime::fromMSecsSinceEpoch(m_context->startTime())));
    m_scriptEngine->globalObject().setProperty(QStringLiteral("_context"), wrapper);
}

void TemplateEngine::setError(Template *t, const QJSValue &error)
{
    m_lastError.setCode(Error::InvalidTemplate);
    // For an encrypted template only the code is set: no script lines, template lines or message
    // reach the error or the log.
    if (t->isEncrypted())
        return;
    const QStringList script = t->script();
    m_lastError.setScriptLines(script);
    m_lastError.setTemplateLines(t->lines());
    // lineNumber counts lines of the joined script: n = 3 picks script.at(2); 0 or a value past
    // the end gives an empty line text.
    const int n = error.property(QStringLiteral("lineNumber")).toInt();
    const QString scriptLine = n >= 1 && n <= script.size() ? script.at(n - 1) : QString();
    const QString at = QStringLiteral(" at line ") + QString::number(n);
    const QString message = error.toString() + at + QStringLiteral(": ") + scriptLine
        + QStringLiteral(", original source: ") + t->sourceLine(n);
    qInfo().noquote() << logExcerpt(message);
    // The engine's own text may quote the code ("x is not defined"): the
    // summary names the kind alone.
    m_lastError.setScriptDetail(message, errorKind(error) + at);
}

void TemplateEngine::clearError()
{
    m_lastError.setCode(Error::NoError);
    m_lastError.setDetail(QString());
}

QJSValue TemplateEngine::toScriptValue(const QJsonObject &object)
{
    return m_scriptEngine->toScriptValue(object);
}
