/*
 * Tests AssistantWorker through what it shows from outside: captured log lines, the
 * updateDefaultPrintDataType signals, recheckDelayMs and its child QTimer. initTestCase points
 * both certificate stores at a temporary folder through environment variables and makes the local
 * identity before the shared worker is built, so the worker's start-up run writes only there.
 * Checks call the slot remotePrinterConfigurationCheck on the worker's own thread with a blocking
 * queued call, and record what it emitted with a QSignalSpy. Cases after processRunsOnceAtStart
 * share that worker and its log. shutdownEndsASlowCertutil builds a second worker with a fake
 * certutil placed first on PATH.
 */
#include "assistant_worker.h"
#include "global.h"
#include "local_identity.h"
#include "log_capture.h"
#include "queued_signal_spy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <climits>
#include <memory>

namespace {

// One hour in milliseconds, the unit recheckDelayMs is compared in.
constexpr int HourMs = 3600000;

// Builds the text the check slot parses: a period in hours and a printers array of already joined
// entries; configuration(24, QString()) gives {"period": 24, "printers": []}.
QString configuration(int period, const QString &printers)
{
    return QStringLiteral("{\"period\": %1, \"printers\": [%2]}").arg(period).arg(printers);
}

// One printers entry; entry("ModelX", 1, 999) gives {"model": "ModelX", "printDataType":
// {"defaultType": 1, "permillage": 999}}.
QString entry(const QString &model, int defaultType, int permillage)
{
    return QStringLiteral("{\"model\": \"%1\", \"printDataType\": {\"defaultType\": %2, \"permillage\": %3}}")
        .arg(model)
        .arg(defaultType)
        .arg(permillage);
}

using Emission = QList<QVariant>;

} // namespace

class TestAssistantWorker : public QObject
{
    Q_OBJECT

private:
    // Shared by every case but shutdownEndsASlowCertutil, which makes its own.
    std::unique_ptr<AssistantWorker> m_worker;
    std::unique_ptr<LogCapture> m_log;
    QTemporaryDir m_stores;
    // Sent with every check. The two USB printers differ only in the third field, and only the one
    // with false is expected to be emitted.
    const RemotePrinterConfiguration::PrinterSnapshot m_printers = {
        {QStringLiteral("Driver A"), QStringLiteral("ModelX"), false},
        {QStringLiteral("Usb 1"), QStringLiteral("USB"), false},
        {QStringLiteral("Peer 1"), QStringLiteral("USB"), true},
        {QStringLiteral("Driver B"), QStringLiteral("ModelY"), false}};

    // Runs the check on the worker's thread and returns what it emitted.
    QList<Emission> check(const QString &text)
    {
        // Made before the call, so nothing the slot emits is missed; the blocking call returns
        // only once the slot has finished on the worker's thread.
        QSignalSpy spy(m_worker.get(), &AssistantWorker::updateDefaultPrintDataType);
        // A blocking queued call deadlocks if the worker lives on the calling thread; the worker
        // must keep its own thread.
        QMetaObject::invokeMethod(m_worker.get(), "remotePrinterConfigurationCheck", Qt::BlockingQueuedConnection,
                                  Q_ARG(QString, text), Q_ARG(RemotePrinterConfiguration::PrinterSnapshot, m_printers));
        return spy;
    }

private slots:
    void initTestCase()
    {
        // Private stores even when run by hand, outside the test runner.
        QVERIFY(m_stores.isValid() && QDir().mkpath(m_stores.filePath(QStringLiteral("roots"))));
        // Set before the identity and the worker exist, so the start-up certificate install
        // reaches only these folders; the NSS folder is left for the code to make.
        qputenv("ZRPRINT_ROOT_STORE", QFile::encodeName(m_stores.filePath(QStringLiteral("roots"))));
        qputenv("ZRPRINT_NSS_DB", QFile::encodeName(m_stores.filePath(QStringLiteral("nssdb"))));
        QCoreApplication::setOrganizationName(QStringLiteral("example.org"));
        // A failure in initTestCase skips every later case.
        QVERIFY(LocalIdentity::ensure());
        // Made before the worker so its start-up lines are caught.
        m_log = std::make_unique<LogCapture>();
        m_worker = std::make_unique<AssistantWorker>();
    }

    void cleanupTestCase()
    {
        // The worker goes first, so lines it logs while shutting down still reach a live capture.
        m_worker.reset();
        m_log.reset();
    }

    void processRunsOnceAtStart()
    {
        // The start-up run is asynchronous; its last line, spelled as logged, shows it ended.
        QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("Finish asist worker.")), 60000);
        const QStringList lines = m_log->lines();
        QCOMPARE(lines.filter(QStringLiteral("Finish asist worker.")).size(), 1);
        // Both private stores took the root, once.
        QCOMPARE(lines.filter(QStringLiteral("Certificate added to store successfully.")).size(), 2);
        QCOMPARE(QDir(m_stores.filePath(QStringLiteral("roots"))).entryList({QStringLiteral("*.crt")}, QDir::Files).size(), 1);
    }

    void rolloutReachesOnlyQualifyingPrinters()
    {
        // ModelX at 999, USB at 1000, and ModelY with no printDataType. Expected: Driver A with
        // type 1 and Usb 1 with type 2; Peer 1 shares the USB model but is not emitted, and Driver
        // B has no data type.
        const QString text = configuration(24, entry(QStringLiteral("ModelX"), 1, 999) + QLatin1Char(',')
                                                   + entry(QStringLiteral("USB"), 2, 1000) + QLatin1Char(',')
                                                   + QStringLiteral("{\"model\": \"ModelY\"}"));
        const QList<Emission> emitted = check(text);
        QCOMPARE(emitted.size(), 2);
        QCOMPARE(emitted.at(0), (Emission{QStringLiteral("Driver A"), QStringLiteral("ModelX"), 1}));
        QCOMPARE(emitted.at(1), (Emission{QStringLiteral("Usb 1"), QStringLiteral("USB"), 2}));
        // Period 24 gives 24 × 3600000 ms.
        QCOMPARE(m_worker->recheckDelayMs(), 24 * HourMs);
    }

    void bucketLimitIsInclusive_data()
    {
        QTest::addColumn<int>("permillage");
        QTest::addColumn<bool>("applies");
        // Rows are built around this machine's own bucket; with a bucket of 500, permillage 500
        // applies and 499 does not.
        const int bucket = Global::machineBucket1000();
        QTest::newRow("equal to the bucket") << bucket << true;
        QTest::newRow("one below the bucket") << bucket - 1 << false;
        QTest::newRow("negative") << -1 << false;
    }
    void bucketLimitIsInclusive()
    {
        QFETCH(int, permillage);
        QFETCH(bool, applies);
        // Only Driver A has model ModelX, so at most one emission.
        const QList<Emission> emitted = check(configuration(24, entry(QStringLiteral("ModelX"), 3, permillage)));
        QCOMPARE(emitted.size(), applies ? 1 : 0);
    }

    void badJsonRechecksInAnHour()
    {
        // Drops earlier lines, so the contains check sees only this case.
        m_log->take();
        // Cut-off JSON that cannot parse.
        const QString text = QStringLiteral("{\"period\": 24, \"printers\": [");
        QVERIFY(check(text).isEmpty());
        QVERIFY(m_log->contains(QStringLiteral("Failed to parse printer version info : ") + text));
        // A parse failure falls back to a one-hour recheck.
        QCOMPARE(m_worker->recheckDelayMs(), HourMs);
    }

    void recheckDelayFollowsThePeriod_data()
    {
        QTest::addColumn<int>("period");
        QTest::addColumn<int>("delayMs");
        // Periods up to 0 give one hour; 1000 hours is 3600000000 ms, beyond a QTimer's int
        // interval, so it is held at INT_MAX.
        QTest::newRow("a day") << 24 << 24 * HourMs;
        QTest::newRow("zero") << 0 << HourMs;
        QTest::newRow("negative") << -5 << HourMs;
        QTest::newRow("beyond a timer's range") << 1000 << INT_MAX;
    }
    void recheckDelayFollowsThePeriod()
    {
        QFETCH(int, period);
        QFETCH(int, delayMs);
        // No printers, so only the delay matters.
        check(configuration(period, QString()));
        QCOMPARE(m_worker->recheckDelayMs(), delayMs);
        QTimer *timer = m_worker->findChild<QTimer *>();
        QVERIFY(timer);
        // The recheck timer must live on the worker's thread, where it is started and fires.
        QCOMPARE(timer->thread(), m_worker->workerThread());
        // The logged hours are qMax(period, 1): 0 and -5 both log "1 hour", 1000 logs "1000 hour".
        QVERIFY(m_log->contains(QStringLiteral("Recheck printer version in %1 hour.").arg(qMax(period, 1))));
    }

    void shutdownEndsASlowCertutil()
    {
        // A certutil that ignores the polite signal and would go on for 25 s
        // at least, then leave a mark that it ended by itself.
        QTemporaryDir tools;
        const QString pidFile = tools.filePath(QStringLiteral("pid"));
        const QString endedFile = tools.filePath(QStringLiteral("ended"));
        QFile script(tools.filePath(QStringLiteral("certutil")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script ignores SIGTERM, writes its pid, loops 250 times at 0.1 s (25 s) and writes
        // the ended file only if it gets that far.
        script.write(QStringLiteral("#!/bin/sh\ntrap '' TERM\necho $$ > '%1'\n"
                                    "i=0; while [ $i -lt 250 ]; do sleep 0.1; i=$((i + 1)); done\n"
                                    "echo > '%2'\n")
                         .arg(pidFile, endedFile)
                         .toUtf8());
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        // Put first on PATH so the new worker's start-up run finds this script as certutil.
        qputenv("PATH", QFile::encodeName(tools.path()) + ':' + path);
        m_log->take();

        auto worker = std::make_unique<AssistantWorker>();
        // A non-empty pid file shows the script is running.
        QTRY_VERIFY_WITH_TIMEOUT(!readFileBytes(pidFile).trimmed().isEmpty(), 60000);
        const QString pid = QString::fromLatin1(readFileBytes(pidFile).trimmed());
        // A /proc entry named by the pid exists while the process does.
        QVERIFY(QFileInfo::exists(QStringLiteral("/proc/") + pid));
        // Destroying the worker is the shut-down under test; it returns well before the script's
        // 25 s.
        worker.reset();
        // Restored before the checks, so a failed check cannot leave PATH changed for later cases.
        qputenv("PATH", path);

        // Ended by the shut-down, which did not wait for it to end.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/") + pid));
        QVERIFY(!QFileInfo::exists(endedFile));
        QVERIFY(m_log->contains(QStringLiteral("was stopped at shut-down.")));
        QVERIFY(m_log->contains(QStringLiteral("the rest of the certificate installation is given up")));
    }

    void recheckAsksForANewDownload()
    {
        // The signal comes from the worker's thread; QTRY_COMPARE spins the event loop while
        // polling the spy.
        QueuedSignalSpy spy(m_worker.get(), &AssistantWorker::tryCheckRemotePrinterConfiguration);
        QTimer *timer = m_worker->findChild<QTimer *>();
        // A QTimer must be started from its own thread, so the start is queued to the timer; 1 ms
        // fires it at once instead of after the real delay.
        QMetaObject::invokeMethod(timer, [timer] { timer->start(1); });
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 60000);
    }
};

// A QCoreApplication is enough; no widgets are used.
QTEST_GUILESS_MAIN(TestAssistantWorker)
#include "tst_assistant_worker.moc"
