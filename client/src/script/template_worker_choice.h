#pragma once

#include <QVector>
#include <QtGlobal>

// The rule by which the template engine shares its workers once memory holds
// no more of them: which waiting site is served first, and whose worker it
// takes. It looks at the sites and workers as they are at one moment, so it
// reads, and is tested, apart from processes and clocks.
//
// A site's tenure of its worker is the time it keeps it busy while others
// wait: its runs, and its next run sent soon after an answer. A tenure is
// over after a slice; a site that has used less processor time than the
// waiting one keeps its worker until a run of its own has had its share.
// An idle worker of a site not in use goes first, at once, the one idle
// the longest: taking it ends nobody's tenure. A site in use (its page
// connected, or its last two runs recent: TemplateEngine::recentRunsMs)
// keeps its idle worker while other workers are idle or a tenure may end.
class TemplateWorkerChoice
{
public:
    // A site that has waited this many slices is served before every site
    // that has waited less, and may take the idle worker of a site in use
    // that has used more than itself.
    static constexpr int OverdueSlices = 5;
    // A run kept off the processor ends its site's tenure after this many
    // slices, unless that site used less than the waiting one.
    static constexpr int StalledRunSlices = 4;

    struct WaitingSite {
        qint64 waitedMs = 0;
        // The processor time its runs have had.
        qint64 useMs = 0;
    };
    // A worker a site holds.
    struct HeldWorker {
        // Neither running nor sent to soon: the site's tenure has ended.
        bool idle = false;
        qint64 idleMs = 0;
        // How long the site's tenure has gone on while others waited.
        qint64 tenureMs = 0;
        bool running = false;
        qint64 runMs = 0;
        qint64 runCpuMs = 0;
        // Of its site.
        qint64 useMs = 0;
        bool siteInUse = false;
    };

    explicit TemplateWorkerChoice(qint64 sliceMs)
        : m_sliceMs(sliceMs)
    {
    }

    // The index of the waiting site to serve first; -1 when none waits.
    int siteToServe(const QVector<WaitingSite> &waiting) const;
    // The index of the worker the waiting site takes; -1 when none may go
    // yet.
    int workerToTake(const WaitingSite &waiting, const QVector<HeldWorker> &held) const;
    // A run that has had this much processor time may be stopped for a
    // waiting site, and goes on at the lowest priority meanwhile.
    qint64 runShareMs() const { return m_sliceMs / 2; }

private:
    bool isOverdue(const WaitingSite &site) const { return site.waitedMs >= OverdueSlices * m_sliceMs; }
    // Overdue sites first, the longest waiting first; then the least use.
    bool isServedBefore(const WaitingSite &a, const WaitingSite &b) const;
    bool tenureIsOver(const HeldWorker &worker, const WaitingSite &waiting) const;
    int longestTenureOver(const WaitingSite &waiting, const QVector<HeldWorker> &held) const;
    bool mayGiveIdleWorker(const HeldWorker &worker, const WaitingSite &waiting, bool tenuresGoing) const;
    int idleWorkerToGive(const WaitingSite &waiting, const QVector<HeldWorker> &held) const;
    // The idle worker of a site not in use that was idle the longest.
    static int idleWorkerOfSiteGone(const QVector<HeldWorker> &held);
    // Sites not in use first, then the one idle the longest.
    static bool givesWayBefore(const HeldWorker &a, const HeldWorker &b);

    qint64 m_sliceMs;
};
