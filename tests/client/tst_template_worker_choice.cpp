// The rule by which sites share the template workers, on views of sites and
// workers at one moment: no process, no clock.

#include "template_worker_choice.h"

#include <QtTest>

namespace {

constexpr qint64 slice = 500;
constexpr qint64 overdue = TemplateWorkerChoice::OverdueSlices * slice;

using WaitingSite = TemplateWorkerChoice::WaitingSite;
using HeldWorker = TemplateWorkerChoice::HeldWorker;

WaitingSite waitingSite(qint64 waitedMs, qint64 useMs)
{
    WaitingSite site;
    site.waitedMs = waitedMs;
    site.useMs = useMs;
    return site;
}

// A worker whose site answered idleMs ago.
HeldWorker idleWorker(qint64 idleMs, qint64 useMs, bool inUse)
{
    HeldWorker worker;
    worker.idle = true;
    worker.idleMs = idleMs;
    worker.useMs = useMs;
    worker.siteInUse = inUse;
    return worker;
}

// A worker whose site's tenure has gone on tenureMs, its run runMs with
// runCpuMs of processor time.
HeldWorker runningWorker(qint64 tenureMs, qint64 runMs, qint64 runCpuMs, qint64 useMs)
{
    HeldWorker worker;
    worker.running = true;
    worker.tenureMs = tenureMs;
    worker.runMs = runMs;
    worker.runCpuMs = runCpuMs;
    worker.useMs = useMs;
    return worker;
}

} // namespace

Q_DECLARE_METATYPE(QVector<WaitingSite>)
Q_DECLARE_METATYPE(QVector<HeldWorker>)
Q_DECLARE_METATYPE(WaitingSite)

class TestTemplateWorkerChoice : public QObject
{
    Q_OBJECT

private slots:
    void siteServedFirst_data()
    {
        QTest::addColumn<QVector<WaitingSite>>("waiting");
        QTest::addColumn<int>("served");
        QTest::newRow("none waits") << QVector<WaitingSite>{} << -1;
        // Sites that loop waited longer; the site of short runs goes first.
        QTest::newRow("least use first")
            << QVector<WaitingSite>{waitingSite(2 * slice, 4000), waitingSite(slice, 3000), waitingSite(0, 10)} << 2;
        QTest::newRow("equal use: the longest waiting")
            << QVector<WaitingSite>{waitingSite(100, 10), waitingSite(300, 10), waitingSite(200, 10)} << 1;
        // New sites start level with the least use: however many come, a
        // site that used more goes once it has waited its bound.
        QTest::newRow("overdue before new sites")
            << QVector<WaitingSite>{waitingSite(0, 0), waitingSite(overdue, 10000), waitingSite(10, 0)} << 1;
        QTest::newRow("overdue: the longest waiting")
            << QVector<WaitingSite>{waitingSite(overdue, 10), waitingSite(overdue + 300, 10000),
                                    waitingSite(overdue + 100, 0)}
            << 1;
        QTest::newRow("just short of overdue: by use")
            << QVector<WaitingSite>{waitingSite(overdue - 1, 10000), waitingSite(0, 0)} << 1;
    }

    void siteServedFirst()
    {
        QFETCH(QVector<WaitingSite>, waiting);
        QFETCH(int, served);
        QCOMPARE(TemplateWorkerChoice(slice).siteToServe(waiting), served);
    }

    void workerTaken_data()
    {
        QTest::addColumn<WaitingSite>("waiting");
        QTest::addColumn<QVector<HeldWorker>>("held");
        QTest::addColumn<int>("taken");

        // A site's first run takes an idle worker at once, however short
        // the time since its site's last answer.
        QTest::newRow("first run: an idle worker at once")
            << waitingSite(0, 0) << QVector<HeldWorker>{idleWorker(150, 0, false), idleWorker(200, 0, false)} << 1;
        QTest::newRow("first run: at once while tenures go on")
            << waitingSite(0, 0)
            << QVector<HeldWorker>{runningWorker(100, 100, 10, 0), idleWorker(150, 20, false)} << 1;
        // A site in use keeps its worker while another is idle, even one
        // idle a shorter time.
        QTest::newRow("in use kept while others are idle")
            << waitingSite(0, 0) << QVector<HeldWorker>{idleWorker(60000, 0, true), idleWorker(150, 0, false)} << 1;
        // While tenures go on one of them ends instead.
        QTest::newRow("in use kept while tenures go on")
            << waitingSite(overdue - 1, 0)
            << QVector<HeldWorker>{runningWorker(100, 100, 10, 0), idleWorker(60000, 100, true)} << -1;
        QTest::newRow("in use goes to an overdue site that used less")
            << waitingSite(overdue, 0)
            << QVector<HeldWorker>{runningWorker(100, 100, 10, 0), idleWorker(60000, 100, true)} << 1;
        // Sites that loop never take the worker of a site of short runs.
        QTest::newRow("in use kept from an overdue site that used more")
            << waitingSite(10 * overdue, 5000)
            << QVector<HeldWorker>{runningWorker(100, 100, 10, 6000), idleWorker(60000, 100, true)} << -1;
        // With nothing going, waiting frees nothing.
        QTest::newRow("in use goes when no tenure goes on")
            << waitingSite(0, 5000) << QVector<HeldWorker>{idleWorker(150, 100, true), idleWorker(300, 100, true)}
            << 1;
        // A site that used much takes a new site's idle worker: a stream of
        // them does not hold it off.
        QTest::newRow("not in use goes to a site that used more")
            << waitingSite(0, 10000)
            << QVector<HeldWorker>{runningWorker(100, 100, 10, 0), idleWorker(150, 0, false)} << 1;

        // Tenures that are over: the longest of them goes before the idle
        // worker of a site in use.
        QTest::newRow("tenure not over within a slice")
            << waitingSite(0, 100) << QVector<HeldWorker>{runningWorker(slice - 1, slice, slice, 100)} << -1;
        QTest::newRow("tenure over: the run had its share")
            << waitingSite(0, 100)
            << QVector<HeldWorker>{idleWorker(150, 0, true), runningWorker(slice, slice, slice / 2, 0)} << 1;
        // The idle worker of a site gone costs nobody a run or a worker's
        // start: a site that loops keeps its turn, and its task's next
        // content does not wait again.
        QTest::newRow("site gone before a run that had its share")
            << waitingSite(0, 100)
            << QVector<HeldWorker>{runningWorker(slice, slice, slice / 2, 0), idleWorker(150, 0, false)} << 1;
        QTest::newRow("site gone before a tenure over between runs")
            << waitingSite(overdue, 0) << QVector<HeldWorker>{[] {
                   HeldWorker between = runningWorker(4 * slice, 0, 0, 100);
                   between.running = false;
                   return between;
               }(), idleWorker(150, 0, false)}
            << 1;
        QTest::newRow("tenure over: the longest")
            << waitingSite(0, 100)
            << QVector<HeldWorker>{runningWorker(slice, slice, slice, 200), runningWorker(3 * slice, slice, slice, 200),
                                   runningWorker(2 * slice, slice, slice, 200)}
            << 1;
        // Between runs sent one soon after another.
        QTest::newRow("tenure over between runs")
            << waitingSite(0, 100) << QVector<HeldWorker>{[] {
                   HeldWorker between = runningWorker(slice, 0, 0, 100);
                   between.running = false;
                   return between;
               }()}
            << 0;
        QTest::newRow("between runs of a site that used less: kept")
            << waitingSite(0, 100) << QVector<HeldWorker>{[] {
                   HeldWorker between = runningWorker(10 * slice, 0, 0, 10);
                   between.running = false;
                   return between;
               }()}
            << -1;
        // Under load a run takes longer, not more processor time.
        QTest::newRow("stalled run: kept before its bound")
            << waitingSite(0, 100)
            << QVector<HeldWorker>{runningWorker(slice, TemplateWorkerChoice::StalledRunSlices * slice - 1, 0, 100)}
            << -1;
        QTest::newRow("stalled run: over at its bound")
            << waitingSite(0, 100)
            << QVector<HeldWorker>{runningWorker(slice, TemplateWorkerChoice::StalledRunSlices * slice, 0, 100)}
            << 0;
        QTest::newRow("stalled run of a site that used less: kept")
            << waitingSite(0, 100)
            << QVector<HeldWorker>{runningWorker(slice, 10 * TemplateWorkerChoice::StalledRunSlices * slice, 0, 10)}
            << -1;
    }

    void workerTaken()
    {
        QFETCH(WaitingSite, waiting);
        QFETCH(QVector<HeldWorker>, held);
        QFETCH(int, taken);
        QCOMPARE(TemplateWorkerChoice(slice).workerToTake(waiting, held), taken);
    }
};

QTEST_APPLESS_MAIN(TestTemplateWorkerChoice)
#include "tst_template_worker_choice.moc"
