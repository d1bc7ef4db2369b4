// The watchdog that stops template code past its time, on its own engine.

#include "script_watchdog.h"

#include <QJSEngine>
#include <QtTest>

class TestScriptWatchdog : public QObject
{
    Q_OBJECT

private slots:
    // A short limit after a long one stops its run at the short one, though
    // the watchdog was waiting for the long one.
    void shortLimitAfterLongOne()
    {
        QJSEngine engine;
        ScriptWatchdog watchdog(&engine);
        watchdog.arm(3600 * 1000);
        QCOMPARE(engine.evaluate(QStringLiteral("1 + 1")).toInt(), 2);
        QVERIFY(!watchdog.disarm());
        // Time for the watchdog to settle on the long deadline.
        QTest::qSleep(100);

        watchdog.arm(50);
        const QJSValue result =
            engine.evaluate(QStringLiteral("var end = Date.now() + 20000; while (Date.now() < end) {} 'ran out'"));
        QVERIFY(watchdog.disarm());
        QVERIFY(result.isError());
        engine.setInterrupted(false);
    }

    // A run disarmed in time is not stopped later by its old deadline.
    void disarmedRunIsLeftAlone()
    {
        QJSEngine engine;
        ScriptWatchdog watchdog(&engine);
        // Long enough for a first run on a loaded machine, sanitized.
        watchdog.arm(500);
        QCOMPARE(engine.evaluate(QStringLiteral("2 + 2")).toInt(), 4);
        QVERIFY(!watchdog.disarm());
        QTest::qSleep(1000);
        QVERIFY(!engine.isInterrupted());
        const QJSValue result =
            engine.evaluate(QStringLiteral("var end = Date.now() + 100; while (Date.now() < end) {} 'done'"));
        QCOMPARE(result.toString(), QStringLiteral("done"));
    }
};

QTEST_GUILESS_MAIN(TestScriptWatchdog)
#include "tst_script_watchdog.moc"
