/*
 * Tests RemotePrinterConfiguration through its public accessors. parse reads JSON text holding a
 * period and a list of per-model entries, printerConfig finds an entry by exact model name, and
 * rollout chooses, for a machine's bucket, which printers in a snapshot get a data type update.
 * Each test parses into a fresh configuration. Malformed text must fail, log a line, and leave the
 * earlier state in place.
 */
#include "log_capture.h"
#include "remote_printer_configuration.h"

#include <QtTest>

class TestRemotePrinterConfiguration : public QObject
{
    Q_OBJECT

private slots:
    // The rows cover these cases: a later entry for the same model wins, non-integer numbers and
    // strings read as 0, and model names are case-sensitive. A non-object root yields nothing, and
    // an element that is not an object is kept under an empty model name with no data type.
    void parsesModelsAndPeriod_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("period");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("hasType");
        QTest::addColumn<int>("defaultType");
        QTest::addColumn<int>("permillage");
        QTest::newRow("usb everywhere")
            << QString::fromUtf8(R"({"period": 24, "printers": [{"model": "USB", "printDataType": {"defaultType": 2, "permillage": 1000}}]})")
            << 24 << QString::fromUtf8("USB") << true << true << 2 << 1000;
        QTest::newRow("no print data type") << QString::fromUtf8(R"({"period": 5, "printers": [{"model": "M"}]})") << 5 << QString::fromUtf8("M") << true
                                            << false << 0 << 0;
        QTest::newRow("later element wins")
            << QString::fromUtf8(R"({"printers": [{"model": "X", "printDataType": {"defaultType": 1, "permillage": 10}},
                                {"model": "X", "printDataType": {"defaultType": 3, "permillage": 20}}]})")
            << 0 << QString::fromUtf8("X") << true << true << 3 << 20;
        QTest::newRow("fractions and strings read as 0")
            << QString::fromUtf8(R"({"period": 1.5, "printers": [{"model": "X", "printDataType": {"defaultType": "2", "permillage": 2.5}}]})")
            << 0 << QString::fromUtf8("X") << true << true << 0 << 0;
        QTest::newRow("model is case-sensitive")
            << QString::fromUtf8(R"({"printers": [{"model": "usb", "printDataType": {}}]})") << 0 << QString::fromUtf8("USB") << false << false << 0 << 0;
        QTest::newRow("root not an object") << QString::fromUtf8("[1, 2]") << 0 << QString::fromUtf8("") << false << false << 0 << 0;
        QTest::newRow("element without model") << QString::fromUtf8(R"({"printers": [3]})") << 0 << QString::fromUtf8("") << true << false << 0 << 0;
    }
    void parsesModelsAndPeriod()
    {
        QFETCH(QString, text);
        QFETCH(int, period);
        QFETCH(QString, model);
        QFETCH(bool, found);
        QFETCH(bool, hasType);
        QFETCH(int, defaultType);
        QFETCH(int, permillage);
        RemotePrinterConfiguration configuration;
        // Every row is valid JSON, so parse succeeds even when the content is ignored, as with
        // "[1, 2]".
        QVERIFY(configuration.parse(text));
        QCOMPARE(configuration.period(), period);
        const RemotePrinterConfiguration::ModelEntry *entry = configuration.printerConfig(model);
        QCOMPARE(entry != nullptr, found);
        if (!entry)
            return;
        QCOMPARE(entry->hasPrintDataType, hasType);
        QCOMPARE(entry->defaultType, defaultType);
        QCOMPARE(entry->permillage, permillage);
    }

    void malformedTextChangesNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("truncated") << QString::fromUtf8(R"({"period": 3, "printers": [{"model": "X")");
    }
    void malformedTextChangesNothing()
    {
        QFETCH(QString, text);
        RemotePrinterConfiguration configuration;
        // A first successful parse sets a known state (period 7, model A) that the failing parse
        // must keep.
        QVERIFY(configuration.parse(R"({"period": 7, "printers": [{"model": "A"}]})"));
        LogCapture log;
        // Empty and truncated text both fail and log "Failed to parse :", while period and entries
        // stay as they were.
        QVERIFY(!configuration.parse(text));
        QVERIFY(log.contains(QStringLiteral("Failed to parse :")));
        QCOMPARE(configuration.period(), 7);
        QVERIFY(configuration.printerConfig(QStringLiteral("A")));
    }

    // Who takes part, as "name model=type" in snapshot order, for a machine's bucket.
    void rolloutFollowsBucketAndKind_data()
    {
        // A printer is included when the bucket is at most its permillage: 499 is in for ModelX
        // but 500 is out. 0 meets 0, -1 is never met, and 1000 covers bucket 999.
        QTest::addColumn<int>("bucket");
        QTest::addColumn<QStringList>("updated");
        const QString driver = QStringLiteral("Driver A ModelX=1");
        const QString usb1 = QStringLiteral("Usb 1 USB=2");
        const QString usb2 = QStringLiteral("Usb 2 USB=2");
        QTest::newRow("bucket equal to the permillage") << 499 << QStringList{driver, usb1, usb2};
        QTest::newRow("one above") << 500 << QStringList{usb1, usb2};
        QTest::newRow("bucket 0 meets permillage 0")
            << 0 << QStringList{driver, usb1, QStringLiteral("Zero ModelZ=3"), usb2};
        QTest::newRow("last bucket") << 999 << QStringList{usb1, usb2};
    }
    void rolloutFollowsBucketAndKind()
    {
        QFETCH(int, bucket);
        QFETCH(QStringList, updated);
        RemotePrinterConfiguration configuration;
        QVERIFY(configuration.parse(R"({"printers": [
            {"model": "ModelX", "printDataType": {"defaultType": 1, "permillage": 499}},
            {"model": "USB", "printDataType": {"defaultType": 2, "permillage": 1000}},
            {"model": "ModelZ", "printDataType": {"defaultType": 3, "permillage": 0}},
            {"model": "Never", "printDataType": {"defaultType": 3, "permillage": -1}},
            {"model": "Plain"}]})"));
        // Entries marked true are LAN peer printers and are left out in every row. So are the
        // model without a data type and the unlisted model.
        const RemotePrinterConfiguration::PrinterSnapshot printers = {
            {QStringLiteral("Driver A"), QStringLiteral("ModelX"), false},
            {QStringLiteral("Peer A"), QStringLiteral("ModelX"), true},
            {QStringLiteral("Usb 1"), QStringLiteral("USB"), false},
            {QStringLiteral("Zero"), QStringLiteral("ModelZ"), false},
            {QStringLiteral("Peer USB"), QStringLiteral("USB"), true},
            {QStringLiteral("Never"), QStringLiteral("Never"), false},
            {QStringLiteral("Plain"), QStringLiteral("Plain"), false},
            {QStringLiteral("Other"), QStringLiteral("Unlisted"), false},
            {QStringLiteral("Usb 2"), QStringLiteral("USB"), false},
        };
        QStringList actual;
        for (const RemotePrinterConfiguration::Update &update : configuration.rollout(printers, bucket))
            actual << QStringLiteral("%1 %2=%3").arg(update.printerName, update.makeAndModel).arg(update.type);
        QCOMPARE(actual, updated);
    }
};

QTEST_GUILESS_MAIN(TestRemotePrinterConfiguration)
#include "tst_remote_printer_configuration.moc"
