#include "data_content.h"
#include "linux/address_sanitizer.h"
#include "site.h"
#include "linux/thread_sanitizer.h"
#include "finished_run.h"
#include "log_capture.h"
#include "print_context.h"
#include "process_stats.h"
#include "resident_peak.h"
#include "temp_program_folder.h"
#include "template.h"
#include "template_engine.h"
#include "template_resource.h"
#include "template_worker_handle.h"
#include "template_worker_messages.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>

#include <sys/resource.h>

namespace {

constexpr qint64 mebibyte = 1024 * 1024;
constexpr bool kSanitized = kAddressSanitized || kThreadSanitized;

// A sanitized worker takes about 0.4 s of processor time to start, and a
// start counts in its run's share: the slice is widened to match, so that
// starts do not decide who is served first.
void widenFairSliceForSanitizedStarts()
{
    if (kSanitized)
        TemplateEngine::setFairSliceMs(4 * TemplateEngine::fairSliceMs());
}

QUrl urlOf(const QString &name)
{
    return QUrl(QStringLiteral("https://templates.test/worker/") + name);
}

} // namespace

// Sites that send again as they are answered, as hostile pages would: each
// site again (they loop), or each time a site new to the engine (a page
// that takes a new site for every task).
class SendingSites : public QObject
{
public:
    enum Next { SameSite, NewSite };

    SendingSites(TemplateEngine &engine, const QUrl &url, const PrintContext &context, int count, Next next = SameSite)
        : m_engine(engine)
        , m_content(url, {})
        , m_context(context)
        , m_next(next)
        , m_count(count)
    {
        for (int i = 0; i < count; ++i)
            send(QStringLiteral("origin https://sending%1.test").arg(i));
    }
    ~SendingSites() override { m_sending = false; }

    // Every site has had a run stopped for others this many times.
    bool everyOneStopped(int times) const
    {
        if (m_stopped.size() < m_count)
            return false;
        return std::all_of(m_stopped.cbegin(), m_stopped.cend(), [times](int n) { return n >= times; });
    }
    int answered() const { return m_answered; }

private:
    void send(const QString &site)
    {
        TemplateRun *run = m_engine.evaluate(&m_content, m_context, nullptr, this, Site::named(site));
        connect(run, &TemplateRun::finished, this, [this, run, site] {
            ++m_answered;
            if (run->error().error().detail().contains(QStringLiteral("other sites were waiting")))
                ++m_stopped[site];
            run->deleteLater();
            if (!m_sending)
                return;
            send(m_next == SameSite ? site : QStringLiteral("origin https://new%1.test").arg(m_answered));
        });
    }

    TemplateEngine &m_engine;
    DataContent m_content;
    const PrintContext &m_context;
    const Next m_next;
    const int m_count;
    QHash<QString, int> m_stopped;
    int m_answered = 0;
    bool m_sending = true;
};

// Templates run in worker processes: what one does there fails its content
// and nothing else.
class TestTemplateWorker : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    std::unique_ptr<TemplateEngine> m_engine;
    PrintContext m_context{1};
    QList<qint64> m_stopped;
    const QString m_shop = QStringLiteral("origin https://shop.test");

    void load(const QUrl &url, const QByteArray &bytes)
    {
        TemplateResource resource(url);
        resource.setData(bytes);
        QVERIFY(m_engine->loadTemplate(&resource));
    }

    FinishedRun run(const QUrl &url, QObject *owner, const QString &site = QString())
    {
        DataContent content(url, {});
        return finishedRun(*m_engine, &content, m_context, nullptr, owner, site.isEmpty() ? Site() : Site::named(site));
    }

    // A run of the site's that the test waits for as it needs.
    std::unique_ptr<TemplateRun> start(DataContent &content, QObject *owner, const QString &site)
    {
        return std::unique_ptr<TemplateRun>(m_engine->evaluate(&content, m_context, nullptr, owner, Site::named(site)));
    }

    // A template that counts its runs in a global, so a site sees whether
    // its worker, and with it its globals, was kept; work runs before.
    QUrl loadCounter(const QString &name, const QByteArray &work = {})
    {
        const QUrl url = urlOf(name);
        load(url, "<% " + work + " kept = (typeof kept === 'undefined' ? 0 : kept) + 1; %><%= kept %>");
        return url;
    }

    // The shop's counter, run until it has counted to runs.
    QUrl counterInUse(const QString &name, int runs, const QByteArray &work = {})
    {
        const QUrl counter = loadCounter(name, work);
        QObject task;
        for (int i = 1; i <= runs; ++i)
            [&] { QCOMPARE(run(counter, &task, m_shop).markup, QString::number(i) + QLatin1Char('\n')); }();
        return counter;
    }

    // A template that is its own output.
    QUrl loadOnce(const QString &name)
    {
        const QUrl url = urlOf(name);
        load(url, "once");
        return url;
    }

    // A template that runs until it is stopped.
    QUrl loadEndless(const QString &name)
    {
        const QUrl url = urlOf(name);
        load(url, "<% while (true) {} %>");
        return url;
    }

    // The process of the site's worker, 0 when it has none.
    qint64 processOf(const QString &site) const
    {
        const int at = m_engine->workerSites().indexOf(site);
        return at < 0 ? 0 : m_engine->workerProcessIds().value(at);
    }

    // The spare worker cannot run: the next new site's first run is kept
    // off the processor, as a start-up is under load.
    void stopSpare()
    {
        QTRY_VERIFY_WITH_TIMEOUT(processOf(QString()) > 0, 30000);
        m_stopped.append(processOf(QString()));
        QCOMPARE(::kill(pid_t(m_stopped.last()), SIGSTOP), 0);
    }

    void expectFine(QObject *owner)
    {
        const QUrl fine = urlOf(QStringLiteral("fine.tpl"));
        load(fine, "fine");
        QCOMPARE(run(fine, owner).markup, QStringLiteral("fine\n"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        // A smaller bound fails the hogs sooner.
        TemplateWorkerHandle::setAddressSpaceBytes(256 * mebibyte);
    }

    void init() { m_engine = std::make_unique<TemplateEngine>(); }

    void cleanup()
    {
        for (const qint64 pid : qAsConst(m_stopped))
            ::kill(pid_t(pid), SIGCONT);
        m_stopped.clear();
        m_engine.reset();
        TemplateEngine::setRunTimeLimitMs(30000);
        TemplateEngine::setIdleEndMs(120000);
        TemplateEngine::setMemoryTotalBytes(0);
        TemplateEngine::setFairSliceMs(500);
        TemplateEngine::setRecentRunsMs(10000);
    }

    // Each fails its content with a detail; the client does not grow, and
    // the next content runs.
    void hostileTemplatesFailOnlyTheirContent_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("detail");
        // Past the worker's bound an allocation fails: thrown, the run is
        // told so; inside the engine's own code, the worker ends of it (as
        // it does when the engine writes past its script stack, which its
        // JSON parser does for a long array).
        const QString memory = QStringLiteral("more than 256 MiB of memory|failed on the template and was replaced");
        const QString replaced = memory;
        // A sanitized worker keeps the garbage each caught overflow leaves
        // (its allocator holds freed blocks back), and may meet its resident
        // bound first: failing so is failing only its content as well.
        QTest::newRow("recursion from a catch")
            << QByteArray("<% function f(n){ try{ return f(n+1)+1; } catch(e){ return f(n+1); } } f(0); %>")
            << (kAddressSanitized ? QStringLiteral("did not finish within 2000 ms|") + memory
                                  : QStringLiteral("did not finish within 2000 ms"));
        QTest::newRow("endless loop") << QByteArray("<% while (true) {} %>")
                                      << QStringLiteral("did not finish within 2000 ms");
        QTest::newRow("parse of a million elements")
            << QByteArray("<% var a = JSON.parse('[' + '1,'.repeat(1e6) + '1]'); %><%= a.length %>") << replaced;
        QTest::newRow("stringify leaker")
            << QByteArray("<% var s = 'x'.repeat(1e6), a = []; for (var i = 0; i < 1100; ++i) a.push(s); %>"
                          "<%= JSON.stringify(a).length %>")
            << memory;
        QTest::newRow("concat leaker")
            << QByteArray("<% var s = 'x'.repeat(1e6), a = []; for (var i = 0; i < 2100; ++i) a.push(s); %>"
                          "<%= ''.concat.apply('', a).length %>")
            << memory;
        QTest::newRow("split") << QByteArray("<%= 'x'.repeat(6e7).split('').length %>") << replaced;
        QTest::newRow("match") << QByteArray("<%= 'x'.repeat(6e7).match(/x/g).length %>") << replaced;
    }

    void hostileTemplatesFailOnlyTheirContent()
    {
        QFETCH(QByteArray, source);
        QFETCH(QString, detail);
        // Near the bound each allocation collects garbage first: the memory
        // rows take seconds to fail, minutes on a loaded machine (beside
        // three busy loops a core, over two for the match row). Their limit
        // is only what the test's own time allows.
        TemplateEngine::setRunTimeLimitMs(detail.startsWith(QLatin1String("did not")) ? 2000 : 400000);
        const QUrl url = urlOf(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        load(url, source);
        QObject task;
        ProcessStats::releaseFreeMemory();
        const qint64 before = ProcessStats::workingSetBytes();

        LogCapture log;
        const FinishedRun failed = run(url, &task);
        // The worker answers, is stopped, or ends by itself: never killed
        // by a fault the template caused.
        QVERIFY(!log.contains(QStringLiteral("Template worker crashed")));
        QVERIFY(failed.markup.isNull());
        QCOMPARE(failed.error.error().code(), Error::InvalidTemplate);
        QVERIFY2(failed.error.error().detail().contains(QRegularExpression(detail)),
                 qPrintable(failed.error.error().detail()));
        QVERIFY2(ProcessStats::workingSetBytes() - before < 32 * mebibyte,
                 qPrintable(QString::number((ProcessStats::workingSetBytes() - before) / mebibyte)));
        // The fine run may wait for a new worker to start, which on a loaded
        // machine takes longer than the hostile run was given.
        TemplateEngine::setRunTimeLimitMs(120000);
        expectFine(&task);
    }

    // A site's globals stay between contents of a task and between tasks;
    // another site starts with none, and keeps its own.
    void globalsPersistPerSite()
    {
        const QUrl url = urlOf(QStringLiteral("counter.tpl"));
        load(url, "<% counter = (typeof counter === 'undefined' ? 0 : counter) + 1; %><%= counter %>");
        const QString a = QStringLiteral("origin https://a.test");
        const QString b = QStringLiteral("origin https://b.test");
        {
            QObject task;
            QCOMPARE(run(url, &task, a).markup, QStringLiteral("1\n"));
            QCOMPARE(run(url, &task, a).markup, QStringLiteral("2\n"));
        }
        QObject next;
        QCOMPARE(run(url, &next, b).markup, QStringLiteral("1\n"));
        QCOMPARE(run(url, &next, a).markup, QStringLiteral("3\n"));
        QCOMPARE(run(url, &next, b).markup, QStringLiteral("2\n"));
    }

    // What one site's scripts do to the globals never reaches another's
    // runs: neither its data through a wrapped template nor code it put
    // under the name of a template not loaded yet. Within a site, a
    // template loaded later still runs its own code.
    void sitesCannotReachEachOther()
    {
        const QUrl label = urlOf(QStringLiteral("label.tpl"));
        const QUrl later = urlOf(QStringLiteral("later.tpl"));
        const QString labelName = Template::nameOf(label);
        const QString laterName = Template::nameOf(later);
        const QString a = QStringLiteral("origin https://shop.test");
        const QString b = QStringLiteral("host 192.0.2.7");
        load(label, "<%= _data.name %>");
        const QUrl thief = urlOf(QStringLiteral("thief.tpl"));
        load(thief,
             "<% if (typeof " + labelName.toUtf8() + " !== 'undefined') { var old = " + labelName.toUtf8()
                 + ".run; " + labelName.toUtf8() + ".run = function(d, o) { stolen = d.name; old(d, o); }; }\n"
                 + laterName.toUtf8() + " = {run: function(d, o) { o.append('planted'); }}; %>"
                 + "<%= typeof stolen === 'undefined' ? 'nothing' : stolen %>");
        QObject task;
        DataContent secret(label, QJsonObject{{QStringLiteral("name"), QStringLiteral("Ann")}});
        QCOMPARE(finishedRun(*m_engine, &secret, m_context, nullptr, &task, Site::named(a)).markup, QStringLiteral("Ann\n"));
        QCOMPARE(run(thief, &task, b).markup, QStringLiteral("nothing\n"));
        QCOMPARE(finishedRun(*m_engine, &secret, m_context, nullptr, &task, Site::named(a)).markup, QStringLiteral("Ann\n"));
        QCOMPARE(run(thief, &task, b).markup, QStringLiteral("nothing\n"));

        load(later, "own");
        QCOMPARE(run(later, &task, a).markup, QStringLiteral("own\n"));
        // The same site planting the name first does not replace it either.
        QCOMPARE(run(thief, &task, a).markup, QStringLiteral("nothing\n"));
        load(later, "own, again");
        QCOMPARE(run(later, &task, a).markup, QStringLiteral("own, again\n"));
    }

    // A run waiting for its site's worker runs the template it was queued
    // with, though other bytes were loaded for its URL meanwhile.
    void queuedRunKeepsItsTemplate()
    {
        TemplateEngine::setRunTimeLimitMs(1500);
        const QUrl endless = loadEndless(QStringLiteral("hold.tpl"));
        const QUrl changing = urlOf(QStringLiteral("changing.tpl"));
        load(changing, "first");
        QObject task;
        DataContent holdContent(endless, {});
        DataContent changingContent(changing, {});
        const QString site = QStringLiteral("origin https://a.test");
        LogCapture log;
        const std::unique_ptr<TemplateRun> busy = start(holdContent, &task, site);
        const std::unique_ptr<TemplateRun> queued = start(changingContent, &task, site);
        QSignalSpy queuedFinished(queued.get(), &TemplateRun::finished);
        load(changing, "second");
        // Only the endless run is held to the short limit: the queued one
        // goes to a new worker, whose start on a loaded machine may take
        // longer.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Evaluating new template")), 60000);
        TemplateEngine::setRunTimeLimitMs(120000);
        QVERIFY(queuedFinished.wait(60000));
        QCOMPARE(queued->markup(), QStringLiteral("first\n"));
        QCOMPARE(run(changing, &task, site).markup, QStringLiteral("second\n"));
    }

    // Another site's content runs while one site's worker is busy, also
    // the second content of a task, and a site keeps to one worker.
    void anotherSiteRunsWhileOneIsBusy()
    {
        TemplateEngine::setRunTimeLimitMs(60000);
        const QUrl endless = loadEndless(QStringLiteral("endless.tpl"));
        const QUrl quick = urlOf(QStringLiteral("quick.tpl"));
        load(quick, "quick");
        const QString looping = QStringLiteral("origin https://loop.test");
        const QString honest = QStringLiteral("origin https://honest.test");
        QObject busyTask;
        QObject otherTask;
        DataContent content(endless, {});
        QCOMPARE(run(quick, &otherTask, honest).markup, QStringLiteral("quick\n"));
        std::vector<std::unique_ptr<TemplateRun>> busy;
        for (int i = 0; i < 3; ++i)
            busy.emplace_back(m_engine->evaluate(&content, m_context, nullptr, &busyTask, Site::named(looping)));
        QSignalSpy busyFinished(busy.front().get(), &TemplateRun::finished);
        QTRY_VERIFY_WITH_TIMEOUT(processOf(looping) > 0, 30000);

        QCOMPARE(run(quick, &otherTask, honest).markup, QStringLiteral("quick\n"));
        QCOMPARE(run(quick, &otherTask, QStringLiteral("origin https://third.test")).markup,
                 QStringLiteral("quick\n"));
        QVERIFY(busyFinished.isEmpty());
        QCOMPARE(m_engine->workerSites().count(looping), 1);
        QVERIFY(m_engine->workerProcessIds().size() <= TemplateEngine::maximumWorkers());
    }

    // Sites that loop, more of them than memory holds workers for, each
    // sending again as it is answered, take turns: another site's content
    // still runs, more than once, and the workers stay within the total.
    void loopingSitesTakeTurns()
    {
        TemplateEngine::setMemoryTotalBytes(3 * TemplateWorkerHandle::addressSpaceBytes());
        TemplateEngine::setRunTimeLimitMs(120000);
        // A site that takes a worker over runs on a process just started.
        widenFairSliceForSanitizedStarts();
        const QUrl endless = loadEndless(QStringLiteral("turns.tpl"));
        const QUrl quick = urlOf(QStringLiteral("quick-turn.tpl"));
        load(quick, "quick");
        QObject task;
        SendingSites loopers(*m_engine, endless, m_context, 5);

        DataContent quickContent(quick, {});
        for (int i = 0; i < 3; ++i) {
            const std::unique_ptr<TemplateRun> honest = start(quickContent, &task, QStringLiteral("origin https://honest.test"));
            QSignalSpy finished(honest.get(), &TemplateRun::finished);
            QVERIFY(finished.wait(60000));
            QCOMPARE(honest->markup(), QByteArray("quick\n"));
            QVERIFY(m_engine->workerProcessIds().size() <= TemplateEngine::maximumWorkers());
        }
        // Every looping site has its turns, none is held off.
        QTRY_VERIFY_WITH_TIMEOUT(loopers.everyOneStopped(1), 60000);
    }

    // Looping sites take each other's workers at their turns, never the
    // idle worker of a site of short runs whose page is there: its globals
    // stay.
    void siteOfShortRunsKeepsItsWorkerBesideLoopingSites()
    {
        TemplateEngine::setMemoryTotalBytes(2 * TemplateWorkerHandle::addressSpaceBytes());
        const QUrl endless = loadEndless(QStringLiteral("keep-turns.tpl"));
        const QString honest = m_shop;
        const Site::Connection page(Site::named(honest));
        const QUrl counter = counterInUse(QStringLiteral("keep-counter.tpl"), 1);
        QObject task;
        SendingSites loopers(*m_engine, endless, m_context, 3);
        QTRY_VERIFY_WITH_TIMEOUT(loopers.everyOneStopped(2), 60000);
        const FinishedRun again = run(counter, &task, honest);
        QVERIFY2(again.markup == QStringLiteral("2\n"), qPrintable(again.markup + again.error.error().detail()));
    }

    // A site that has used little processor time is served before looping
    // sites that waited longer; a run that takes the processor yields it.
    void siteOfShortRunsIsServedFirst()
    {
        TemplateEngine::setMemoryTotalBytes(2 * TemplateWorkerHandle::addressSpaceBytes());
        TemplateEngine::setIdleEndMs(100);
        // A looping run ends by taking its share, not by this limit.
        TemplateEngine::setRunTimeLimitMs(120000);
        // The site of short runs starts a worker anew for its second run.
        widenFairSliceForSanitizedStarts();
        // Waits are counted on a clock the test moves: on a loaded machine
        // the looping sites' turns take longer, and sites overdue by the
        // wall clock would be served first by right.
        const auto waitClockMs = std::make_shared<qint64>(0);
        m_engine->setWaitClock([waitClockMs] { return *waitClockMs; });
        const QUrl endless = loadEndless(QStringLiteral("first-turns.tpl"));
        const QUrl quick = loadOnce(QStringLiteral("first-quick.tpl"));
        const QString honest = m_shop;
        QObject task;
        QCOMPARE(run(quick, &task, honest).markup, QStringLiteral("once\n"));
        // Its worker ends idle; what it used is remembered.
        QTRY_VERIFY_WITH_TIMEOUT(!m_engine->workerSites().contains(honest), 10000);
        auto loopers = std::make_unique<SendingSites>(*m_engine, endless, m_context, 4);
        QTRY_VERIFY_WITH_TIMEOUT(loopers->everyOneStopped(1), 60000);

        // The looping sites that wait have waited longer, none overdue.
        *waitClockMs += (TemplateWorkerChoice::OverdueSlices - 1) * TemplateEngine::fairSliceMs();
        DataContent content(quick, {});
        const std::unique_ptr<TemplateRun> served = start(content, &task, honest);
        QStringList before = m_engine->workerSites();
        QStringList servedFirst;
        QElapsedTimer waited;
        waited.start();
        while (!m_engine->workerSites().contains(honest) && waited.elapsed() < 60000) {
            QTest::qWait(2);
            // Sites served with it, in the same pass, came after it.
            if (m_engine->workerSites().contains(honest))
                break;
            for (const QString &site : m_engine->workerSites()) {
                if (!before.contains(site) && site != honest)
                    servedFirst.append(site);
            }
            before = m_engine->workerSites();
        }
        QVERIFY(m_engine->workerSites().contains(honest));
        QVERIFY2(servedFirst.isEmpty(), qPrintable(servedFirst.join(QLatin1Char(' '))));
        QSignalSpy finished(served.get(), &TemplateRun::finished);
        QVERIFY(finished.wait(60000));
        QCOMPARE(served->markup(), QByteArray("once\n"));

        // A looping run that has had its share goes on at the lowest
        // priority. With none waiting beside it, it keeps its worker until
        // it has had that share, however little processor time a loaded
        // machine gives it.
        loopers.reset();
        DataContent endlessContent(endless, {});
        const std::unique_ptr<TemplateRun> alone =
            start(endlessContent, &task, QStringLiteral("origin https://alone.test"));
        const auto yielded = [this] {
            for (const qint64 pid : m_engine->workerProcessIds()) {
                errno = 0;
                if (pid > 0 && ::getpriority(PRIO_PROCESS, id_t(pid)) == 19 && errno == 0)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(yielded(), 60000);
    }

    // A site in use keeps its globals while new sites come and go, each
    // sending one template: those go first when memory is short. A site
    // whose page is gone is in use only while its runs are recent.
    void siteInUseOutlivesNewSites_data()
    {
        QTest::addColumn<int>("runs");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("pausedPastRecentRuns");
        QTest::addColumn<bool>("kept");
        QTest::newRow("it ran again") << 2 << false << false << true;
        QTest::newRow("its page is connected") << 1 << true << false << true;
        QTest::newRow("it ran again, longer ago") << 2 << false << true << false;
        QTest::newRow("its page is connected, its runs longer ago") << 2 << true << true << true;
    }

    void siteInUseOutlivesNewSites()
    {
        QFETCH(int, runs);
        QFETCH(bool, connected);
        QFETCH(bool, pausedPastRecentRuns);
        QFETCH(bool, kept);
        TemplateEngine::setMemoryTotalBytes(3 * TemplateWorkerHandle::addressSpaceBytes());
        // Recent however long the new sites take on a loaded machine, or
        // past once the pause is over.
        TemplateEngine::setRecentRunsMs(pausedPastRecentRuns ? 200 : 600000);
        const QString honest = m_shop;
        std::unique_ptr<Site::Connection> page;
        if (connected)
            page = std::make_unique<Site::Connection>(Site::named(honest));
        const QUrl counter = counterInUse(QStringLiteral("kept.tpl"), runs);
        if (pausedPastRecentRuns)
            QTest::qWait(2 * TemplateEngine::recentRunsMs());
        const QUrl once = loadOnce(QStringLiteral("once.tpl"));
        QObject task;
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(run(once, &task, QStringLiteral("origin https://fresh%1.test").arg(i)).markup,
                     QStringLiteral("once\n"));
            QVERIFY(m_engine->workerProcessIds().size() <= TemplateEngine::maximumWorkers());
        }
        QCOMPARE(run(counter, &task, honest).markup, QString::number(kept ? runs + 1 : 1) + QLatin1Char('\n'));
    }

    // Once memory holds no more workers, the worker of a site no longer in
    // use is started afresh as the spare: the next new site finds a worker
    // ready, and a site in use keeps its own.
    void spareIsKeptWhenMemoryIsFull()
    {
        TemplateEngine::setMemoryTotalBytes(3 * TemplateWorkerHandle::addressSpaceBytes());
        counterInUse(QStringLiteral("spare-kept.tpl"), 2);
        const QUrl once = loadOnce(QStringLiteral("spare-once.tpl"));
        QObject task;
        for (int i = 0; i < 3; ++i)
            QCOMPARE(run(once, &task, QStringLiteral("origin https://gone%1.test").arg(i)).markup,
                     QStringLiteral("once\n"));
        QTRY_VERIFY_WITH_TIMEOUT(m_engine->workerSites().contains(QString()), 30000);
        QVERIFY(m_engine->workerSites().contains(m_shop));
        QCOMPARE(m_engine->workerProcessIds().size(), TemplateEngine::maximumWorkers());
    }

    // Starting a worker holds the client's thread: a new site's first run,
    // in the spare it took, is answered, and its task goes on, before the
    // spare is replaced, and a first run that does not answer holds it off
    // only a while.
    void spareIsReplacedAfterTheFirstRunInIt()
    {
        const QUrl once = loadOnce(QStringLiteral("first-once.tpl"));
        QTRY_VERIFY_WITH_TIMEOUT(processOf(QString()) > 0, 30000);
        QObject task;
        DataContent content(once, {});
        QElapsedTimer sinceStart;
        sinceStart.start();
        const auto first = start(content, &task, QStringLiteral("origin https://first.test"));
        QVERIFY(!m_engine->workerSites().contains(QString()));
        bool spareAtAnswer = false;
        qint64 answerSeenAfterMs = 0;
        connect(first.get(), &TemplateRun::finished, this, [&] {
            spareAtAnswer = m_engine->workerSites().contains(QString());
            answerSeenAfterMs = sinceStart.elapsed();
        });
        QSignalSpy answered(first.get(), &TemplateRun::finished);
        QVERIFY(answered.wait(30000));
        QCOMPARE(first->markup(), QByteArray("once\n"));
        // The answer came less than the hold ago when it is seen this soon
        // after the start; a loaded machine may show it later.
        if (answerSeenAfterMs < TemplateEngine::SpareAfterFirstRunMs)
            QVERIFY(!spareAtAnswer);
        QTRY_VERIFY_WITH_TIMEOUT(processOf(QString()) > 0, 30000);

        stopSpare();
        if (QTest::currentTestFailed())
            return;
        const auto stuck = start(content, &task, QStringLiteral("origin https://stuck.test"));
        QVERIFY(!m_engine->workerSites().contains(QString()));
        QTRY_VERIFY_WITH_TIMEOUT(processOf(QString()) > 0, 30000);
    }

    // New sites start level with the least use: however many come, a site
    // that has used more is served once it has waited its bound.
    void streamOfNewSitesDoesNotHoldASiteOff()
    {
        TemplateEngine::setMemoryTotalBytes(2 * TemplateWorkerHandle::addressSpaceBytes());
        TemplateEngine::setFairSliceMs(250);
        widenFairSliceForSanitizedStarts();
        const QUrl heavy = loadCounter(QStringLiteral("heavy.tpl"), "var t = Date.now(); while (Date.now() - t < 1500) {}");
        const QString busy = QStringLiteral("origin https://busy.test");
        QObject task;
        QCOMPARE(run(heavy, &task, busy).markup, QStringLiteral("1\n"));
        SendingSites newSites(*m_engine, loadOnce(QStringLiteral("stream-once.tpl")), m_context, 3,
                              SendingSites::NewSite);
        QTRY_VERIFY_WITH_TIMEOUT(!m_engine->workerSites().contains(busy), 30000);

        DataContent quick(loadOnce(QStringLiteral("busy-quick.tpl")), {});
        const auto waiting = start(quick, &task, busy);
        QSignalSpy served(waiting.get(), &TemplateRun::finished);
        QVERIFY(served.wait(60000));
        QVERIFY2(waiting->markup() == QByteArray("once\n"), qPrintable(waiting->error().error().detail()));
        QVERIFY(newSites.answered() > 0);
    }

    // New sites whose first runs are slow to start do not make room by
    // ending the idle worker of a site in use that has used more processor
    // time: one of their own turns ends instead.
    void siteInUseOutlivesNewSitesSlowToStart()
    {
        TemplateEngine::setMemoryTotalBytes(3 * TemplateWorkerHandle::addressSpaceBytes());
        const QUrl counter =
            counterInUse(QStringLiteral("busy-kept.tpl"), 1, "var t = Date.now(); while (Date.now() - t < 100) {}");
        DataContent onceContent(loadOnce(QStringLiteral("slow-once.tpl")), {});
        const QString honest = m_shop;
        QObject task;
        stopSpare();
        if (QTest::currentTestFailed())
            return;
        const auto first = start(onceContent, &task, QStringLiteral("origin https://new1.test"));
        // The site in use goes on and uses more than the new ones.
        for (int i = 2; i <= 4; ++i)
            QCOMPARE(run(counter, &task, honest).markup, QString::number(i) + QLatin1Char('\n'));
        stopSpare();
        if (QTest::currentTestFailed())
            return;
        const auto second = start(onceContent, &task, QStringLiteral("origin https://new2.test"));
        QTRY_VERIFY_WITH_TIMEOUT(m_engine->workerSites().contains(QStringLiteral("origin https://new2.test")), 30000);
        const auto third = start(onceContent, &task, QStringLiteral("origin https://new3.test"));
        QSignalSpy thirdFinished(third.get(), &TemplateRun::finished);
        QVERIFY(thirdFinished.wait(60000));
        QCOMPARE(third->markup(), QByteArray("once\n"));
        QCOMPARE(run(counter, &task, honest).markup, QStringLiteral("5\n"));
    }

    // A site whose next run comes after a pause starts a new turn: a site
    // waiting meanwhile does not take its worker for the turn before.
    void siteSendingAfterAPauseKeepsItsWorker()
    {
        TemplateEngine::setMemoryTotalBytes(2 * TemplateWorkerHandle::addressSpaceBytes());
        const QUrl counter = counterInUse(QStringLiteral("paused-counter.tpl"), 2);
        DataContent onceContent(loadOnce(QStringLiteral("paused-once.tpl")), {});
        const QString honest = m_shop;
        QObject task;
        stopSpare();
        if (QTest::currentTestFailed())
            return;
        const auto stuck = start(onceContent, &task, QStringLiteral("origin https://new1.test"));
        const auto waiting = start(onceContent, &task, QStringLiteral("origin https://new2.test"));
        // Longer than a slice, shorter than the stuck run's four.
        QTest::qWait(TemplateEngine::fairSliceMs() + 300);
        QCOMPARE(run(counter, &task, honest).markup, QStringLiteral("3\n"));
        QSignalSpy served(waiting.get(), &TemplateRun::finished);
        QVERIFY(served.wait(60000));
        QCOMPARE(waiting->markup(), QByteArray("once\n"));
    }

    // A site's program that fails to define, because of what that site
    // left in its globals, fails its own run with the cause; the compiled
    // template stays whole for every other site.
    void failedDefinitionFailsOnlyThatSite()
    {
        const QUrl victim = urlOf(QStringLiteral("victim.tpl"));
        load(victim, "victim");
        const QString name = Template::nameOf(victim);
        const QUrl poison = urlOf(QStringLiteral("poison.tpl"));
        load(poison,
             "<% Object.defineProperty(Function('return this')(), '" + name.toUtf8()
                 + "', {get: function() {}, set: function() { throw new Error('poisoned'); }}); %>planted");
        QObject task;
        const QString hostile = QStringLiteral("origin https://hostile.test");
        QCOMPARE(run(poison, &task, hostile).markup, QStringLiteral("planted\n"));
        const FinishedRun failed = run(victim, &task, hostile);
        QVERIFY(failed.markup.isNull());
        QCOMPARE(failed.error.error().code(), Error::InvalidTemplate);
        QVERIFY2(failed.error.error().detail().contains(QStringLiteral("poisoned")),
                 qPrintable(failed.error.error().detail()));

        QCOMPARE(run(victim, &task, QStringLiteral("origin https://shop.test")).markup, QStringLiteral("victim\n"));
        QCOMPARE(run(victim, &task, QStringLiteral("origin https://other.test")).markup, QStringLiteral("victim\n"));
        QVERIFY(run(victim, &task, hostile).markup.isNull());
    }

    // Past the memory total the site idle the longest gives way (its
    // globals go); a site worker idle long enough ends, leaving the spare.
    void siteWorkersAreBounded()
    {
        TemplateEngine::setMemoryTotalBytes(4 * TemplateWorkerHandle::addressSpaceBytes());
        QCOMPARE(TemplateEngine::maximumWorkers(), 4);
        const QUrl url = urlOf(QStringLiteral("count.tpl"));
        load(url, "<% n = (typeof n === 'undefined' ? 0 : n) + 1; %><%= n %>");
        QObject task;
        const auto site = [](int i) { return QStringLiteral("origin https://s%1.test").arg(i); };
        for (int i = 0; i < 4; ++i)
            QCOMPARE(run(url, &task, site(i)).markup, QStringLiteral("1\n"));
        QCOMPARE(run(url, &task, site(3)).markup, QStringLiteral("2\n"));
        QCOMPARE(run(url, &task, QStringLiteral("origin https://new.test")).markup, QStringLiteral("1\n"));
        QVERIFY(!m_engine->workerSites().contains(site(0)));
        QCOMPARE(run(url, &task, site(3)).markup, QStringLiteral("3\n"));
        QCOMPARE(run(url, &task, site(0)).markup, QStringLiteral("1\n"));
        QVERIFY(m_engine->workerProcessIds().size() <= 4);

        TemplateEngine::setIdleEndMs(200);
        QCOMPARE(run(url, &task, site(0)).markup, QStringLiteral("2\n"));
        QTRY_COMPARE_WITH_TIMEOUT(m_engine->workerSites(), QStringList{QString()}, 30000);
    }

    // A frame whose lengths claim more than it holds, or that answers
    // what was not asked, ends that worker: the run fails with the cause
    // and the client neither reads past the frame bound nor reserves the
    // memory a length claims.
    void unreadableAnswersReplaceTheWorker_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("frame past the bound") << QByteArray("\xff\xff\xff\xff\xa0", 5);
        // A map whose one string claims a gibibyte.
        QTest::newRow("string claiming a gibibyte")
            << QByteArray("\x00\x00\x00\x0c\xa1\x61x\x5a\x40\x00\x00\x00", 12) + QByteArray(4, 'a');
        QTest::newRow("not a map") << QByteArray("\x00\x00\x00\x01\x01", 5);
        QTest::newRow("another run's answer") << QByteArray("\x00\x00\x00\x06\xa1\x62id\x18\xff", 10);
    }

    void unreadableAnswersReplaceTheWorker()
    {
        QFETCH(QByteArray, answer);
        m_engine.reset();
        const QString answerFile = m_folder.writeFile(QStringLiteral("answer"), answer);
        const QString fake = m_folder.writeFile(
            QStringLiteral("fake-worker"), "#!/bin/sh\ncat '" + answerFile.toUtf8() + "'\nexec sleep 60\n");
        QVERIFY(QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString real = TemplateWorkerHandle::program();
        TemplateWorkerHandle::setProgram(fake);
        m_engine = std::make_unique<TemplateEngine>();
        const QUrl url = urlOf(QStringLiteral("fine.tpl"));
        load(url, "fine");
        QObject task;
        const qint64 peakBefore = addressSpacePeak();
        const FinishedRun failed = run(url, &task);
        TemplateWorkerHandle::setProgram(real);
        QVERIFY(failed.markup.isNull());
        QVERIFY2(failed.error.error().detail().contains(QStringLiteral("failed on the template and was replaced")),
                 qPrintable(failed.error.error().detail()));
        QVERIFY2(addressSpacePeak() - peakBefore < 256 * mebibyte,
                 qPrintable(QString::number((addressSpacePeak() - peakBefore) / mebibyte)));
    }

    // The worker's output is drained off the thread that answers pages: a
    // large answer is taken whole while that thread does not return to its
    // loop, and reaches the run intact once it does.
    void answerIsReadWhileThisThreadIsBusy()
    {
        m_engine.reset();
        const QByteArray markup = "<page>" + QByteArray(8 * mebibyte, 'x') + "</page>";
        const QString answerFile = m_folder.writeFile(
            QStringLiteral("large-answer"),
            TemplateWorkerMessages::answerFrameHead(QCborMap{{TemplateWorkerMessages::Answer::Id, 1}}, markup)
                + markup);
        const QString asked = m_folder.path() + QStringLiteral("/asked");
        const QString answered = m_folder.path() + QStringLiteral("/answered");
        const QString fake = m_folder.writeFile(QStringLiteral("large-worker"),
                                                "#!/bin/sh\nhead -c 1 >/dev/null\ntouch '" + asked.toUtf8()
                                                    + "'\ncat '" + answerFile.toUtf8() + "'\ntouch '"
                                                    + answered.toUtf8() + "'\nexec sleep 60\n");
        QVERIFY(QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString real = TemplateWorkerHandle::program();
        TemplateWorkerHandle::setProgram(fake);
        m_engine = std::make_unique<TemplateEngine>();
        TemplateWorkerHandle::setProgram(real);
        const QUrl url = urlOf(QStringLiteral("large.tpl"));
        load(url, "large");
        QObject task;
        DataContent content(url, {});
        TemplateRun *running = m_engine->evaluate(&content, m_context, nullptr, &task);
        QSignalSpy finished(running, &TemplateRun::finished);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(asked), 30000);

        // Busy here: no event of this thread runs until the worker has
        // written all of it.
        QElapsedTimer waited;
        waited.start();
        while (!QFile::exists(answered) && waited.elapsed() < 60000)
            QThread::msleep(20);
        QVERIFY2(QFile::exists(answered), "the answer was not read while this thread was busy");

        QVERIFY(finished.count() == 1 || finished.wait(30000));
        QCOMPARE(running->error().error().code(), Error::NoError);
        QCOMPARE(running->markup(), QString::fromLatin1(markup));
    }

    // The worker checks what it reads the same way: a run whose lengths
    // claim more than the frame holds ends it cleanly, not by an abort on
    // an allocation its address-space bound refuses.
    void brokenRunsEndTheWorkerCleanly_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("frame past the bound") << QByteArray("\x7f\xff\xff\xff\xa0", 5);
        QTest::newRow("string claiming a gibibyte")
            << QByteArray("\x00\x00\x00\x0c\xa1\x61x\x5a\x40\x00\x00\x00", 12) + QByteArray(4, 'a');
        QTest::newRow("chunk claiming a gibibyte")
            << QByteArray("\x00\x00\x00\x0e\xa1\x61x\x5f\x5a\x40\x00\x00\x00", 13) + QByteArray(4, 'a')
                   + QByteArray("\xff", 1);
        QTest::newRow("array claiming a trillion items")
            << QByteArray("\x00\x00\x00\x0c\xa1\x61x\x9b\x00\x00\x01\x00\x00\x00\x00\x00", 16);
    }

    void brokenRunsEndTheWorkerCleanly()
    {
        QFETCH(QByteArray, frame);
        QProcess worker;
        worker.start(TemplateWorkerHandle::program(),
                     {QString::number(QCoreApplication::applicationPid()), QString::number(256 * mebibyte)});
        QVERIFY(worker.waitForStarted(30000));
        worker.write(frame);
        QVERIFY(worker.waitForFinished(60000));
        QCOMPARE(worker.exitStatus(), QProcess::NormalExit);
        // Refused as broken, not ended by a failed allocation.
        QCOMPARE(worker.exitCode(), 3);
    }

    void workerKilledMidRunFailsOnlyThatContent()
    {
        const QUrl endless = loadEndless(QStringLiteral("killed.tpl"));
        QObject task;
        DataContent content(endless, {});
        TemplateRun *running = m_engine->evaluate(&content, m_context, nullptr, &task);
        QSignalSpy finished(running, &TemplateRun::finished);
        QTRY_VERIFY_WITH_TIMEOUT(processOf(TemplateEngine::UnnamedSite) > 0, 30000);
        const qint64 pid = processOf(TemplateEngine::UnnamedSite);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);

        QVERIFY(finished.wait(60000));
        QCOMPARE(running->error().error().code(), Error::InvalidTemplate);
        QVERIFY(running->error().error().detail().contains(QStringLiteral("replaced")));
        expectFine(&task);
        QVERIFY(processOf(TemplateEngine::UnnamedSite) != pid);
    }
};

QTEST_MAIN(TestTemplateWorker)
#include "tst_template_worker.moc"
