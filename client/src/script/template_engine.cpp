/*
 * Runs compiled templates in worker processes and shares those workers fairly among sites, each
 * worker held by at most one site at a time. evaluate prepares a run (the imported templates
 * first, then the main one), builds its request and queues it. dispatch runs on each new run, on
 * each answer and when the single-shot tidy timer fires. It gives workers to waiting sites, the
 * least use first, sends each held worker its site's next run and asks long runs to yield; tidy
 * then ends idle workers, keeps a spare and sets the timer again. Each answer records the programs
 * that the worker holds.
 */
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

#include <algorithm>
#include <atomic>
#include <limits>

#include <unistd.h>

namespace Run = TemplateWorkerMessages::Run;
namespace Answer = TemplateWorkerMessages::Answer;
namespace Failure = TemplateWorkerMessages::Failure;

namespace {

// Defaults in milliseconds, changed through the static setters. They are atomic, so a read and a
// write on different threads do not race.
std::atomic<int> runTimeLimit{30000};
std::atomic<int> idleEnd{120000};
std::atomic<int> fairSlice{500};
// Longer than the gap between the tasks of a page that connects for each
// (a LAN host's, one that prints in a loop); a page closed after a preview
// or two gives its worker up soon after, not minutes later.
std::atomic<int> recentRuns{10000};
// None set: the machine's share.
std::atomic<qint64> memoryTotal{0};
// The use of a site that left is kept this long, and for so many sites.
constexpr qint64 UseKeptMs = 60000;
// Beyond this many known sites, sites with no worker and no wait are dropped at once, without
// waiting for UseKeptMs.
constexpr int UseKeptSites = 4096;
// How far a site's use may run ahead of the least: a site that looped
// long ago is not held back for ever.
constexpr int UseAheadSlices = 20;

// A quarter of physical memory, at most 4 GiB. For example, 8 GiB gives 2 GiB and 32 GiB gives 4
// GiB. If sysconf fails, the result is 0.
qint64 machineShare()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageBytes = ::sysconf(_SC_PAGESIZE);
    const qint64 quarter = pages > 0 && pageBytes > 0 ? qint64(pages) * pageBytes / 4 : 0;
    return std::min<qint64>(quarter, 4LL * 1024 * 1024 * 1024);
}

// A site's run sent after its worker has been idle this long starts a new
// tenure; one sent sooner goes on with the last.
bool startsNewTenure(const TemplateWorkerHandle *worker)
{
    return worker->idleMs() >= TemplateEngine::ContinueWithinMs;
}

} // namespace

TemplateEngine::TemplateEngine(QObject *parent)
    : QObject(parent)
{
    // Every time the engine keeps is measured on this monotonic clock.
    m_clock.start();
    // Single-shot: tidy starts it again only when there is something to look at later.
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

qint64 TemplateEngine::memoryTotalBytes()
{
    const qint64 set = memoryTotal;
    // At least two workers' address space. When nothing is set and sysconf fails, the floor alone
    // applies.
    return std::max(set > 0 ? set : machineShare(), 2 * TemplateWorkerHandle::addressSpaceBytes());
}

void TemplateEngine::setMemoryTotalBytes(qint64 bytes)
{
    memoryTotal = bytes;
}

int TemplateEngine::maximumWorkers()
{
    // Since the total is at least twice one worker's space, a positive space allows at least two
    // workers. For example, 4 GiB with 1 GiB each allows 4.
    return int(std::min<qint64>(memoryTotalBytes() / std::max<qint64>(TemplateWorkerHandle::addressSpaceBytes(), 1),
                                std::numeric_limits<int>::max()));
}

int TemplateEngine::fairSliceMs()
{
    return fairSlice;
}

void TemplateEngine::setFairSliceMs(int milliseconds)
{
    fairSlice = milliseconds;
}

int TemplateEngine::recentRunsMs()
{
    return recentRuns;
}

void TemplateEngine::setRecentRunsMs(int milliseconds)
{
    recentRuns = milliseconds;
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
    // Null data means the template has not arrived; there is nothing to compile.
    if (data.isNull())
        return nullptr;
    const QUrl url = resource->url();
    const std::shared_ptr<Template> cached = m_templates.value(url);
    // Identical bytes reuse the compilation, and the workers that hold it need no program. Changed
    // bytes drop the old compilation first, so that no worker keeps its global. Queued runs still
    // share ownership of the old compilation and keep it alive.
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
        // A record is erased only when its serial matches, so a worker that holds a newer
        // compilation under the same name keeps it.
        if (defined != worker->defined().end() && *defined == t->serial()) {
            qDebug().noquote() << "Template removed from script engine:" << t->name();
            worker->defined().erase(defined);
        }
    }
    const auto cached = m_templates.find(t->url());
    // The cache entry is erased only if it is this compilation.
    if (cached != m_templates.end() && cached->get() == t)
        m_templates.erase(cached);
}

TemplateRun *TemplateEngine::evaluate(DataContent *content, const PrintContext &context,
                                      const PrintingConfig *config, QObject *owner, const Site &site)
{
    // The run belongs to owner. Even a run that fails here is finished through a queued call, so a
    // caller that connects to finished after evaluate returns still sees it.
    auto *run = new TemplateRun(owner);
    run->m_site = site.isNull() ? Site::named(UnnamedSite) : site;
    if (!prepare(content, content->url(), run)) {
        finish(run);
        return run;
    }
    // prepare appends the imported templates before their importer, so the last step is the main
    // template.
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
    // The time from queuing to sending is reported as the run's wait.
    run->m_queuedAt = m_clock.elapsed();
    m_queue.append(run);
    dispatch();
    return run;
}

bool TemplateEngine::prepare(DataContent *content, const QUrl &url, TemplateRun *run)
{
    // m_preparing holds the URLs on the current import chain. If A imports B and B imports A, the
    // second A is found here and fails the run.
    if (m_preparing.contains(url)) {
        qWarning().noquote() << "Template imports itself:" << redactedUrl(url);
        run->m_error = EvaluationError(Error::InvalidTemplate);
        run->m_error.setDetail(QT_TRANSLATE_NOOP("QObject", "Template imports itself: %1"), {redactedUrl(url)});
        return false;
    }
    const std::shared_ptr<Template> t = m_templates.value(url);
    // A template is prepared only after loadTemplate has cached it; a missing or invalid
    // compilation fails the run.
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
    // Removed on both paths, so the next evaluate starts with an empty chain.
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
    // The worker's process goes, and with it every template it held and every global its runs
    // left.
    m_workers.removeOne(worker);
    m_tenureSince.remove(worker);
    delete worker;
}

bool TemplateEngine::hasQueued(const Site &site) const
{
    return nextRun(site) != nullptr;
}

// The site's oldest queued run. A run deleted by its owner is a null pointer and is passed over.
TemplateRun *TemplateEngine::nextRun(const SiteKey &site) const
{
    for (const QPointer<TemplateRun> &run : m_queue) {
        if (run && run->m_site == site)
            return run;
    }
    return nullptr;
}

bool TemplateEngine::hasRunInHand(TemplateWorkerHandle *worker) const
{
    // Because answers are queued, a worker may be idle while its answer is still unread; m_running
    // keeps that run in hand until onAnswered takes it.
    return worker->isBusy() || m_running.contains(worker);
}

// Keeps at most one waiting entry per site: one for each site that has queued runs and no worker,
// stamped when it began to wait. m_contendedSince marks when the current stretch with waiting
// sites began, and is -1 when none waits.
void TemplateEngine::updateWaiting()
{
    const auto waits = [this](const SiteKey &site) {
        return std::any_of(m_waiting.cbegin(), m_waiting.cend(),
                           [&site](const Waiting &waiting) { return waiting.site == site; });
    };
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        const SiteKey &site = it->site;
        const bool held = std::any_of(m_workers.cbegin(), m_workers.cend(),
                                      [&site](const TemplateWorkerHandle *worker) { return worker->site() == site; });
        if (held || !hasQueued(site))
            it = m_waiting.erase(it);
        else
            ++it;
    }
    for (const QPointer<TemplateRun> &run : qAsConst(m_queue)) {
        if (!run || waits(run->m_site))
            continue;
        const bool held = std::any_of(m_workers.cbegin(), m_workers.cend(),
                                      [&run](const TemplateWorkerHandle *worker) { return worker->site() == run->m_site; });
        if (!held)
            m_waiting.append({run->m_site, waitClockMs()});
    }
    if (m_waiting.isEmpty())
        m_contendedSince = -1;
    else if (m_contendedSince < 0)
        m_contendedSince = m_clock.elapsed();
    updateUse();
}

// A site is present while it holds a worker or waits. A known present site is marked seen now. An
// absent site is forgotten after UseKeptMs, or at once when too many sites are known. A new site
// starts at the least present use, with no run times (-1).
void TemplateEngine::updateUse()
{
    const qint64 now = m_clock.elapsed();
    for (Use &use : m_used)
        use.present = false;
    QVector<SiteKey> present;
    for (const TemplateWorkerHandle *worker : qAsConst(m_workers)) {
        if (!worker->site().isNull())
            present.append(worker->site());
    }
    for (const Waiting &waiting : qAsConst(m_waiting))
        present.append(waiting.site);
    QVector<SiteKey> arrived;
    for (const SiteKey &site : qAsConst(present)) {
        const auto known = m_used.find(site);
        if (known == m_used.end()) {
            arrived.append(site);
            continue;
        }
        known->present = true;
        known->seen = now;
    }
    const bool crowded = m_used.size() > UseKeptSites;
    for (auto it = m_used.begin(); it != m_used.end();) {
        if (!it->present && (crowded || now - it->seen > UseKeptMs))
            it = m_used.erase(it);
        else
            ++it;
    }
    // New to the engine: level with the least, neither ahead of sites in
    // use nor behind them.
    const qint64 least = leastUse();
    for (const SiteKey &site : qAsConst(arrived))
        m_used.insert(site, Use{least, -1, -1, now, true});
}

// The least processor use among present sites; 0 when none is present.
qint64 TemplateEngine::leastUse() const
{
    qint64 least = -1;
    for (const Use &use : m_used) {
        if (use.present && (least < 0 || use.cpuMs < least))
            least = use.cpuMs;
    }
    return std::max<qint64>(least, 0);
}

// Example: with a 500 ms slice the cap is 10000 ms above the least. A site at 2000 ms (the least),
// beside one at 5000 ms, that runs for 15000 ms is counted at 12000 ms, not 17000 ms.
void TemplateEngine::countRun(TemplateWorkerHandle *worker)
{
    const auto use = m_used.find(worker->site());
    if (use == m_used.end())
        return;
    const qint64 ahead = qint64(UseAheadSlices) * fairSliceMs();
    use->cpuMs = std::min(use->cpuMs + worker->lastRunCpuMs(), leastUse() + ahead);
}

// A site also counts as in use while its run before the last was sent within recentRunsMs.
// Example: with 10000 ms, and sends at 0 s and 5 s, the site is in use until 10 s.
bool TemplateEngine::isInUse(const SiteKey &site) const
{
    if (site.isConnected())
        return true;
    const qint64 runBeforeAt = m_used.value(site).runBeforeAt;
    return runBeforeAt >= 0 && m_clock.elapsed() - runBeforeAt <= recentRunsMs();
}

TemplateWorkerChoice TemplateEngine::choice() const
{
    return TemplateWorkerChoice(fairSliceMs());
}

TemplateWorkerChoice::WaitingSite TemplateEngine::waitingSite(const Waiting &waiting) const
{
    // How long the site has waited, and its use so far.
    return {waitClockMs() - waiting.since, useOf(waiting.site)};
}

TemplateWorkerChoice::HeldWorker TemplateEngine::heldWorker(TemplateWorkerHandle *worker) const
{
    TemplateWorkerChoice::HeldWorker held;
    // A worker counts as idle only when its site has nothing queued and it has paused long enough
    // to start a new tenure. The tenure is counted from the later of the tenure's start and the
    // start of contention, so time held before any site waited does not count. A missing start
    // reads as 0.
    held.idle = !hasQueued(worker->site()) && startsNewTenure(worker);
    held.idleMs = worker->idleMs();
    // A run sent after a pause starts a new tenure, as it does when sent.
    if (!startsNewTenure(worker))
        held.tenureMs = m_clock.elapsed() - std::max(m_tenureSince.value(worker), m_contendedSince);
    held.running = worker->isBusy();
    held.runMs = worker->runMs();
    held.runCpuMs = worker->runCpuMs();
    held.useMs = useOf(worker->site());
    held.siteInUse = isInUse(worker->site());
    return held;
}

int TemplateEngine::nextWaiting() const
{
    QVector<TemplateWorkerChoice::WaitingSite> waiting;
    for (const Waiting &site : m_waiting)
        waiting.append(waitingSite(site));
    // Gives the index, in m_waiting, of the site to serve next.
    return choice().siteToServe(waiting);
}

TemplateWorkerHandle *TemplateEngine::workerForWaitingSite(const Waiting &waiting)
{
    // A worker is found in this order: an idle spare, then a new worker while under the limit,
    // then one taken from another site. Null means that the site keeps waiting.
    if (TemplateWorkerHandle *spare = idleSpare())
        return spare;
    if (m_workers.size() < maximumWorkers())
        return addWorker();
    return workerToTake(waiting);
}

TemplateWorkerHandle *TemplateEngine::idleSpare() const
{
    for (TemplateWorkerHandle *worker : m_workers) {
        if (worker->site().isNull() && !hasRunInHand(worker))
            return worker;
    }
    return nullptr;
}

TemplateWorkerHandle *TemplateEngine::workerToTake(const Waiting &waiting)
{
    QVector<TemplateWorkerHandle *> workers;
    QVector<TemplateWorkerChoice::HeldWorker> held;
    for (TemplateWorkerHandle *worker : qAsConst(m_workers)) {
        // An answer on its way is taken in first.
        if (worker->site().isNull() || (!worker->isBusy() && m_running.contains(worker)))
            continue;
        workers.append(worker);
        held.append(heldWorker(worker));
    }
    const int taken = choice().workerToTake(waitingSite(waiting), held);
    // The index refers to the parallel list, which maps back to the worker.
    return taken < 0 ? nullptr : workers.at(taken);
}

void TemplateEngine::takeWorker(TemplateWorkerHandle *worker, const SiteKey &site)
{
    const bool wasSpare = worker->site().isNull() && !worker->isBusy();
    // A held worker restarts, and its globals go. Its last run is counted before setSite, so that
    // use is charged to the site that gave way. A run it was making fails with the time it ran.
    if (!wasSpare) {
        QPointer<TemplateRun> stopped = worker->isBusy() ? m_running.take(worker) : nullptr;
        const qint64 ranMs = worker->runMs();
        worker->restart();
        countRun(worker);
        if (stopped) {
            qDebug().noquote() << "Template run stopped after" << ranMs << "ms: other sites were waiting";
            stopped->m_error = EvaluationError(Error::InvalidTemplate);
            stopped->m_error.setDetail(
                QT_TRANSLATE_NOOP("QObject",
                                  "The template was stopped after %1 ms: other sites were waiting for a script engine."),
                {QString::number(ranMs)});
            finish(stopped);
        }
    }
    // The tenure of the new site starts now.
    worker->setSite(site);
    m_tenureSince.insert(worker, m_clock.elapsed());
}

void TemplateEngine::dispatch()
{
    // Stopped here; tidy starts the timer again if needed.
    m_tidy.stop();
    // Drops runs deleted by their owners.
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if (*it)
            ++it;
        else
            it = m_queue.erase(it);
    }
    updateWaiting();
    // Sites that wait, the least use first: one that cannot be served now
    // holds back those that used more.
    while (!m_waiting.isEmpty()) {
        const int next = nextWaiting();
        TemplateWorkerHandle *worker = workerForWaitingSite(m_waiting.at(next));
        // When no worker can be had, the sites after this one are not served either.
        if (!worker)
            break;
        // Taken out before the site that gave way is appended, so the index still names the chosen
        // site.
        const SiteKey site = m_waiting.takeAt(next).site;
        const SiteKey left = worker->site();
        takeWorker(worker, site);
        // The site that gave way waits again, at the back.
        if (!left.isNull() && hasQueued(left))
            m_waiting.append({left, waitClockMs()});
    }
    // Sites with a worker: their next run.
    for (TemplateWorkerHandle *worker : qAsConst(m_workers)) {
        if (worker->site().isNull() || hasRunInHand(worker))
            continue;
        // One run per worker. The next is sent when the answer calls dispatch again.
        if (TemplateRun *run = nextRun(worker->site())) {
            m_queue.removeOne(run);
            send(worker, run);
        }
    }
    // A run that has had its share of processor time yields it to shorter
    // runs of other sites.
    const qint64 runShareMs = choice().runShareMs();
    for (TemplateWorkerHandle *worker : qAsConst(m_workers)) {
        // Each run is asked only once, after its processor time reaches the share.
        if (worker->isBusy() && !worker->hasYielded() && worker->runCpuMs() >= runShareMs)
            worker->yieldProcessor();
    }
    // Brings the waiting list and the contention start in line with the changes just made.
    updateWaiting();
    tidy();
}

void TemplateEngine::tidy()
{
    int nextMs = -1;
    // A copy, since endWorker removes workers from the list.
    for (TemplateWorkerHandle *worker : QVector<TemplateWorkerHandle *>(m_workers)) {
        if (worker->site().isNull() || hasRunInHand(worker) || hasQueued(worker->site()))
            continue;
        // Example: with a 120000 ms end and 90000 ms idle, the worker is looked at again in 30000
        // ms.
        const qint64 leftMs = idleEndMs() - worker->idleMs();
        if (leftMs <= 0)
            endWorker(worker);
        else if (nextMs < 0 || leftMs < nextMs)
            nextMs = int(leftMs);
    }
    const int spareMs = keepSpare();
    if (spareMs >= 0)
        nextMs = nextMs < 0 ? spareMs : std::min(nextMs, spareMs);
    // While sites wait, tenures are looked at again within a part of a
    // slice; a run that may yield, once it may have had its share.
    int lookMs = -1;
    if (!m_waiting.isEmpty())
        lookMs = std::max(fairSliceMs() / LooksPerSlice, 1);
    for (const TemplateWorkerHandle *worker : qAsConst(m_workers)) {
        // While no site waits, a busy run that has not yielded is looked at once its share may
        // have run out.
        if (lookMs < 0 && worker->isBusy() && !worker->hasYielded())
            lookMs = int(std::max<qint64>(choice().runShareMs(), 1));
    }
    if (lookMs >= 0)
        nextMs = nextMs < 0 ? lookMs : std::min(nextMs, lookMs);
    // The timer starts only when no earlier timeout is pending. Firing one past the deadline lets
    // the checks find the deadline reached.
    if (nextMs >= 0 && (!m_tidy.isActive() || m_tidy.remainingTime() > nextMs))
        m_tidy.start(nextMs + 1);
}

// Returns -1 when a spare exists or has just been made; otherwise it returns the milliseconds
// until one may be made. While a new worker's first run is going, or has just been answered, no
// worker is added. Once the limit is reached and no site waits, the held worker that has been idle
// longest is turned into the spare. Such a worker has nothing in hand or queued, its site is not
// in use, and its pause is past ContinueWithinMs; if only shorter pauses are found, the result is
// the time until the soonest one is past it.
int TemplateEngine::keepSpare()
{
    for (const TemplateWorkerHandle *worker : qAsConst(m_workers)) {
        if (worker->site().isNull())
            return -1;
    }
    // A site that waits meanwhile starts a worker of its own.
    if (const int leftMs = firstRunsLeftMs())
        return leftMs;
    if (m_workers.size() < maximumWorkers()) {
        addWorker();
        return -1;
    }
    // A waiting site takes what is given up.
    if (!m_waiting.isEmpty())
        return -1;
    TemplateWorkerHandle *left = nullptr;
    qint64 soonestMs = -1;
    for (TemplateWorkerHandle *worker : qAsConst(m_workers)) {
        if (hasRunInHand(worker) || hasQueued(worker->site()) || isInUse(worker->site()))
            continue;
        if (!startsNewTenure(worker)) {
            const qint64 leftMs = ContinueWithinMs - worker->idleMs();
            soonestMs = soonestMs < 0 ? leftMs : std::min(soonestMs, leftMs);
        } else if (!left || worker->idleMs() > left->idleMs()) {
            left = worker;
        }
    }
    // With no candidate at all, soonestMs is still -1.
    if (!left)
        return int(soonestMs);
    qDebug().noquote() << "Template worker of a site no longer in use kept as the spare; its globals go";
    // The restart drops the last site's globals before the worker serves another site.
    left->restart();
    left->setSite(Site());
    m_tenureSince.remove(left);
    return -1;
}

int TemplateEngine::firstRunsLeftMs() const
{
    qint64 leftMs = 0;
    // Both bounds count from SpareAfterFirstRunMs: one from a first run still going, one from the
    // last first answer. The result never drops below 0, so old answers stop mattering.
    for (const TemplateWorkerHandle *worker : qAsConst(m_workers)) {
        if (worker->isBusy() && !worker->hasAnswered())
            leftMs = std::max(leftMs, SpareAfterFirstRunMs - worker->runMs());
    }
    // A new worker's load would take a processor beside that task's pages,
    // read and drawn next.
    if (m_firstRunAnsweredAt >= 0)
        leftMs = std::max(leftMs, SpareAfterFirstRunMs - (m_clock.elapsed() - m_firstRunAnsweredAt));
    return int(leftMs);
}

void TemplateEngine::send(TemplateWorkerHandle *worker, TemplateRun *run)
{
    QCborArray templates;
    for (const TemplateRun::Step &step : qAsConst(run->m_steps)) {
        const Template *t = step.compiled.get();
        QCborMap entry{{Run::Name, t->name()}};
        // A missing name reads as serial 0, which no template has. The program is sent only when
        // the worker lacks this compilation.
        if (worker->defined().value(t->name()) == t->serial()) {
            qDebug().noquote() << "Template already exists:" << t->name();
        } else {
            qDebug().noquote() << "Evaluating new template" << t->name();
            entry.insert(Run::Program, t->script().join(QLatin1Char('\n')));
            ++run->m_programsEvaluated;
        }
        templates.append(entry);
    }
    QCborMap request = run->m_request;
    request.insert(Run::Templates, templates);
    // After a long enough pause, this run starts a new tenure.
    if (startsNewTenure(worker))
        m_tenureSince.insert(worker, m_clock.elapsed());
    const auto use = m_used.find(run->m_site);
    if (use != m_used.end()) {
        // Keeps the send before the last one for isInUse.
        use->runBeforeAt = use->lastRunAt;
        use->lastRunAt = m_clock.elapsed();
    }
    run->m_sentAt = m_clock.elapsed();
    run->m_waitedMs = run->m_sentAt - run->m_queuedAt;
    // A worker that has never answered is making its first run, and onAnswered then records the
    // time used to delay the spare.
    run->m_inNewWorker = !worker->hasAnswered();
    m_running.insert(worker, run);
    worker->run(request, runTimeLimitMs());
}

void TemplateEngine::onAnswered(TemplateWorkerHandle *worker, const TemplateAnswer &answer)
{
    // The taken run is null when takeWorker already failed it or its owner deleted it. The run is
    // still counted and dispatch still runs.
    QPointer<TemplateRun> run = m_running.take(worker);
    countRun(worker);
    if (run) {
        run->m_workerMs = m_clock.elapsed() - run->m_sentAt;
        if (run->m_inNewWorker)
            m_firstRunAnsweredAt = m_clock.elapsed();
        QSet<QString> defined;
        // The worker's records follow the answer. A name it reports defined is recorded with this
        // run's serial; any other name is removed, so its program is sent again next time.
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
    // The failure's kind is under the same key inside the failure map.
    const QString kind = failure.value(Answer::Failure).toString();
    EvaluationError &error = run->m_error;
    error = EvaluationError(Error::InvalidTemplate);
    if (kind == Failure::Script || kind == Failure::Definition) {
        setScriptError(run, failure);
    } else if (kind == Failure::NoRun) {
        const Template *t = run->m_steps.last().compiled.get();
        // An encrypted template's lines never reach the error.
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
    // The step whose template the engine names. Without one, or for an encrypted template, only
    // the error code is kept.
    for (const TemplateRun::Step &step : qAsConst(run->m_steps)) {
        if (step.compiled->name() == name)
            t = step.compiled.get();
    }
    // A program that did not evaluate fails this run only: what it met
    // there may be what another run of the site left, and the compilation
    // is shared by every site.
    if (failure.value(Answer::Failure).toString() == Failure::Definition)
        qDebug() << "Failed to evaluate the template.";
    EvaluationError &error = run->m_error;
    if (!t || t->isEncrypted())
        return;
    const QStringList script = t->script();
    error.setScriptLines(script);
    error.setTemplateLines(t->lines());
    const int n = int(TemplateWorkerMessages::integerIn(failure.value(Answer::Line), std::numeric_limits<int>::min(),
                                                        std::numeric_limits<int>::max(), 0));
    // Example: n = 5 gives the fifth program line, and sourceLine(5) gives the source line of the
    // third item. An n out of range gives an empty program line.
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
    // Queued, so finished is emitted from the event loop, never inside evaluate or onAnswered.
    QMetaObject::invokeMethod(run, &TemplateRun::finished, Qt::QueuedConnection);
}
