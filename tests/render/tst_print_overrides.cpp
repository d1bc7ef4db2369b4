/*
 * Tests how PrintOverrides merges a request's printing config with a printer's settings. Each key
 * present in the JSON wins, absent keys fall back to the printer, and the printer itself keeps its
 * own values. The second test shows that fallback values are read from the printer whenever asked,
 * not copied when the config is loaded.
 */
#include "print_overrides.h"
#include "printer/printer.h"
#include "temp_program_folder.h"

#include <QJsonDocument>
#include <QtTest>

class TestPrintOverrides : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;

private slots:
    void requestValuesWinOverThePrinters_data()
    {
        QTest::addColumn<QByteArray>("printingConfig");
        QTest::addColumn<bool>("autoOrientation");
        QTest::addColumn<bool>("autoPageSize");
        QTest::addColumn<int>("rotate");
        // The printer says: autoOrientation true, autoPageSize true, rotate 1.
        QTest::newRow("absent") << QByteArray("{}") << true << true << 1;
        QTest::newRow("present") << QByteArray(R"({"autoOrientation": false, "autoPageSize": false, "rotate": 2})")
                                 << false << false << 2;
        QTest::newRow("only rotate") << QByteArray(R"({"rotate": 0})") << true << true << 0;
        // Present keys override even with the wrong JSON type, taking QJsonValue's mismatch
        // result: false for the flags and 0 for rotate.
        QTest::newRow("wrong types") << QByteArray(R"({"autoOrientation": 1, "autoPageSize": "true", "rotate": "2"})")
                                     << false << false << 0;
        // Null also counts as present, so autoPageSize turns false while autoOrientation falls
        // back to the printer's true.
        QTest::newRow("null") << QByteArray(R"({"autoPageSize": null})") << true << false << 1;
    }

    void requestValuesWinOverThePrinters()
    {
        QFETCH(QByteArray, printingConfig);
        Printer printer(QStringLiteral("Overridden"));
        printer.setAutoOrientation(true);
        printer.setAutoPageSize(true);
        printer.setRotate(1);

        PrintOverrides overrides;
        overrides.load(QJsonDocument::fromJson(printingConfig).object(), &printer);
        QTEST(overrides.autoOrientation(), "autoOrientation");
        QTEST(overrides.autoPageSize(), "autoPageSize");
        QTEST(overrides.rotate(), "rotate");
        // The printer's own settings stay as they were.
        QVERIFY(printer.autoOrientation() && printer.autoPageSize());
        QCOMPARE(printer.rotate(), 1);
    }

    void printerSettingsAreReadWhenAsked()
    {
        Printer printer(QStringLiteral("Live"));
        PrintOverrides overrides;
        overrides.load(QJsonObject(), &printer);
        QCOMPARE(overrides.autoOrientation(), true);
        // A new Printer starts with autoOrientation true and autoPageSize false; the changes below
        // show through without another load.
        QCOMPARE(overrides.autoPageSize(), false);
        printer.setAutoOrientation(false);
        printer.setAutoPageSize(true);
        QCOMPARE(overrides.autoOrientation(), false);
        QCOMPARE(overrides.autoPageSize(), true);
    }
};

QTEST_GUILESS_MAIN(TestPrintOverrides)
#include "tst_print_overrides.moc"
