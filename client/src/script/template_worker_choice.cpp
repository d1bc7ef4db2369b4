#include "template_worker_choice.h"

#include <algorithm>

int TemplateWorkerChoice::siteToServe(const QVector<WaitingSite> &waiting) const
{
    const auto first = std::min_element(waiting.cbegin(), waiting.cend(),
                                        [this](const WaitingSite &a, const WaitingSite &b) { return isServedBefore(a, b); });
    return first == waiting.cend() ? -1 : int(first - waiting.cbegin());
}

bool TemplateWorkerChoice::isServedBefore(const WaitingSite &a, const WaitingSite &b) const
{
    // However many sites of less use arrive, none waits past its bound.
    if (isOverdue(a) != isOverdue(b))
        return isOverdue(a);
    if (isOverdue(a))
        return a.waitedMs > b.waitedMs;
    // A site of short runs never waits behind sites that loop.
    if (a.useMs != b.useMs)
        return a.useMs < b.useMs;
    return a.waitedMs > b.waitedMs;
}

int TemplateWorkerChoice::workerToTake(const WaitingSite &waiting, const QVector<HeldWorker> &held) const
{
    // Whose site is gone gives it up without a loss: a tenure is ended
    // only for want of such a worker.
    const int gone = idleWorkerOfSiteGone(held);
    if (gone >= 0)
        return gone;
    const int over = longestTenureOver(waiting, held);
    return over >= 0 ? over : idleWorkerToGive(waiting, held);
}

int TemplateWorkerChoice::idleWorkerOfSiteGone(const QVector<HeldWorker> &held)
{
    int given = -1;
    for (int i = 0; i < held.size(); ++i) {
        const HeldWorker &worker = held.at(i);
        if (worker.idle && !worker.siteInUse && (given < 0 || givesWayBefore(worker, held.at(given))))
            given = i;
    }
    return given;
}

bool TemplateWorkerChoice::tenureIsOver(const HeldWorker &worker, const WaitingSite &waiting) const
{
    if (worker.idle || worker.tenureMs < m_sliceMs)
        return false;
    const bool usedLess = worker.useMs < waiting.useMs;
    if (!worker.running)
        return !usedLess;
    // Under load a run takes longer, but not more processor time.
    if (worker.runCpuMs >= runShareMs())
        return true;
    return !usedLess && worker.runMs >= StalledRunSlices * m_sliceMs;
}

int TemplateWorkerChoice::longestTenureOver(const WaitingSite &waiting, const QVector<HeldWorker> &held) const
{
    int longest = -1;
    for (int i = 0; i < held.size(); ++i) {
        if (tenureIsOver(held.at(i), waiting) && (longest < 0 || held.at(i).tenureMs > held.at(longest).tenureMs))
            longest = i;
    }
    return longest;
}

bool TemplateWorkerChoice::mayGiveIdleWorker(const HeldWorker &worker, const WaitingSite &waiting,
                                              bool tenuresGoing) const
{
    if (!worker.siteInUse)
        return true;
    // With no tenure going, none ends to free a worker: waiting gains
    // nothing.
    if (!tenuresGoing)
        return true;
    // Else a tenure ends first, within a few slices; a site of short runs
    // keeps its worker beside sites that use as much or more.
    return isOverdue(waiting) && worker.useMs > waiting.useMs;
}

int TemplateWorkerChoice::idleWorkerToGive(const WaitingSite &waiting, const QVector<HeldWorker> &held) const
{
    const bool tenuresGoing =
        std::any_of(held.cbegin(), held.cend(), [](const HeldWorker &worker) { return !worker.idle; });
    int given = -1;
    for (int i = 0; i < held.size(); ++i) {
        const HeldWorker &worker = held.at(i);
        if (!worker.idle || !mayGiveIdleWorker(worker, waiting, tenuresGoing))
            continue;
        if (given < 0 || givesWayBefore(worker, held.at(given)))
            given = i;
    }
    return given;
}

bool TemplateWorkerChoice::givesWayBefore(const HeldWorker &a, const HeldWorker &b)
{
    if (a.siteInUse != b.siteInUse)
        return !a.siteInUse;
    return a.idleMs > b.idleMs;
}
