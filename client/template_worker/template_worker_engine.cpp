/*
 * Serves one worker request: installs _config and _context, evaluates the template programs the
 * request carries, converts the data and calls the main template's run with the data and an output
 * buffer, giving back a CBOR answer and the markup apart from it. Every call into template code
 * passes through guarded, which arms the watchdog, enters the fault-exit scope and turns script
 * errors, time-outs, failed allocations and other C++ exceptions into a failure map. Once
 * m_exhausted is set, no more definitions run and the engine is not collected again. Config and
 * context are rebuilt only when a request changes them.
 */
#include "template_worker_engine.h"

#include "engine_fault_exit.h"
#include "output_buffer.h"
#include "print_context.h"
#include "script_watchdog.h"
#include "template_worker_messages.h"

#include <QCborArray>
#include <QDateTime>
#include <QJsonObject>
#include <QQmlEngine>

#include <exception>
#include <limits>
#include <new>

namespace Run = TemplateWorkerMessages::Run;
namespace Answer = TemplateWorkerMessages::Answer;
namespace Failure = TemplateWorkerMessages::Failure;

namespace {

// Error types not listed here, including a plain Error, are named "Error".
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

QCborMap failure(QLatin1String kind, const QString &name = QString())
{
    QCborMap map{{Answer::Failure, kind}};
    // The Template key is added only when a name is given.
    if (!name.isEmpty())
        map.insert(Answer::Template, name);
    return map;
}

} // namespace

// m_global is declared after m_engine, so the engine exists when its global object is taken. The
// watchdog's thread starts here.
TemplateWorkerEngine::TemplateWorkerEngine()
    : m_global(m_engine.globalObject())
    , m_watchdog(std::make_unique<ScriptWatchdog>(&m_engine))
{
}

TemplateWorkerEngine::~TemplateWorkerEngine()
{
    // The watchdog points at the engine, the engine's wrapper at the context.
    m_watchdog.reset();
    // This runs before members are destroyed, so the global's hold on the context wrapper is
    // dropped and collected while m_context still lives.
    m_global.deleteProperty(QStringLiteral("_context"));
    m_engine.collectGarbage();
}

QCborMap TemplateWorkerEngine::run(const QCborMap &request, QByteArray *markup)
{
    *markup = QByteArray();
    // The Id is copied first, so every answer, failed or not, can be matched to its request.
    QCborMap answer{{Answer::Id, request.value(Run::Id)}};
    installConfig(request);
    installContext(request);

    // The limit is kept between 1 ms and one day, with 30000 ms as the fallback.
    const int timeLimitMs =
        int(TemplateWorkerMessages::integerIn(request.value(Run::TimeLimitMs), 1, 24 * 3600 * 1000, 30000));
    const QCborArray templates = request.value(Run::Templates).toArray();
    QCborMap failed;
    for (const QCborValue &entry : templates) {
        failed = define(entry.toMap(), timeLimitMs);
        // Definition stops at the first failure or exhaustion; later entries are not evaluated.
        if (!failed.isEmpty() || m_exhausted)
            break;
    }
    QCborArray defined;
    // Entries without a program leave m_defined as it was, so a name defined in an earlier run is
    // listed again here.
    for (const QCborValue &entry : templates) {
        const QString name = entry.toMap().value(Run::Name).toString();
        if (m_defined.contains(name))
            defined.append(name);
    }
    answer.insert(Answer::Defined, defined);
    if (!failed.isEmpty()) {
        answer.insert(Answer::Failure, failed);
        return answer;
    }

    const QString name = request.value(Run::Main).toString();
    QJSValue object = m_global.property(name);
    QJSValue run = object.property(QStringLiteral("run"));
    // An unknown Main name gives an undefined object, whose run is not callable either.
    if (!run.isCallable()) {
        answer.insert(Answer::Failure, failure(Failure::NoRun, name));
        m_engine.collectGarbage();
        return answer;
    }
    OutputBuffer buffer(&m_engine);
    // The buffer lives on this stack frame; C++ ownership keeps the collector from deleting it
    // through out.
    QQmlEngine::setObjectOwnership(&buffer, QQmlEngine::CppOwnership);
    const QJSValue out = m_engine.newQObject(&buffer);
    // Measured: the engine builds the data from the map faster than its
    // JSON parser reads the same data as text.
    QJSValue data;
    failed = guarded(name, timeLimitMs, [&] {
        data = m_engine.toScriptValue(request.value(Run::Data).toMap().toJsonObject());
        return data;
    });
    if (!failed.isEmpty()) {
        answer.insert(Answer::Failure, failed);
        return answer;
    }
    // run is called with the template object as this, and with the data and the buffer as
    // arguments.
    failed = guarded(name, timeLimitMs, [&] { return run.callWithInstance(object, {data, out}); });
    // Whether or not the script caught the refusal, the markup is cut.
    if (buffer.overflowed() && !m_exhausted)
        failed = failure(Failure::Markup, name);
    if (failed.isEmpty())
        *markup = buffer.data();
    else
        answer.insert(Answer::Failure, failed);
    // After exhaustion the engine is not called again, not even to collect garbage.
    if (!m_exhausted)
        m_engine.collectGarbage();
    return answer;
}

QCborMap TemplateWorkerEngine::define(const QCborMap &entry, int timeLimitMs)
{
    const QString name = entry.value(Run::Name).toString();
    // Without a program the name keeps whatever an earlier run defined.
    if (!entry.contains(Run::Program))
        return {};
    const QString program = entry.value(Run::Program).toString();
    // Removed first, so a failed evaluation leaves the name out of Defined.
    m_defined.remove(name);
    QCborMap failed = guarded(name, timeLimitMs, [&] { return m_engine.evaluate(program, QString(), 1); });
    // Only script errors become Definition; time, memory and engine failures keep their kind.
    if (failed.value(Answer::Failure).toString() == QLatin1String(Failure::Script))
        failed.insert(Answer::Failure, Failure::Definition);
    if (failed.isEmpty())
        m_defined.insert(name);
    return failed;
}

QCborMap TemplateWorkerEngine::guarded(const QString &name, int timeLimitMs, const std::function<QJSValue()> &call)
{
    // A flag left set would abort the coming call at once.
    if (m_engine.isInterrupted())
        m_engine.setInterrupted(false);
    m_watchdog->arm(timeLimitMs);
    QCborMap failed;
    try {
        // Its destructor also runs when an exception leaves call, so the fault scope never
        // outlives the call.
        const EngineFaultExit::Scope engine;
        const QJSValue result = call();
        // What a failure threw is read under the limit too: its toString()
        // and lineNumber are the template's code.
        if (result.isError()) {
            failed = failure(Failure::Script, name);
            failed.insert(Answer::Message, result.toString());
            failed.insert(Answer::Line, result.property(QStringLiteral("lineNumber")).toInt());
            failed.insert(Answer::ErrorKind, errorKind(result));
        }
    } catch (const std::bad_alloc &) {
        m_exhausted = true;
        failed = failure(Failure::Memory, name);
    } catch (const std::exception &) {
        // Thrown past the engine's own frames: it is not called again.
        m_exhausted = true;
        failed = failure(Failure::Engine, name);
    }
    // The watchdog sets the interrupt only under its mutex; once disarm returns it sets no more,
    // so the clearing below cannot be undone.
    const bool stopped = m_watchdog->disarm();
    // The watchdog's stop, or the markup buffer's.
    if (stopped || m_engine.isInterrupted())
        m_engine.setInterrupted(false);
    // A stop that lands as a run returns finds nothing to stop: the run stands.
    if (stopped && !failed.isEmpty() && !m_exhausted)
        failed = failure(Failure::Time, name);
    return failed;
}

void TemplateWorkerEngine::installConfig(const QCborMap &request)
{
    const QCborMap config = request.value(Run::Config).toMap();
    // A script that deleted _config gets it back even when the config is unchanged.
    if (config == m_config && m_global.hasProperty(QStringLiteral("_config")))
        return;
    m_config = config;
    m_global.setProperty(QStringLiteral("_config"), m_engine.toScriptValue(config.toJsonObject()));
}

void TemplateWorkerEngine::installContext(const QCborMap &request)
{
    using TemplateWorkerMessages::integerIn;
    // A request without a task gives -1, the initial m_task; the null check still builds the first
    // context, and later requests without a task reuse it.
    const qint64 task = integerIn(request.value(Run::Task), 0, std::numeric_limits<qint64>::max(), -1);
    if (!m_context || task != m_task) {
        m_task = task;
        auto context = std::make_unique<PrintContext>(
            int(integerIn(request.value(Run::DocumentCount), 0, std::numeric_limits<int>::max(), 0)),
            integerIn(request.value(Run::StartTime), std::numeric_limits<qint64>::min(),
                      std::numeric_limits<qint64>::max(), 0));
        QQmlEngine::setObjectOwnership(context.get(), QQmlEngine::CppOwnership);
        QJSValue wrapper = m_engine.newQObject(context.get());
        // startTime is read as milliseconds since the epoch and given to scripts as a date.
        wrapper.setProperty(QStringLiteral("taskStartTime"),
                            m_engine.toScriptValue(QDateTime::fromMSecsSinceEpoch(context->startTime())));
        m_global.setProperty(QStringLiteral("_context"), wrapper);
        // The old wrapper may still be held by a script: it points nowhere then.
        m_context = std::move(context);
    }
    // The document number is updated on every run, also when the context is reused.
    m_context->setDocumentNumber(
        int(integerIn(request.value(Run::DocumentNumber), 0, std::numeric_limits<int>::max(), 0)));
}
