#include "configuration.h"
#include "file_monitor.h"
#include "general_config.h"
#include "log_capture.h"
#include "temp_program_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Writes a file whose last modification lies `ageSeconds` in the past.
QString writeAged(const QString &path, qint64 ageSeconds, const QByteArray &content = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.flush())
        return {};
    file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
    return path;
}

} // namespace

class TestFileMonitor : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    QString m_output;

    GeneralConfig *general() const { return Configuration::instance()->generalConfig(); }

    static bool passOver(FileMonitor &monitor)
    {
        QSignalSpy done(&monitor, &FileMonitor::expiryPassDone);
        monitor.checkExpireFile();
        return done.wait(10000);
    }

private slots:
    void init()
    {
        m_output = m_folder.filePath(QStringLiteral("output"));
        QDir(m_output).removeRecursively();
        QVERIFY(QDir().mkpath(m_output));
        general()->setFileTimeoutPeriod(3600);
    }

    void onePassDeletesOnlyOldPlainFiles()
    {
        const QString young = writeAged(m_output + "/young.png", 3590);
        const QString old = writeAged(m_output + "/old.pdf", 3610);
        const QString hidden = writeAged(m_output + "/.hidden", 7200);
        const QString nested = writeAged(m_output + "/sub/old.png", 7200);

        FileMonitor monitor(m_output, 600000);
        QVERIFY(passOver(monitor));

        QVERIFY(QFile::exists(young));
        QVERIFY(!QFile::exists(old));
        QVERIFY(QFile::exists(hidden));
        QVERIFY(QFile::exists(nested));
        QVERIFY(QFileInfo(m_output + "/sub").isDir());
    }

    void changedTimeoutCountsAtTheNextPass()
    {
        const QString file = writeAged(m_output + "/label.bmp", 100);
        FileMonitor monitor(m_output, 600000);
        QVERIFY(passOver(monitor));
        QVERIFY(QFile::exists(file));

        general()->setFileTimeoutPeriod(60);
        QVERIFY(passOver(monitor));
        QVERIFY(!QFile::exists(file));
    }

    void firstPassOneIntervalAfterStart()
    {
        const QString file = writeAged(m_output + "/old.png", 7200);
        FileMonitor monitor(m_output, 1000);
        monitor.start();
        QVERIFY(QFile::exists(file));
        QTest::qWait(100);
        QVERIFY(QFile::exists(file));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(file), 10000);

        // And it goes on: a later file goes at a later pass.
        const QString later = writeAged(m_output + "/later.png", 7200);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(later), 10000);
    }

    // Files a page makes faster than they expire: the oldest go soon after
    // the folder passes its bound, the newest stay.
    void folderStaysWithinItsBound_data()
    {
        QTest::addColumn<bool>("remade");
        QTest::newRow("files added") << false;
        // Someone empties it by removing it; the next render makes it again.
        QTest::newRow("folder removed and made again") << true;
    }

    void folderStaysWithinItsBound()
    {
        QFETCH(bool, remade);
        const QByteArray content(100 * 1024, 'p');
        FileMonitor monitor(m_output, 600000);
        monitor.setMaxTotalBytes(1024 * 1024);
        monitor.start();
        if (remade) {
            QTest::qWait(100);
            QVERIFY(QDir(m_output).removeRecursively());
            QVERIFY(QDir().mkpath(m_output));
            QTest::qWait(100);
        }
        const QString nested = writeAged(m_output + "/sub/big.pdf", 60, QByteArray(2 * 1024 * 1024, 'n'));
        QStringList files;
        for (int i = 0; i < 30; ++i)
            files.append(writeAged(m_output + QStringLiteral("/page_%1.jpg").arg(i), 30 - i, content));

        const auto total = [&] {
            qint64 bytes = 0;
            for (const QFileInfo &file : QDir(m_output).entryInfoList(QDir::Files))
                bytes += file.size();
            return bytes;
        };
        QTRY_VERIFY_WITH_TIMEOUT(total() <= 1024 * 1024, 10000);
        QVERIFY(!QFile::exists(files.first()));
        for (int i = 25; i < 30; ++i)
            QVERIFY2(QFile::exists(files.at(i)), qPrintable(files.at(i)));
        QVERIFY(QFile::exists(nested));
    }

    // Files a page had written an hour long, with TZ unset as on most
    // desktops: new files do not make the monitor's thread list and sort
    // the folder, and one past the bound removes the oldest.
    void aFolderOfThousandsLeavesTheThreadFree()
    {
        const QByteArray zone = qgetenv("TZ");
        qunsetenv("TZ");
        const qint64 fileBytes = 1024;
        for (int i = 0; i < 10000; ++i)
            QVERIFY(!writeAged(m_output + QStringLiteral("/old_%1.jpg").arg(i), 3000 - i / 10,
                               QByteArray(int(fileBytes), 'o'))
                         .isEmpty());
        FileMonitor monitor(m_output, 600000);
        monitor.setMaxTotalBytes(10000 * fileBytes + 20 * fileBytes);
        monitor.start();

        // The thread's longest stall while pages add files one by one.
        QElapsedTimer sinceTick;
        qint64 longestGapMs = 0;
        QTimer tick;
        tick.setInterval(5);
        connect(&tick, &QTimer::timeout, [&] {
            longestGapMs = qMax(longestGapMs, sinceTick.restart());
        });
        QTest::qWait(200); // the first count, made on its own thread
        sinceTick.start();
        tick.start();
        for (int i = 0; i < 40; ++i) {
            writeAged(m_output + QStringLiteral("/new_%1.jpg").arg(i), 0, QByteArray(int(fileBytes), 'n'));
            QTest::qWait(20);
        }
        tick.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(m_output + "/old_0.jpg"), 20000);
        QVERIFY(QFile::exists(m_output + "/new_39.jpg"));
        if (!zone.isNull())
            qputenv("TZ", zone);
        QVERIFY2(longestGapMs < 1000, qPrintable(QString::number(longestGapMs)));
    }

    void emptyOrRelativePathDeletesNothing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << QString();
        QTest::newRow("relative") << QStringLiteral("output");
        QTest::newRow("dot") << QStringLiteral(".");
    }

    void emptyOrRelativePathDeletesNothing()
    {
        QFETCH(QString, path);
        QTemporaryDir working;
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(working.path()));
        const QString top = writeAged(working.filePath("old.txt"), 7200);
        const QString inOutput = writeAged(working.filePath("output/old.png"), 7200);

        LogCapture log;
        FileMonitor monitor(path, 600000);
        monitor.checkExpireFile();
        QDir::setCurrent(previous);

        QVERIFY(QFile::exists(top));
        QVERIFY(QFile::exists(inOutput));
        QVERIFY(log.contains(QStringLiteral("File clean-up needs an absolute folder")));
    }
};

QTEST_GUILESS_MAIN(TestFileMonitor)
#include "tst_file_monitor.moc"
