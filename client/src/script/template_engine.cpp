#include "template_engine.h"

#include "data_content.h"
#include "log_excerpt.h"
#include "output_buffer.h"
#include "print_context.h"
#include "printing_config.h"
#include "template.h"
#include "template_resource.h"
#include "template_worker_handle.h"
#include "url_redaction.h"

#include <QCborArray>
#include <QMetaObject>
#include <QtDebug>

#include <atomic>
#include <limits>

namespace Run = TemplateWorkerMessages::Run;
namespace Answer = TemplateWorkerMessages::Answer;
namespace Failure = TemplateWorkerMessages::Failure;

namespace {

std::atomic<int> runTimeLimit{30000};
std::atomic<int> idleEnd{120000};

} // namespace

TemplateEngine::TemplateEngine(QObject *parent)
    : QObject(parent)
{
    m_tidy.setSingleShot(true);
    connect(&m_tidy, &QTimer::timeout, this, &TemplateEngine::dispatch);
    // Warm before the first page asks.
    addWorker();
}

TemplateEngine::~TemplateEngine()
{
    qDeleteAll(m_workers);
}

int TemplateEngine::runTimeLimitMs()
{
    return runTimeLimit;
}

void TemplateEngine::setRunTimeLimitMs(int milliseconds)
{
    runTimeLimit = milliseconds;
}

int TemplateEngine::idleEndMs()
{
    return idleEnd;
}

void TemplateEngine::setIdleEndMs(int milliseconds)
{
    idleEnd = milliseconds;
}

QList<qint64> TemplateEngine::workerProcessIds() const
{
    QList<qint64> ids;
    for (const TemplateWorkerHandle *worker : m_workers)
        ids.append(worker->processId());
    return ids;
}

QStringList TemplateEngine::workerSites() const
{
    QStringList sites;
    for (const TemplateWorkerHandle *worker : m_workers)
        sites.append(worker->site().text());
    return sites;
}

Template *TemplateEngine::loadTemplate(TemplateResource *resource)
{
    const QByteArray data = resource->data();
    if (data.isNull())
        return nullptr;
    const QUrl url = resource->url();
    const std::shared_ptr<Template> cached = m_templates.value(url);
    if (cached && cached->bytes() == data)
        return cached.get();
    if (cached)
        removeTemplate(cached.get());
    auto compiled = std::make_shared<Template>(url, data);
    m_templates.insert(url, compiled);
    return compiled.get();
}

void TemplateEngine::removeTemplate(Template *t)
{
    // A worker that defined it evaluates the program again when a run
    // brings it: the global is replaced there, not kept for other bytes.
    for (TemplateWorkerHandle *worker : qAsConst(m_workers)) {
        const auto defined = worker->defined().find(t->name());
        if (defined != worker->defined().end() && *defined == t->serial()) {
            qDebug().noquote() << "Template removed from script engine:" << t->name();
            worker->defined().erase(defined);
        }
    }
    const auto cached = m_templates.find(t->url());
    if (cached != m_templates.end() && cached->get() == t)
        m_templates.erase(cached);
}

TemplateRun *TemplateEngine::evaluate(DataContent *content, const PrintContext &context,
                                      const PrintingConfig *config, QObject *owner, const Site &site)
{
    auto *run = new TemplateRun(owner);
    run->m_site = site.isNull() ? Site::named(UnnamedSite) : site;
    if (!prepare(content, content->url(), run)) {
        finish(run);
        return run;
    }
    run->m_request = QCborMap{
        {Run::Id, ++m_lastRunId},
        {Run::Main, run->m_steps.last().compiled->name()},
        {Run::Data, QCborMap::fromJsonObject(content->data())},
        {Run::Task, context.serial()},
        {Run::DocumentNumber, context.documentNumber()},
        {Run::DocumentCount, context.documentCount()},
        {Run::StartTime, context.startTime()},
        {Run::Config,
         QCborMap{{QStringLiteral("needTopLogo"), config && config->needTopLogo()},
                  {QStringLiteral("needBottomLogo"), config && config->needBottomLogo()}}},
    };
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
    const std::shared_ptr<Template> t = m_templates.value(url);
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
    run->m_steps.append({t, url});
    return true;
}

TemplateWorkerHandle *TemplateEngine::addWorker()
{
    auto *worker = new TemplateWorkerHandle(this);
    // Queued: a run answered as it is sent must not re-enter the dispatch.
    connect(
        worker, &TemplateWorkerHandle::answered, this,
        [this, worker](const TemplateAnswer &answer) { onAnswered(worker, answer); }, Qt::QueuedConnection);
    m_workers.append(worker);
    return worker;
}

void TemplateEngine::endWorker(TemplateWorkerHandle *worker)
{
    qDebug().noquote() << "Template worker of a site ended; its globals go with it";
    m_workers.removeOne(worker);
    delete worker;
}

bool TemplateEngine::hasQueued(const Site &site) const
{
    for (const QPointer<TemplateRun> &run : m_queue) {
        if (run && run->m_site == site)
            return true;
    }
    return false;
}

TemplateWorkerHandle *TemplateEngine::workerForNewSite()
{
    for (TemplateWorkerHandle *worker : qAsConst(m_workers)) {
        if (worker->site().isNull() && !worker->isBusy())
            return worker;
    }
    if (m_workers.size() < MaximumWorkers)
        return addWorker();
    // The site worker idle the longest gives way, unless its site may
    // still send a task's next content.
    TemplateWorkerHandle *longest = nullptr;
    for (TemplateWorkerHandle *worker : qAsConst(m_workers)) {
        if (worker->isBusy() || m_running.contains(worker) || hasQueued(worker->site()))
            continue;
        if (!longest || worker->idleMs() > longest->idleMs())
            longest = worker;
    }
    if (!longest)
        return nullptr;
    if (longest->idleMs() < KeepForNextContentMs) {
        m_tidy.start(int(KeepForNextContentMs - longest->idleMs()) + 1);
        return nullptr;
    }
    endWorker(longest);
    return addWorker();
}

void TemplateEngine::dispatch()
{
    m_tidy.stop();
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        TemplateRun *run = *it;
        if (!run) {
            it = m_queue.erase(it);
            continue;
        }
        TemplateWorkerHandle *worker = nullptr;
        bool siteHasWorker = false;
        for (TemplateWorkerHandle *candidate : qAsConst(m_workers)) {
            if (candidate->site() == run->m_site) {
                siteHasWorker = true;
                if (!candidate->isBusy() && !m_running.contains(candidate))
                    worker = candidate;
            }
        }
        if (!siteHasWorker) {
            worker = workerForNewSite();
            if (worker)
                worker->setSite(run->m_site);
        }
        if (!worker) {
            ++it;
            continue;
        }
        it = m_queue.erase(it);
        send(worker, run);
    }
    tidy();
}

void TemplateEngine::tidy()
{
    int nextEndMs = -1;
    for (TemplateWorkerHandle *worker : QVector<TemplateWorkerHandle *>(m_workers)) {
        if (worker->site().isNull() || worker->isBusy() || m_running.contains(worker) || hasQueued(worker->site()))
            continue;
        const qint64 leftMs = idleEndMs() - worker->idleMs();
        if (leftMs <= 0)
            endWorker(worker);
        else if (nextEndMs < 0 || leftMs < nextEndMs)
            nextEndMs = int(leftMs);
    }
    // A spare, so the next new site finds its worker ready.
    bool spare = false;
    for (const TemplateWorkerHandle *worker : qAsConst(m_workers))
        spare = spare || worker->site().isNull();
    if (!spare && m_workers.size() < MaximumWorkers)
        addWorker();
    if (nextEndMs >= 0 && (!m_tidy.isActive() || m_tidy.remainingTime() > nextEndMs))
        m_tidy.start(nextEndMs + 1);
}

void TemplateEngine::send(TemplateWorkerHandle *worker, TemplateRun *run)
{
    QCborArray templates;
    for (const TemplateRun::Step &step : qAsConst(run->m_steps)) {
        const Template *t = step.compiled.get();
        QCborMap entry{{Run::Name, t->name()}};
        if (worker->defined().value(t->name()) == t->serial()) {
            qDebug().noquote() << "Template already exists:" << t->name();
        } else {
            qDebug().noquote() << "Evaluating new template" << t->name();
            entry.insert(Run::Program, t->script().join(QLatin1Char('\n')));
        }
        templates.append(entry);
    }
    QCborMap request = run->m_request;
    request.insert(Run::Templates, templates);
    m_running.insert(worker, run);
    worker->run(request, runTimeLimitMs());
}

void TemplateEngine::onAnswered(TemplateWorkerHandle *worker, const TemplateAnswer &answer)
{
    QPointer<TemplateRun> run = m_running.take(worker);
    if (run) {
        QSet<QString> defined;
        for (const QCborValue &name : answer.message.value(Answer::Defined).toArray())
            defined.insert(name.toString());
        for (const TemplateRun::Step &step : qAsConst(run->m_steps)) {
            const Template *t = step.compiled.get();
            if (defined.contains(t->name()))
                worker->defined().insert(t->name(), t->serial());
            else
                worker->defined().remove(t->name());
        }
        const QCborMap failure = answer.message.value(Answer::Failure).toMap();
        if (failure.isEmpty()) {
            run->m_markup = answer.markup;
            // Markup may be empty, never null, on success.
            if (run->m_markup.isNull())
                run->m_markup = QByteArray("");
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
        const Template *t = run->m_steps.last().compiled.get();
        if (!t->isEncrypted())
            error.setTemplateLines(t->lines());
        error.setDetail(QT_TRANSLATE_NOOP("QObject", "Failed to get template script object."), {});
    } else if (kind == Failure::Time) {
        error.setDetail(QT_TRANSLATE_NOOP("QObject", "The template did not finish within %1 ms and was stopped."),
                        {QString::number(runTimeLimitMs())});
    } else if (kind == Failure::Memory) {
        error.setDetail(QT_TRANSLATE_NOOP("QObject", "The template took more than %1 MiB of memory and was stopped."),
                        {QString::number(TemplateWorkerHandle::addressSpaceBytes() / (1024 * 1024))});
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
        if (step.compiled->name() == name)
            t = step.compiled.get();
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
    const int n = int(TemplateWorkerMessages::integerIn(failure.value(Answer::Line), std::numeric_limits<int>::min(),
                                                        std::numeric_limits<int>::max(), 0));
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
