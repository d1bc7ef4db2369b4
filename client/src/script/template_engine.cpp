#include "template_engine.h"

#include "data_content.h"
#include "log_excerpt.h"
#include "output_buffer.h"
#include "print_context.h"
#include "printing_config.h"
#include "template.h"
#include "template_resource.h"
#include "template_worker.h"
#include "url_redaction.h"

#include <QCborArray>
#include <QMetaObject>
#include <QtDebug>

#include <atomic>

namespace Run = TemplateWorkerMessages::Run;
namespace Answer = TemplateWorkerMessages::Answer;
namespace Failure = TemplateWorkerMessages::Failure;

namespace {

std::atomic<int> runTimeLimit{30000};

} // namespace

TemplateEngine::TemplateEngine(QObject *parent)
    : QObject(parent)
{
    // Warm before the first page asks.
    addWorker();
}

TemplateEngine::~TemplateEngine()
{
    qDeleteAll(m_workers);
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

QList<qint64> TemplateEngine::workerProcessIds() const
{
    QList<qint64> ids;
    for (const TemplateWorker *worker : m_workers)
        ids.append(worker->processId());
    return ids;
}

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

void TemplateEngine::removeTemplate(Template *t)
{
    // Each worker that defined it drops its global before its next run.
    for (TemplateWorker *worker : qAsConst(m_workers)) {
        if (worker->defined().remove(t->name())) {
            qDebug().noquote() << "Template removed from script engine:" << t->name();
            worker->pendingRemovals().append(t->name());
        }
    }
    if (m_templates.value(t->url()) == t)
        m_templates.remove(t->url());
    delete t;
}

TemplateRun *TemplateEngine::evaluate(DataContent *content, const PrintContext &context,
                                      const PrintingConfig *config, QObject *owner)
{
    auto *run = new TemplateRun(owner);
    if (!prepare(content, content->url(), run)) {
        finish(run);
        return run;
    }
    run->m_request = QCborMap{
        {Run::Id, ++m_lastRunId},
        {Run::Main, run->m_steps.last().name},
        {Run::Data, QCborMap::fromJsonObject(content->data())},
        {Run::Task, context.serial()},
        {Run::DocumentNumber, context.documentNumber()},
        {Run::DocumentCount, context.documentCount()},
        {Run::StartTime, context.startTime()},
        {Run::Config,
         QCborMap{{QStringLiteral("needTopLogo"), config && config->needTopLogo()},
                  {QStringLiteral("needBottomLogo"), config && config->needBottomLogo()}}},
    };
    if (!m_affinity.contains(owner) && owner) {
        connect(owner, &QObject::destroyed, this, [this, owner] { m_affinity.remove(owner); });
        m_affinity.insert(owner, nullptr);
    }
    m_queue.append(run);
    dispatch();
    return run;
}

bool TemplateEngine::prepare(DataContent *content, const QUrl &url, TemplateRun *run)
{
    if (m_preparing.contains(url)) {
        qWarning().noquote() << "Template imports itself:" << redactedUrl(url);
        run->m_error = EvaluationError(Error::InvalidTemplate);
        run->m_error.setDetail(QT_TRANSLATE_NOOP("QObject", "Template imports itself: %1"), {redactedUrl(url)});
        return false;
    }
    Template *t = m_templates.value(url);
    if (!t || !t->isValid()) {
        qWarning().noquote() << "Failed to get template: " << redactedUrl(url);
        run->m_error.setCode(Error::InvalidTemplate);
        return false;
    }
    m_preparing.insert(url);
    bool prepared = true;
    for (const TemplateResource *imported : t->templateResources()) {
        if (!prepare(content, imported->url(), run)) {
            qDebug().noquote() << "Unable to evaluate a referenced template." << redactedUrl(imported->url());
            prepared = false;
            break;
        }
    }
    m_preparing.remove(url);
    if (!prepared)
        return false;
    if (!content->createAllVariables(t->variables())) {
        run->m_error = EvaluationError(Error::InvalidTemplate);
        run->m_error.setDetail(QT_TRANSLATE_NOOP("QObject", "A data path of the template indexes beyond %1."),
                               {QString::number(DataContent::MaximumPaddedIndex)});
        return false;
    }
    // A template imported twice is defined at its first place.
    for (const TemplateRun::Step &step : qAsConst(run->m_steps)) {
        if (step.url == url)
            return true;
    }
    run->m_steps.append({t, url, t->name()});
    return true;
}

TemplateWorker *TemplateEngine::addWorker()
{
    auto *worker = new TemplateWorker(this);
    // Queued: a run answered as it is sent must not re-enter the dispatch.
    connect(
        worker, &TemplateWorker::answered, this, [this, worker](const QCborMap &answer) { onAnswered(worker, answer); },
        Qt::QueuedConnection);
    m_workers.append(worker);
    return worker;
}

TemplateWorker *TemplateEngine::workerFor(QObject *owner)
{
    if (TemplateWorker *bound = m_affinity.value(owner))
        return bound->isBusy() ? nullptr : bound;
    TemplateWorker *chosen = nullptr;
    for (TemplateWorker *worker : qAsConst(m_workers)) {
        if (!worker->isBusy() && !m_running.contains(worker)) {
            chosen = worker;
            break;
        }
    }
    if (!chosen && m_workers.size() < MaximumWorkers)
        chosen = addWorker();
    if (chosen && owner)
        m_affinity.insert(owner, chosen);
    return chosen;
}

void TemplateEngine::dispatch()
{
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        TemplateRun *run = *it;
        if (!run) {
            it = m_queue.erase(it);
            continue;
        }
        TemplateWorker *worker = workerFor(run->parent());
        if (!worker || m_running.contains(worker)) {
            ++it;
            continue;
        }
        it = m_queue.erase(it);
        send(worker, run);
    }
    // A spare starts while the others are busy, so another printer's
    // content finds it ready.
    for (TemplateWorker *worker : qAsConst(m_workers)) {
        if (!worker->isBusy() && !m_running.contains(worker))
            return;
    }
    if (m_workers.size() < MaximumWorkers)
        addWorker();
}

Template *TemplateEngine::current(const TemplateRun::Step &step) const
{
    Template *cached = m_templates.value(step.url);
    return cached == step.compiled ? cached : nullptr;
}

void TemplateEngine::send(TemplateWorker *worker, TemplateRun *run)
{
    QCborArray templates;
    for (const TemplateRun::Step &step : qAsConst(run->m_steps)) {
        QCborMap entry{{Run::Name, step.name}};
        if (worker->defined().contains(step.name)) {
            qDebug().noquote() << "Template already exists:" << step.name;
        } else if (Template *t = current(step)) {
            // Compiled anew (another task loaded other bytes) while this run
            // waited: it runs what the worker has, or fails to find it.
            qDebug().noquote() << "Evaluating new template" << step.name;
            entry.insert(Run::Program, t->script().join(QLatin1Char('\n')));
        }
        templates.append(entry);
    }
    QCborMap request = run->m_request;
    request.insert(Run::Templates, templates);
    m_running.insert(worker, run);
    worker->run(request, runTimeLimitMs());
}

void TemplateEngine::onAnswered(TemplateWorker *worker, const QCborMap &answer)
{
    QPointer<TemplateRun> run = m_running.take(worker);
    if (run) {
        const QCborMap failure = answer.value(Answer::Failure).toMap();
        if (failure.isEmpty()) {
            run->m_markup = QString::fromUtf8(answer.value(Answer::Markup).toByteArray());
            // Markup may be empty, never null, on success.
            if (run->m_markup.isNull())
                run->m_markup = QLatin1String("");
            qDebug().noquote() << "Template evaluation finished:" << redactedUrl(run->m_steps.last().url);
        } else {
            setFailure(run, failure);
            qWarning().noquote() << "Failed to evaluate" << redactedUrl(run->m_steps.last().url);
        }
        finish(run);
    }
    dispatch();
}

void TemplateEngine::setFailure(TemplateRun *run, const QCborMap &failure)
{
    const QString kind = failure.value(Answer::Failure).toString();
    EvaluationError &error = run->m_error;
    error = EvaluationError(Error::InvalidTemplate);
    if (kind == Failure::Script || kind == Failure::Definition) {
        setScriptError(run, failure);
    } else if (kind == Failure::NoRun) {
        const Template *t = current(run->m_steps.last());
        if (t && !t->isEncrypted())
            error.setTemplateLines(t->lines());
        error.setDetail(QT_TRANSLATE_NOOP("QObject", "Failed to get template script object."), {});
    } else if (kind == Failure::Time) {
        error.setDetail(QT_TRANSLATE_NOOP("QObject", "The template did not finish within %1 ms and was stopped."),
                        {QString::number(runTimeLimitMs())});
    } else if (kind == Failure::Memory) {
        error.setDetail(QT_TRANSLATE_NOOP("QObject", "The template took more than %1 MiB of memory and was stopped."),
                        {QString::number(TemplateWorker::addressSpaceBytes() / (1024 * 1024))});
    } else if (kind == Failure::Markup) {
        error.setDetail(
            QT_TRANSLATE_NOOP("QObject", "The template wrote more than %1 bytes of markup and was stopped."),
            {QString::number(OutputBuffer::MaximumBytes)});
    } else if (kind == Failure::NotStarted) {
        error.setDetail(QT_TRANSLATE_NOOP("QObject", "The script engine for templates could not be started."), {});
    } else {
        // Ended, an unreadable answer or an engine fault: whatever it was,
        // only the worker went, and a new one runs the next content.
        error.setDetail(QT_TRANSLATE_NOOP("QObject", "The script engine failed on the template and was replaced."),
                        {});
    }
}

// The failing template's program and source: the detail names the program
// line the engine reports and the template line it came from.
void TemplateEngine::setScriptError(TemplateRun *run, const QCborMap &failure)
{
    const QString name = failure.value(Answer::Template).toString();
    Template *t = nullptr;
    for (const TemplateRun::Step &step : qAsConst(run->m_steps)) {
        if (step.name == name)
            t = current(step);
    }
    const bool definition = failure.value(Answer::Failure).toString() == Failure::Definition;
    if (definition) {
        qDebug() << "Failed to evaluate the template.";
        if (t)
            t->invalidate();
    }
    EvaluationError &error = run->m_error;
    if (!t || t->isEncrypted())
        return;
    const QStringList script = t->script();
    error.setScriptLines(script);
    error.setTemplateLines(t->lines());
    const int n = int(failure.value(Answer::Line).toInteger());
    const QString scriptLine = n >= 1 && n <= script.size() ? script.at(n - 1) : QString();
    const QString at = QStringLiteral(" at line ") + QString::number(n);
    const QString message = failure.value(Answer::Message).toString() + at + QStringLiteral(": ") + scriptLine
        + QStringLiteral(", original source: ") + t->sourceLine(n);
    qInfo().noquote() << logExcerpt(message);
    // The engine's own text may quote the code ("x is not defined"): the
    // summary names the kind alone.
    error.setScriptDetail(message, failure.value(Answer::ErrorKind).toString() + at);
}

void TemplateEngine::finish(TemplateRun *run)
{
    QMetaObject::invokeMethod(run, &TemplateRun::finished, Qt::QueuedConnection);
}
