/*
 * Checks the shared helpers: the 32-bit FNV-1a hash in both of its overloads, the machine id read
 * from a list of source files and shaped into GUID form, the cached machine hash and its buckets,
 * MD5 checking of a file, the data, settings, hotfix and installer paths with and without an
 * all-users profile, and gzip compression of a file. Each case that touches the disk works in its
 * own TempProgramFolder. machineIdAndBuckets depends on process-wide caches, so it points the id
 * source at a fresh file before it reads anything.
 */
#include "global.h"
#include "gzip_reader.h"
#include "machine_id.h"
#include "temp_program_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

class TestGlobal : public QObject
{
    Q_OBJECT

private slots:
    void fnv1a32_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<quint32>("hash");
        // The empty input hashes to the FNV-1a 32-bit offset basis; the last row feeds bytes at or
        // above 0x80.
        QTest::newRow("empty") << QByteArray() << 2166136261u;
        QTest::newRow("a") << QByteArray("a") << 0xe40c292cu;
        QTest::newRow("foobar") << QByteArray("foobar") << 0xbf9cf968u;
        QTest::newRow("high bytes") << QByteArray("\xff\x80", 2) << 0xee1eea4au;
    }

    void fnv1a32()
    {
        QFETCH(QByteArray, input);
        QFETCH(quint32, hash);
        QCOMPARE(Global::fnv1a32(input), hash);
        // The QByteArray overload and the pointer-and-length overload must give the same value.
        QCOMPARE(Global::fnv1a32(input.constData(), input.size()), hash);
    }

    void guidForm_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("guid");
        const QString guid = QStringLiteral("01234567-89ab-cdef-0123-456789abcdef");
        // A 32-digit hex line, with or without its newline, becomes 8-4-4-4-12 groups in lower
        // case; anything shorter, not hex, already dashed or empty gives an empty string.
        QTest::newRow("file line") << QByteArray("0123456789abcdef0123456789abcdef\n") << guid;
        QTest::newRow("upper case") << QByteArray("0123456789ABCDEF0123456789ABCDEF") << guid;
        QTest::newRow("short") << QByteArray("0123456789abcdef") << QString();
        QTest::newRow("not hex") << QByteArray("0123456789abcdef0123456789abcdeg") << QString();
        QTest::newRow("already dashed") << guid.toLatin1() << QString();
        QTest::newRow("empty") << QByteArray() << QString();
    }

    void guidForm()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, guid);
        QCOMPARE(MachineId::toGuidForm(raw), guid);
    }

    void machineIdFallsBackToSecondSource()
    {
        TempProgramFolder folder;
        const QString broken = folder.writeFile("etc/machine-id", "uninitialized\n");
        const QString dbus = folder.writeFile("dbus/machine-id", "fedcba9876543210fedcba9876543210\n");
        // The missing file and the one reading "uninitialized" are passed over, so the third
        // source supplies the id.
        MachineId::setSourcePaths({folder.filePath("missing"), broken, dbus});
        QCOMPARE(MachineId::read(), QStringLiteral("fedcba98-7654-3210-fedc-ba9876543210"));
        // With no valid source left, the read yields an empty string rather than the earlier
        // answer.
        MachineId::setSourcePaths({folder.filePath("missing"), broken});
        QCOMPARE(MachineId::read(), QString());
    }

    // The caches live for the whole process, so the stages run in order.
    void machineIdAndBuckets()
    {
        TempProgramFolder folder;
        const QString idFile = folder.filePath("machine-id");
        MachineId::setSourcePaths({idFile});

        // With the id file absent, the id is empty and the hash is that of empty input. 2166136261
        // leaves 261 modulo 1000 and 61 modulo 100, which the buckets match.
        QCOMPARE(Global::machineId(), QString());
        QCOMPARE(Global::machineHash(), 2166136261u);
        QCOMPARE(Global::machineBucket1000(), 261);
        QCOMPARE(Global::machineBucket100(), 61);

        // An empty answer is asked again; a real one is kept.
        folder.writeFile("machine-id", "0123456789abcdef0123456789abcdef\n");
        QCOMPARE(Global::machineId(), QStringLiteral("01234567-89ab-cdef-0123-456789abcdef"));
        // 257676053 leaves 53 both modulo 1000 and modulo 100.
        QCOMPARE(Global::machineHash(), 257676053u);
        QCOMPARE(Global::machineBucket1000(), 53);
        QCOMPARE(Global::machineBucket100(), 53);

        folder.writeFile("machine-id", "fedcba9876543210fedcba9876543210\n");
        // Once a real id is cached, a changed file is not read again.
        QCOMPARE(Global::machineId(), QStringLiteral("01234567-89ab-cdef-0123-456789abcdef"));
    }

    void checkMd5_data()
    {
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("matches");
        // The file written below holds "hello world" and a newline, whose MD5 is this digest. Case
        // is ignored, but the whole digest must match.
        QTest::newRow("lower case") << "6f5902ac237024bdd0c176cb93063dc4" << true;
        QTest::newRow("upper case") << "6F5902AC237024BDD0C176CB93063DC4" << true;
        QTest::newRow("other digest") << "6f5902ac237024bdd0c176cb93063dc5" << false;
        QTest::newRow("prefix only") << "6f5902ac" << false;
        QTest::newRow("empty") << "" << false;
    }

    void checkMd5()
    {
        QFETCH(QString, expected);
        QFETCH(bool, matches);
        TempProgramFolder folder;
        const QString path = folder.writeFile("installer.exe", "hello world\n");
        QCOMPARE(Global::checkMd5(path, expected), matches);
    }

    void checkMd5MissingFile()
    {
        TempProgramFolder folder;
        const QString path = folder.filePath("absent.exe");
        // A missing file is reported as a critical message before the check returns false.
        QTest::ignoreMessage(QtCriticalMsg, qPrintable("Failed to open file " + path));
        QVERIFY(!Global::checkMd5(path, "6f5902ac237024bdd0c176cb93063dc4"));
    }

    void dataPathWithoutProfile()
    {
        TempProgramFolder folder;
        const QString fonts = Global::dataPath("fonts");
        // Without a profile, data lives under the resources folder of the program folder, and
        // asking for a path creates that folder.
        QCOMPARE(fonts, folder.path() + "/resources/fonts");
        QVERIFY(QFileInfo(fonts).isDir());
        // The settings file shares the folder.
        QCOMPARE(QFileInfo(Global::configFilePath()).absolutePath(), folder.path() + "/resources");
        QCOMPARE(Global::hotfixPath(), folder.path() + "/resources/hotfix");
    }

    void dataPathWithProfile()
    {
        TempProgramFolder folder;
        // With an all-users profile, the data and installer folders move under two fixed
        // subfolders of the profile, and each is created on request.
        const QString profile = folder.useAllUsersProfile();
        const QString fonts = Global::dataPath("fonts");
        QCOMPARE(fonts, profile + "/Orvanta/ZRPrint/fonts");
        QVERIFY(QFileInfo(fonts).isDir());
        QCOMPARE(Global::installerPath(), profile + "/Orvanta/ZRPrint/installer");
        QVERIFY(QFileInfo(profile + "/Orvanta/ZRPrint/installer").isDir());
    }

    void gzipFile()
    {
        TempProgramFolder folder;
        // Binary content over several 1024-byte chunks, not a multiple of it.
        QByteArray content;
        // 7919 is odd, so i*7919 mod 256 runs through every byte value. 5000 bytes fill four
        // 1024-byte chunks and leave 904 over.
        for (int i = 0; i < 5000; ++i)
            content.append(char((i * 7919) % 256));
        const QString path = folder.writeFile("log/day.log", content);

        Global::gzipFile(path);
        QCOMPARE(gunzipFile(path + ".gz"), content);
        // Compression writes a .gz beside the source and leaves the source in place.
        QVERIFY(QFile::exists(path));
    }

    void gzipMissingSource()
    {
        TempProgramFolder folder;
        const QString path = folder.filePath("absent.log");
        // A missing source still produces an archive, and that archive decodes to empty content.
        Global::gzipFile(path);
        QVERIFY(QFile::exists(path + ".gz"));
        const QByteArray content = gunzipFile(path + ".gz");
        QVERIFY(!content.isNull());
        QVERIFY(content.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestGlobal)
#include "tst_global.moc"
