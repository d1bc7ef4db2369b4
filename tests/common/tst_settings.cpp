#include "configuration.h"
#include "general_config.h"
#include "global.h"
#include "log_capture.h"
#include "no_driver_printer_config.h"
#include "temp_program_folder.h"
#include "web_socket_config.h"

#include <QFile>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// Exposes the protected helpers of a section.
class Section : public AbstractConfig
{
public:
    using AbstractConfig::AbstractConfig;
    using AbstractConfig::remove;
    using AbstractConfig::setValue;
    using AbstractConfig::value;
    using AbstractConfig::valueWithFallback;
};

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void locationWithoutProfile()
    {
        TempProgramFolder folder;
        QCOMPARE(Global::configFilePath(), folder.path() + "/resources/zr_print.ini");
        qputenv("ALLUSERSPROFILE", "");
        QCOMPARE(Global::configFilePath(), folder.path() + "/resources/zr_print.ini");
    }

    void migrationFromOldFolder()
    {
        TempProgramFolder folder;
        const QString profile = folder.useAllUsersProfile();
        folder.writeFile("ProgramData/zr_print/zr_print.ini", "[SocketInfo]\nwebPort=9000\n");

        const QString path = Global::configFilePath();
        QCOMPARE(path, profile + "/Orvanta/ZRPrint/zr_print.ini");
        QVERIFY(QFile::exists(path));
        QVERIFY(!QFileInfo::exists(profile + "/zr_print"));

        SettingsStore settings(path);
        WebSocketConfig socket(&settings);
        QCOMPARE(socket.nonSecurePort(), quint16(9000));
        QCOMPARE(socket.securePort(), quint16(9001));
    }

    void migrationBlockedByExistingFile()
    {
        TempProgramFolder folder;
        const QString profile = folder.useAllUsersProfile();
        folder.writeFile("ProgramData/zr_print/zr_print.ini", "old");
        folder.writeFile("ProgramData/Orvanta/ZRPrint/zr_print.ini", "current");

        QCOMPARE(Global::configFilePath(), profile + "/zr_print/zr_print.ini");
        QCOMPARE(readFileBytes(profile + "/zr_print/zr_print.ini"), QByteArray("old"));
        QCOMPARE(readFileBytes(profile + "/Orvanta/ZRPrint/zr_print.ini"), QByteArray("current"));
    }

    void migrationKeepsOldFolderWithOtherFiles()
    {
        TempProgramFolder folder;
        const QString profile = folder.useAllUsersProfile();
        folder.writeFile("ProgramData/zr_print/zr_print.ini", "moved");
        folder.writeFile("ProgramData/zr_print/other.txt", "stay");

        QCOMPARE(Global::configFilePath(), profile + "/Orvanta/ZRPrint/zr_print.ini");
        QCOMPARE(readFileBytes(profile + "/Orvanta/ZRPrint/zr_print.ini"), QByteArray("moved"));
        QVERIFY(!QFile::exists(profile + "/zr_print/zr_print.ini"));
        QVERIFY(QFile::exists(profile + "/zr_print/other.txt"));
    }

    void defaultsOfAnEmptyFile()
    {
        TempProgramFolder folder;
        SettingsStore settings(folder.filePath("empty.ini"));
        GeneralConfig general(&settings);
        WebSocketConfig socket(&settings);

        QCOMPARE(general.maxTaskNumber(), 500);
        QCOMPARE(general.maxLogDate(), 7);
        QCOMPARE(general.fileTimeoutPeriod(), 3600);
        QCOMPARE(general.resourceTimeout(), 30000);
        QCOMPARE(general.broadcastPort(), 56666);
        QCOMPARE(general.localFileServerPort(), 13530);
        QCOMPARE(general.cacheLoadControl(), 1);
        QCOMPARE(general.sslSocketPeerVerifyMode(), 3);
        QCOMPARE(general.customThreshold(), 5);
        QCOMPARE(general.enableHttpdns(), false);
        QCOMPARE(general.enableReportPrint(), true);
        QCOMPARE(general.isDesensitization(), true);
        QCOMPARE(general.isMultithread(), true);
        QCOMPARE(general.optimizedModel(), false);
        QCOMPARE(general.suspendFontCheck(), false);
        QCOMPARE(general.suspendPrintQueueOnTaskFailure(), true);
        QCOMPARE(general.validateWaybillTplIds(), false);
        QCOMPARE(general.waterMark(), QStringLiteral("预览文件已脱敏！"));
        QCOMPARE(general.locale(), QLocale::system().name());
        QCOMPARE(socket.nonSecurePort(), quint16(13528));
        QCOMPARE(socket.securePort(), quint16(13529));
        QCOMPARE(socket.listenAddress(), QHostAddress(QHostAddress::Any));
    }

    void legacyPortWinsUntilSet()
    {
        TempProgramFolder folder;
        const QString path = folder.writeFile("p.ini", "[SocketInfo]\nwebPort=9000\nnonSecurePort=9100\n");
        SettingsStore settings(path);
        WebSocketConfig socket(&settings);
        QCOMPARE(socket.nonSecurePort(), quint16(9000));
        QCOMPARE(socket.securePort(), quint16(9001));

        socket.setNonSecurePort(9200);
        QCOMPARE(socket.nonSecurePort(), quint16(9200));
        QVERIFY(!settings.contains("SocketInfo/webPort"));
    }

    void portsAreSixteenBit()
    {
        TempProgramFolder folder;
        const QString path = folder.writeFile("p.ini", "[SocketInfo]\nnonSecurePort=70000\n");
        SettingsStore settings(path);
        WebSocketConfig socket(&settings);
        QCOMPARE(socket.nonSecurePort(), quint16(4464));

        socket.setSecurePort(40000);
        QCOMPARE(settings.value("SocketInfo/securePort").toInt(), -25536);
        QCOMPARE(socket.securePort(), quint16(40000));

        // The default secure port wraps like the stored value.
        socket.setNonSecurePort(65535);
        settings.remove("SocketInfo/securePort");
        QCOMPARE(socket.securePort(), quint16(0));
    }

    void listenAddressAnyIsEmpty()
    {
        TempProgramFolder folder;
        SettingsStore settings(folder.filePath("p.ini"));
        WebSocketConfig socket(&settings);
        socket.setListenAddress(QHostAddress::LocalHost);
        QCOMPARE(settings.value("SocketInfo/listenAddress").toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(socket.listenAddress(), QHostAddress(QHostAddress::LocalHost));
        socket.setListenAddress(QHostAddress::Any);
        QCOMPARE(settings.value("SocketInfo/listenAddress").toString(), QString());
        QCOMPARE(socket.listenAddress(), QHostAddress(QHostAddress::Any));
    }

    void customThresholdIsStoredAsText()
    {
        TempProgramFolder folder;
        SettingsStore settings(folder.filePath("p.ini"));
        GeneralConfig general(&settings);
        general.setCustomThreshold("12");
        QCOMPARE(general.customThreshold(), 12);
        general.setCustomThreshold("abc");
        QCOMPARE(general.customThreshold(), 0);
    }

    void valueWithFallback_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("expected");
        QTest::newRow("both") << QByteArray("[G]\nnew=current\nold=legacy\n") << "legacy";
        QTest::newRow("current only") << QByteArray("[G]\nnew=current\n") << "current";
        QTest::newRow("neither") << QByteArray("[G]\n") << "default";
    }

    void valueWithFallback()
    {
        QFETCH(QByteArray, ini);
        TempProgramFolder folder;
        SettingsStore settings(folder.writeFile("p.ini", ini));
        Section section("G", &settings);
        QTEST(section.valueWithFallback("new", "old", "default").toString(), "expected");
    }

    void emptyGroupIsTopLevel()
    {
        TempProgramFolder folder;
        SettingsStore settings(folder.filePath("p.ini"));
        Section section(QString(), &settings);
        section.setValue("top", 1);
        section.setValue("sub", "key", 2);
        QCOMPARE(settings.value("top").toInt(), 1);
        QCOMPARE(settings.value("sub/key").toInt(), 2);
        QCOMPARE(section.value("sub", "key", 0).toInt(), 2);
    }

    void migrateGroupMovesDirectKeysOnly()
    {
        TempProgramFolder folder;
        const QString path = folder.writeFile("p.ini", "[Old]\na=1\nb=two\nsub\\c=3\n[Other]\nx=1\n");
        SettingsStore settings(path);
        Section section("Old", &settings);
        section.migrateGroup("New");
        QCOMPARE(section.group(), QStringLiteral("New"));
        QCOMPARE(settings.value("New/a").toInt(), 1);
        QCOMPARE(settings.value("New/b").toString(), QStringLiteral("two"));
        QVERIFY(!settings.contains("New/sub/c"));
        QVERIFY(!settings.contains("Old/a"));
        QVERIFY(!settings.contains("Old/sub/c"));
        QCOMPARE(settings.value("Other/x").toInt(), 1);
    }

    void printerNamesWithSeparatorsStayOneGroup()
    {
        TempProgramFolder folder;
        const QString path = folder.filePath("p.ini");
        {
            SettingsStore settings(path);
            Section slashed("HP/Office\\2%", &settings);
            Section plain("Label Printer", &settings);
            slashed.setValue("paper", "A4");
            plain.setValue("paper", "76x130");
            QCOMPARE(slashed.value("paper").toString(), QStringLiteral("A4"));
            QCOMPARE(settings.childGroups().size(), 2);
            QVERIFY(settings.childGroups().contains(AbstractConfig::encodeGroupName("HP/Office\\2%")));
            QCOMPARE(AbstractConfig::decodeGroupName(AbstractConfig::encodeGroupName("HP/Office\\2%")),
                     QStringLiteral("HP/Office\\2%"));
        }
        // A plain name is written exactly as the settings library writes it.
        QSettings reference(folder.filePath("ref.ini"), QSettings::IniFormat);
        reference.setValue("Label Printer/paper", "76x130");
        reference.sync();
        QVERIFY(readFileBytes(path).contains(readFileBytes(folder.filePath("ref.ini")).trimmed()));
    }

    void singletonUsesTheProgramFile()
    {
        Configuration *config = Configuration::instance();
        QCOMPARE(Configuration::instance(), config);
        QCOMPARE(config->settings()->fileName(), Global::configFilePath());
        config->generalConfig()->setMaxTaskNumber(42);
        config->generalConfig()->sync();
        SettingsStore reader(Global::configFilePath());
        QCOMPARE(reader.value("General/maxTaskNumber").toInt(), 42);
    }

    // The file is UTF-8: a Chinese text written by one settings object is
    // read back unchanged by a fresh one, and stands in the file as UTF-8.
    void nonAsciiValueSurvivesTheFile()
    {
        TempProgramFolder folder;
        const QString path = folder.filePath("p.ini");
        const QString mark = QStringLiteral("仅供预览，请勿打印");
        {
            SettingsStore settings(path);
            GeneralConfig(&settings).setWaterMark(mark);
            settings.sync();
        }
        QVERIFY(readFileBytes(path).contains(mark.toUtf8()));
        SettingsStore fresh(path);
        QCOMPARE(GeneralConfig(&fresh).waterMark(), mark);
    }

    // A render thread walks the USB printer list, which lists a group,
    // while the GUI thread writes and reads general keys on the same shared
    // store: a general key must never land in the printer group nor read
    // back wrong, and the list must never change.
    void groupListingWhileAnotherThreadWritesKeys()
    {
        Configuration *config = Configuration::instance();
        NoDriverPrinterConfig *usb = config->usbPrinterConfig();
        GeneralConfig *general = config->generalConfig();
        for (int i = 0; i < 4; ++i)
            usb->addPrinter({QStringLiteral("/dev/usb/lp%1").arg(i), QStringLiteral("Label %1").arg(i)});

        std::atomic<bool> stop{false};
        std::atomic<int> badLists{0};
        std::unique_ptr<QThread> walker(QThread::create([&] {
            while (!stop) {
                const QList<NoDriverPrinterConfig::PrinterConfig> printers = usb->printers();
                if (printers.size() != 4 || !printers.first().id.startsWith("/dev/usb/lp"))
                    ++badLists;
            }
        }));
        walker->start();
        int badValues = 0;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; clock.elapsed() < 1500; ++i) {
            general->setMaxTaskNumber(i);
            if (general->maxTaskNumber() != i)
                ++badValues;
            QCoreApplication::processEvents(); // lets the deferred flush run
        }
        stop = true;
        QVERIFY(walker->wait(60000));

        QCOMPARE(badValues, 0);
        QCOMPARE(badLists.load(), 0);
        QCOMPARE(config->settings()->childGroups("USB_Printer").size(), 4);
        QCOMPARE(config->settings()->childKeys("USB_Printer"), QStringList());
        for (int i = 0; i < 4; ++i)
            usb->removePrinter(QStringLiteral("Label %1").arg(i));
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
