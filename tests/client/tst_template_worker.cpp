#include "data_content.h"
#include "finished_run.h"
#include "print_context.h"
#include "process_stats.h"
#include "temp_program_folder.h"
#include "template.h"
#include "template_engine.h"
#include "template_resource.h"
#include "template_worker.h"

#include <QElapsedTimer>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

constexpr qint64 mebibyte = 1024 * 1024;

QUrl urlOf(const QString &name)
{
    return QUrl(QStringLiteral("https://templates.test/worker/") + name);
}

} // namespace

// Templates run in worker processes: what one does there fails its content
// and nothing else.
class TestTemplateWorker : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    std::unique_ptr<TemplateEngine> m_engine;
    PrintContext m_context{1};

    void load(const QUrl &url, const QByteArray &bytes)
    {
        TemplateResource resource(url);
        resource.setData(bytes);
        QVERIFY(m_engine->loadTemplate(&resource));
    }

    FinishedRun run(const QUrl &url, QObject *owner)
    {
        DataContent content(url, {});
        return finishedRun(*m_engine, &content, m_context, nullptr, owner);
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
        TemplateWorker::setAddressSpaceBytes(256 * mebibyte);
    }

    void init() { m_engine = std::make_unique<TemplateEngine>(); }

    void cleanup()
    {
        m_engine.reset();
        TemplateEngine::setRunTimeLimitMs(30000);
    }

    // Each fails its content with a detail; the client does not grow, and
    // the next content runs.
    void hostileTemplatesFailOnlyTheirContent_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("detail");
        // Past the worker's bound an allocation fails: thrown, the run is
        // told so; inside the engine's own code, the worker dies of it.
        const QString memory = QStringLiteral("more than 256 MiB of memory|failed on the template and was replaced");
        const QString replaced = memory;
        QTest::newRow("recursion from a catch")
            << QByteArray("<% function f(n){ try{ return f(n+1)+1; } catch(e){ return f(n+1); } } f(0); %>")
            << QStringLiteral("did not finish within 2000 ms");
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
        // rows take seconds to fail.
        TemplateEngine::setRunTimeLimitMs(detail.startsWith(QLatin1String("did not")) ? 2000 : 20000);
        const QUrl url = urlOf(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        load(url, source);
        QObject task;
        ProcessStats::releaseFreeMemory();
        const qint64 before = ProcessStats::workingSetBytes();

        const FinishedRun failed = run(url, &task);
        QVERIFY(failed.markup.isNull());
        QCOMPARE(failed.error.error().code(), Error::InvalidTemplate);
        QVERIFY2(failed.error.error().detail().contains(QRegularExpression(detail)),
                 qPrintable(failed.error.error().detail()));
        QVERIFY2(ProcessStats::workingSetBytes() - before < 32 * mebibyte,
                 qPrintable(QString::number((ProcessStats::workingSetBytes() - before) / mebibyte)));
        expectFine(&task);
    }

    // Within one worker: between contents of a task and between tasks.
    void globalsPersist()
    {
        const QUrl url = urlOf(QStringLiteral("counter.tpl"));
        load(url, "<% counter = (typeof counter === 'undefined' ? 0 : counter) + 1; %><%= counter %>");
        {
            QObject task;
            QCOMPARE(run(url, &task).markup, QStringLiteral("1\n"));
            QCOMPARE(run(url, &task).markup, QStringLiteral("2\n"));
        }
        QObject next;
        QCOMPARE(run(url, &next).markup, QStringLiteral("3\n"));
    }

    // Another printer's content runs in a second worker while the first is busy.
    void anotherTaskRunsWhileOneIsBusy()
    {
        TemplateEngine::setRunTimeLimitMs(5000);
        const QUrl endless = urlOf(QStringLiteral("endless.tpl"));
        const QUrl quick = urlOf(QStringLiteral("quick.tpl"));
        load(endless, "<% while (true) {} %>");
        load(quick, "quick");
        QObject busyTask;
        QObject otherTask;
        DataContent content(endless, {});
        TemplateRun *busy = m_engine->evaluate(&content, m_context, nullptr, &busyTask);
        QSignalSpy busyFinished(busy, &TemplateRun::finished);
        QTest::qWait(200);

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(run(quick, &otherTask).markup, QStringLiteral("quick\n"));
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(busyFinished.isEmpty());
        QCOMPARE(m_engine->workerProcessIds().size(), TemplateEngine::MaximumWorkers);
        QVERIFY(busyFinished.wait(10000));
        QVERIFY(busy->error().error().detail().contains(QStringLiteral("did not finish")));
    }

    void workerKilledMidRunFailsOnlyThatContent()
    {
        const QUrl endless = urlOf(QStringLiteral("killed.tpl"));
        load(endless, "<% while (true) {} %>");
        QObject task;
        DataContent content(endless, {});
        TemplateRun *running = m_engine->evaluate(&content, m_context, nullptr, &task);
        QSignalSpy finished(running, &TemplateRun::finished);
        QTest::qWait(300);
        const qint64 pid = m_engine->workerProcessIds().first();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);

        QVERIFY(finished.wait(5000));
        QCOMPARE(running->error().error().code(), Error::InvalidTemplate);
        QVERIFY(running->error().error().detail().contains(QStringLiteral("replaced")));
        expectFine(&task);
        QVERIFY(m_engine->workerProcessIds().first() != pid);
    }
};

QTEST_MAIN(TestTemplateWorker)
#include "tst_template_worker.moc"
