#include "log_capture.h"
#include "program_version.h"
#include "update_process.h"

#include <QtTest>

using Info = UpdateProcess::RemoteVersionInfo;
using Versions = QMap<QString, Info>;
// Lets a map of entries be a test data column.
Q_DECLARE_METATYPE(Versions)

namespace {

// Builds a release entry; hotfixUrl is derived from the sub-type so each entry is easy to tell
// apart.
Info entry(const QString &version, const QString &percentage = QStringLiteral("100"),
           const QString &subType = QStringLiteral("normal"))
{
    Info info;
    info.version = version;
    info.type = QStringLiteral("release");
    info.percentage = percentage;
    info.subType = subType;
    info.hotfixUrl = QStringLiteral("https://h/") + subType;
    return info;
}

} // namespace

// The decision of a version check, without the network.
class TestUpdateProcess : public QObject
{
    Q_OBJECT

private slots:
    void check_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("percentage");
        // The rollout bucket of this machine; an entry applies only when the bucket is not above
        // its percentage.
        QTest::addColumn<int>("bucket");
        QTest::addColumn<int>("status");

        // Parts compare as numbers, so 10 is above 9; a higher build or revision with the same
        // major and minor gives status 1.
        QTest::newRow("revision compared as a number") << "0.4.9.10" << "100" << 50 << 1;
        QTest::newRow("higher build") << "0.4.10.0" << "100" << 50 << 1;
        // A higher minor or major gives status 3.
        QTest::newRow("higher minor") << "0.5.0.0" << "100" << 50 << 3;
        QTest::newRow("higher major") << "1.0.0.0" << "100" << 50 << 3;
        // A lower minor gives 4, while a lower build or revision gives 2.
        QTest::newRow("lower minor") << "0.3.9.9" << "100" << 50 << 4;
        QTest::newRow("lower revision") << "0.4.9.8" << "100" << 50 << 2;
        QTest::newRow("lower build, higher revision") << "0.4.8.99" << "100" << 50 << 2;
        // "09" equals 9 as a number, but the text differs from the program version, which gives 2.
        QTest::newRow("same numbers, other text") << "0.4.9.09" << "100" << 50 << 2;
        QTest::newRow("same text") << "0.4.9.9" << "100" << 50 << 0;
        // Only versions of exactly four parts are compared; others give 0.
        QTest::newRow("three parts") << "0.5.0" << "100" << 50 << 0;
        QTest::newRow("five parts") << "0.5.0.0.0" << "100" << 50 << 0;
        // The empty part after the trailing dot counts as a fourth part.
        QTest::newRow("trailing dot is a fourth part") << "0.5.0." << "100" << 50 << 3;
        // 4294967306 would wrap to 10 and read as newer.
        QTest::newRow("part beyond 32 bits reads 0") << "0.4.9.4294967306" << "100" << 50 << 2;
        QTest::newRow("part not a number reads 0") << "0.4.x.0" << "100" << 50 << 2;
        // Bucket 50 is above 49, so the higher version is not offered.
        QTest::newRow("percentage below bucket") << "0.5.0.0" << "49" << 50 << 0;
        QTest::newRow("percentage equal to bucket") << "0.5.0.0" << "50" << 50 << 3;
        QTest::newRow("percentage 0 reaches bucket 0") << "0.5.0.0" << "0" << 0 << 3;
        QTest::newRow("percentage 99 reaches every bucket") << "0.5.0.0" << "99" << 99 << 3;
        // "half" reads as 0, so bucket 1 is outside the rollout.
        QTest::newRow("percentage not a number reads 0") << "0.5.0.0" << "half" << 1 << 0;
    }

    void check()
    {
        QFETCH(QString, version);
        QFETCH(QString, percentage);
        QFETCH(int, bucket);
        QFETCH(int, status);
        // The expected statuses assume this program version.
        QCOMPARE(programVersion(), QStringLiteral("0.4.9.9"));
        QCOMPARE(int(entry(version, percentage).check(programVersion(), bucket)), status);
    }

    void outsideRolloutIsLogged()
    {
        LogCapture log;
        QCOMPARE(int(entry("0.5.0.0", "10").check("0.4.9.9", 42)), 0);
        // The bucket and the percentage both appear in the logged line.
        QVERIFY(log.contains("Local hash code 42 is greater than remote hash code 10"));
    }

    void parse_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QStringList>("entries"); // "subType=version"
        // Whether the failure to read the XML is logged.
        QTest::addColumn<bool>("critical");

        // Malformed XML yields nothing and is logged.
        QTest::newRow("not well-formed") << "<versions><v type=\"release\"" << QStringList() << true;
        // Another root element yields nothing, without a log line.
        QTest::newRow("another root") << "<list><v type=\"release\" version=\"1.0.0.0\"/></list>"
                                      << QStringList() << false;
        // Only type "release" exactly counts: beta, a missing type and "Release" are all skipped.
        QTest::newRow("only release entries")
            << "<versions><v type=\"beta\" version=\"1\"/><v version=\"2\"/><v type=\"Release\" version=\"3\"/>"
               "<v type=\"release\" version=\"4\" subType=\"grey\"/></versions>"
            << QStringList{"grey=4"} << false;
        // A later entry with the same sub-type replaces the earlier one; a missing sub-type reads
        // as normal.
        QTest::newRow("later normal wins")
            << "<versions><v type=\"release\" version=\"1\"/><v type=\"release\" version=\"2\" subType=\"normal\"/>"
               "</versions>"
            << QStringList{"normal=2"} << false;
        // Any element name is accepted, and text and comment nodes are skipped.
        QTest::newRow("tag name ignored, other nodes skipped")
            << "<versions>text<!-- note --><anything type=\"release\" version=\"5\"/>"
               "<x type=\"release\" version=\"6\" subType=\"other\"/></versions>"
            << QStringList{"normal=5", "other=6"} << false;
    }

    void parse()
    {
        QFETCH(QString, xml);
        QFETCH(QStringList, entries);
        QFETCH(bool, critical);

        LogCapture log;
        const Versions versions = UpdateProcess::parseRemoteVersionsInner(xml, "release");
        QStringList found;
        for (auto it = versions.cbegin(); it != versions.cend(); ++it) {
            // Each entry is stored under its own sub-type.
            QCOMPARE(it->subType, it.key());
            found << it.key() + '=' + it->version;
        }
        QCOMPARE(found, entries);
        // The expected log text is matched as written, spelling included.
        QCOMPARE(log.contains("Faile to set xml content : " + xml), critical);
    }

    void parseReadsEveryAttribute()
    {
        // Every attribute is read as text, non-ASCII text included.
        const Versions versions = UpdateProcess::parseRemoteVersionsInner(
            "<versions><v type=\"release\" version=\"0.5.0.0\" installerUrl=\"https://i/setup\" "
            "installerMd5=\"ABC\" hotfixUrl=\"https://h/version.xml\" detail=\"新 notes\" percentage=\"7\"/>"
            "<v type=\"release\" subType=\"grey\"/></versions>",
            "release");
        const Info normal = versions.value("normal");
        QCOMPARE(normal.version, QStringLiteral("0.5.0.0"));
        QCOMPARE(normal.type, QStringLiteral("release"));
        QCOMPARE(normal.percentage, QStringLiteral("7"));
        QCOMPARE(normal.installerUrl, QStringLiteral("https://i/setup"));
        QCOMPARE(normal.installerMd5, QStringLiteral("ABC"));
        QCOMPARE(normal.hotfixUrl, QStringLiteral("https://h/version.xml"));
        QCOMPARE(normal.detail, QStringLiteral("新 notes"));

        // A missing percentage reaches every bucket.
        const Info grey = versions.value("grey");
        QCOMPARE(grey.percentage, QStringLiteral("100"));
        // A missing version reads as an empty text.
        QCOMPARE(grey.version, QString());
        Info later = grey;
        later.version = "0.5.0.0";
        // Percentage 100 covers bucket 99, the highest bucket used in these tests.
        QCOMPARE(int(later.check("0.4.9.9", 99)), 3);
    }

    // The grey entry is used when its own status is not 0; otherwise the normal entry decides, and
    // info is set to the entry chosen.
    void greyAndNormal_data()
    {
        QTest::addColumn<Versions>("versions");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("chosen");

        // Bucket 50 is above grey's 10, so grey gives 0 and normal decides.
        QTest::newRow("grey outside rollout passes to normal")
            << Versions{{"grey", entry("0.5.0.0", "10", "grey")}, {"normal", entry("0.4.9.10")}} << 1 << "normal";
        QTest::newRow("grey update wins")
            << Versions{{"grey", entry("0.5.0.0", "100", "grey")}, {"normal", entry("0.4.9.10")}} << 3 << "grey";
        // Grey wins even when it steps back and normal would update.
        QTest::newRow("grey step back wins too")
            << Versions{{"grey", entry("0.4.9.8", "100", "grey")}, {"normal", entry("0.5.0.0")}} << 2 << "grey";
        // With no normal entry, info stays default and its sub-type empty.
        QTest::newRow("grey 0 without normal") << Versions{{"grey", entry("0.4.9.9", "100", "grey")}} << 0 << "";
        // The normal entry is copied into info even though its status is 0.
        QTest::newRow("grey 0, normal up to date")
            << Versions{{"grey", entry("0.4.9.9", "100", "grey")}, {"normal", entry("0.4.9.9")}} << 0 << "normal";
        // Sub-types other than grey and normal are never considered.
        QTest::newRow("other sub-type never used") << Versions{{"beta", entry("0.5.0.0", "100", "beta")}} << 0 << "";
    }

    void greyAndNormal()
    {
        QFETCH(Versions, versions);
        QFETCH(int, status);
        QFETCH(QString, chosen);
        Info info;
        QCOMPARE(int(UpdateProcess::checkVersions(versions, info, 50)), status);
        QCOMPARE(info.subType, chosen);
    }
};

// This test uses the full application main.
QTEST_MAIN(TestUpdateProcess)
#include "tst_update_process.moc"
