/*
 * These are Qt Test cases that check how per-printer settings are read from and written to an
 * INI-backed SettingsStore through PrintingConfig and NoDriverPrinterConfig. Each case opens a
 * store on a file inside a TempProgramFolder, binds a config object to one group, drives it, and
 * then compares either getter results or the raw keys in the file. They cover getter defaults for
 * an empty group, in-memory defaults that stored keys override, how printDataType maps its values,
 * the key names setters write, group-name encoding across a rename, and the driverless printer
 * lists held by the Configuration singleton.
 */
#include "configuration.h"
#include "no_driver_printer_config.h"
#include "printing_config.h"
#include "temp_program_folder.h"

#include <QtTest>

using PrinterList = QList<NoDriverPrinterConfig::PrinterConfig>;

// QtTest runs each private slot as a test, and a slot ending in _data supplies rows to the slot of
// the same name.
class TestPrinterSettings : public QObject
{
    Q_OBJECT

private slots:
    void defaultsOfAnEmptyGroup()
    {
        // Each case builds its store on a new file in its own temporary folder, so keys from one
        // case never reach another.
        TempProgramFolder folder;
        SettingsStore settings(folder.filePath("p.ini"));
        const PrintingConfig printer("Label", &settings);
        QCOMPARE(printer.resolution(), 203);
        QCOMPARE(printer.printerType(), QStringLiteral("other"));
        QCOMPARE(printer.printDataType(), 0);
        QCOMPARE(printer.pageScale(), 1.0);
        QCOMPARE(printer.autoOrientation(), true);
        QCOMPARE(printer.offset(), QPointF(0, 0));
        QCOMPARE(printer.autoPageSize(), false);
        QCOMPARE(printer.fontEmbedding(), true);
        QCOMPARE(printer.forceNoPageMargins(), false);
        QCOMPARE(printer.needTopLogo(), false);
        QCOMPARE(printer.needBottomLogo(), false);
        QCOMPARE(printer.orientation(), 0);
        QCOMPARE(printer.duplexMode(), 0);
        QCOMPARE(printer.rotate(), 0);
        QCOMPARE(printer.printDensity(), QString());
        QCOMPARE(printer.printSpeed(), QString());
    }

    void inMemoryDefaultsGiveWayToStoredValues()
    {
        TempProgramFolder folder;
        const QString path = folder.filePath("p.ini");
        SettingsStore settings(path);
        PrintingConfig printer("Label", &settings);
        // The setDefault calls only change what the getters return while the key is absent. They
        // write nothing, as the empty allKeys after sync shows.
        printer.setDefaultResolution(300);
        printer.setDefaultPrinterType("thermal");
        printer.setDefaultDuplexMode(2);
        printer.setDefaultOrientation(1);
        printer.setDefaultPrintDataType(3);
        QCOMPARE(printer.resolution(), 300);
        QCOMPARE(printer.printerType(), QStringLiteral("thermal"));
        QCOMPARE(printer.duplexMode(), 2);
        QCOMPARE(printer.orientation(), 1);
        QCOMPARE(printer.printDataType(), 3);
        settings.sync();
        QVERIFY(settings.allKeys().isEmpty());

        // Once the keys exist, stored values win over the in-memory defaults, even when they equal
        // the built-in ones, such as 203 or 0.
        settings.setValue("Label/resolution", 203);
        settings.setValue("Label/printerType", "other");
        settings.setValue("Label/duplexMode", 0);
        settings.setValue("Label/orientation", 0);
        settings.setValue("Label/printDataType", 1);
        QCOMPARE(printer.resolution(), 203);
        QCOMPARE(printer.printerType(), QStringLiteral("other"));
        QCOMPARE(printer.duplexMode(), 0);
        QCOMPARE(printer.orientation(), 0);
        QCOMPARE(printer.printDataType(), 1);

        // The defaults belong to one object, not to the printer's group.
        settings.remove("Label");
        // A fresh object never saw setDefaultResolution(300), so on the emptied group it reports
        // the built-in 203.
        QCOMPARE(PrintingConfig("Label", &settings).resolution(), 203);
    }

    void printDataType_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("defaultType");
        QTest::addColumn<int>("expected");
        // Stored values 0 to 3 pass through unchanged, while larger stored numbers such as 4, 7 or
        // 100 come back as 0.
        QTest::newRow("vector") << QVariant(0) << 0 << 0;
        QTest::newRow("images") << QVariant(1) << 0 << 1;
        QTest::newRow("TSPL") << QVariant(2) << 0 << 2;
        QTest::newRow("ZPL") << QVariant(3) << 0 << 3;
        QTest::newRow("4") << QVariant(4) << 0 << 0;
        QTest::newRow("7") << QVariant(7) << 0 << 0;
        QTest::newRow("100") << QVariant(100) << 0 << 0;
        // A stored -1 is returned as is, but stored text such as "zpl" gives 0 rather than the
        // default 2.
        QTest::newRow("-1 as stored") << QVariant(-1) << 0 << -1;
        QTest::newRow("text") << QVariant("zpl") << 2 << 0;
        // With no key, an in-range default is used (2 gives 2), and an out-of-range one falls to 0
        // (5 gives 0).
        QTest::newRow("default 2") << QVariant() << 2 << 2;
        QTest::newRow("default 5") << QVariant() << 5 << 0;
    }

    void printDataType()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, defaultType);
        TempProgramFolder folder;
        SettingsStore settings(folder.filePath("p.ini"));
        // A row with an invalid QVariant leaves the key unset, so the getter takes the default
        // path.
        if (stored.isValid())
            settings.setValue("Label/printDataType", stored);
        PrintingConfig printer("Label", &settings);
        printer.setDefaultPrintDataType(defaultType);
        QTEST(printer.printDataType(), "expected");
    }

    void setResolutionIgnoresNonPositive()
    {
        TempProgramFolder folder;
        SettingsStore settings(folder.filePath("p.ini"));
        PrintingConfig printer("Label", &settings);
        // Non-positive resolutions are dropped without writing. A 0 leaves the key absent, and
        // after 300 is stored, neither -300 nor 0 replaces it.
        printer.setResolution(0);
        QVERIFY(!settings.contains("Label/resolution"));
        printer.setResolution(300);
        printer.setResolution(-300);
        printer.setResolution(0);
        QCOMPARE(settings.value("Label/resolution").toInt(), 300);
        QCOMPARE(printer.resolution(), 300);
    }

    // The key names are what other versions and the web protocol rely on.
    void settersWriteTheirKeys()
    {
        TempProgramFolder folder;
        const QString path = folder.filePath("p.ini");
        {
            // The inner scope ends this store and config before the second store opens the same
            // path, so the checks read the file rather than this object.
            SettingsStore settings(path);
            PrintingConfig printer("Office", &settings);
            printer.setAutoOrientation(false);
            printer.setAutoPageSize(true);
            printer.setDuplexMode(3);
            printer.setFontEmbedding(false);
            printer.setForceNoPageMargins(true);
            printer.setNeedBottomLogo(true);
            printer.setNeedTopLogo(true);
            printer.setOrientation(1);
            // An offset is stored as two keys, horizontalOffset and verticalOffset, which is why
            // sixteen setters produce seventeen keys.
            printer.setOffset(QPointF(1.5, -2.25));
            printer.setPageScale(0.75);
            printer.setPrintDataType(2);
            printer.setPrintDensity("12");
            printer.setPrintSpeed("4");
            printer.setPrinterType("thermal");
            printer.setResolution(600);
            printer.setRotate(90);
        }
        SettingsStore file(path);
        QCOMPARE(file.value("Office/autoOrientation").toBool(), false);
        QCOMPARE(file.value("Office/autoPageSize").toBool(), true);
        QCOMPARE(file.value("Office/duplexMode").toInt(), 3);
        QCOMPARE(file.value("Office/fontEmbedding").toBool(), false);
        QCOMPARE(file.value("Office/forceNoPageMargins").toBool(), true);
        QCOMPARE(file.value("Office/needBottomLogo").toBool(), true);
        QCOMPARE(file.value("Office/needTopLogo").toBool(), true);
        QCOMPARE(file.value("Office/orientation").toInt(), 1);
        QCOMPARE(file.value("Office/horizontalOffset").toDouble(), 1.5);
        QCOMPARE(file.value("Office/verticalOffset").toDouble(), -2.25);
        QCOMPARE(file.value("Office/pageScale").toDouble(), 0.75);
        QCOMPARE(file.value("Office/printDataType").toInt(), 2);
        QCOMPARE(file.value("Office/printDensity").toString(), QStringLiteral("12"));
        QCOMPARE(file.value("Office/printSpeed").toString(), QStringLiteral("4"));
        QCOMPARE(file.value("Office/printerType").toString(), QStringLiteral("thermal"));
        QCOMPARE(file.value("Office/resolution").toInt(), 600);
        QCOMPARE(file.value("Office/rotate").toInt(), 90);
        QCOMPARE(file.allKeys().size(), 17);

        // Reading back through a config checks that the two offset keys combine again into one
        // QPointF.
        PrintingConfig reread("Office", &file);
        QCOMPARE(reread.offset(), QPointF(1.5, -2.25));
        QCOMPARE(reread.pageScale(), 0.75);
    }

    void printerWithSeparatorsKeepsOneGroupAcrossRename()
    {
        TempProgramFolder folder;
        SettingsStore settings(folder.filePath("p.ini"));
        // The backslashes and the slash in the name are stored under the encodeGroupName form, so
        // the file holds one child group instead of nested ones.
        PrintingConfig printer("\\\\server\\HP/Office", &settings);
        printer.setResolution(300);
        QCOMPARE(settings.childGroups(),
                 QStringList{AbstractConfig::encodeGroupName("\\\\server\\HP/Office")});

        // migrateGroup leaves only the encoded new group, and the resolution of 300 moves with it.
        printer.migrateGroup("Office 2/b");
        QCOMPARE(printer.resolution(), 300);
        QCOMPARE(settings.childGroups(), QStringList{AbstractConfig::encodeGroupName("Office 2/b")});
    }

    void noDriverPrinterList_data()
    {
        QTest::addColumn<bool>("usb");
        // The row names match the groups that the two lists are expected to report.
        QTest::newRow("USB_Printer") << true;
        QTest::newRow("Remote_Printer") << false;
    }

    void noDriverPrinterList()
    {
        QFETCH(bool, usb);
        // Both rows share the singleton Configuration and its file, so each row starts by
        // requiring an empty list and ends by emptying it again.
        Configuration *config = Configuration::instance();
        NoDriverPrinterConfig *list = usb ? config->usbPrinterConfig() : config->remotePrinterConfig();
        const QString group = usb ? QStringLiteral("USB_Printer") : QStringLiteral("Remote_Printer");
        SettingsStore *settings = config->settings();
        QCOMPARE(list->group(), group);
        QVERIFY(list->printers().isEmpty());

        const QString slashed = QStringLiteral("ZD/420 \\ USB");
        list->addPrinter({"/dev/usb/lp0", "Label A"});
        // The second and third adds share a name, so the later id /dev/usb/lp1 replaces "first"
        // and only one group is kept for that name.
        list->addPrinter({"first", slashed});
        list->addPrinter({"/dev/usb/lp1", slashed});
        settings->setValue(group + "/Bare/other", 1); // a subgroup without "id"

        // The three groups are Label A, the shared slashed name, and Bare.
        QCOMPARE(settings->childGroups(group).size(), 3);

        PrinterList printers = list->printers();
        QCOMPARE(printers.size(), 3);
        QHash<QString, QString> byName;
        for (const auto &printer : printers)
            byName.insert(printer.name, printer.id);
        QCOMPARE(byName.value("Label A"), QStringLiteral("/dev/usb/lp0"));
        QCOMPARE(byName.value(slashed), QStringLiteral("/dev/usb/lp1"));
        // A subgroup with no id key is still listed as a printer, with an empty id.
        QVERIFY(byName.contains("Bare"));
        QCOMPARE(byName.value("Bare"), QString());

        // Removing an unknown name or an empty name leaves all three entries in place.
        list->removePrinter("Not there");
        list->removePrinter(QString());
        QCOMPARE(list->printers().size(), 3);

        list->removePrinter(slashed);
        list->removePrinter("Bare");
        printers = list->printers();
        QCOMPARE(printers.size(), 1);
        QCOMPARE(printers.first().name, QStringLiteral("Label A"));
        QCOMPARE(printers.first().id, QStringLiteral("/dev/usb/lp0"));

        // Survives a fresh reader of the file.
        list->sync();
        // A second store opened on the same file name sees only Label A, so both removals reached
        // the file through sync.
        SettingsStore reader(settings->fileName());
        NoDriverPrinterConfig fresh(group, &reader);
        QCOMPARE(fresh.printers().size(), 1);
        // Removing the last entry leaves the shared list empty for the next row.
        list->removePrinter("Label A");
        QVERIFY(list->printers().isEmpty());
    }
};

// Expands to a main that uses a non-GUI application object and runs every test slot of the class.
QTEST_GUILESS_MAIN(TestPrinterSettings)
#include "tst_printer_settings.moc"
