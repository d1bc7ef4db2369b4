/*
 * Tests a monitor that deletes output files from one folder once they are too old or once the
 * folder holds too many bytes. Helpers write files with a chosen modification age and with names
 * in the pattern the client gives its outputs. Each case then runs a FileMonitor either one pass
 * at a time through checkExpireFile and expiryPassDone, or on its timer through start, and checks
 * which files survive. The age limit comes from the process-wide GeneralConfig, which init resets
 * to an hour before every case.
 */
#include "configuration.h"
#include "file_monitor.h"
#include "general_config.h"
#include "log_capture.h"
#include "output_folder_tally.h"
#include "temp_program_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Writes a file whose last modification lies `ageSeconds` in the past.
QString writeAged(const QString &path, qint64 ageSeconds, const QByteArray &content = "x")
{
    // The parent folder is made first so nested paths such as the "sub" folder need no setup; a
    // failure here shows up as the open failing.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // An empty result marks a failed or short write; only theFolderIsListedOffThePageThread checks
    // for it.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.flush())
        return {};
    // Set only after the data is flushed, so the write does not leave the time at now; an
    // ageSeconds of 3610 puts it ten seconds past the one-hour limit.
    file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
    return path;
}

// A name the client gives its output files; only such files may go.
QString own(const QString &folder, int n, const QString &extension = QStringLiteral(".jpg"))
{
    // Only n and the extension vary, so each call within a case names a distinct file; names
    // outside this pattern, such as notes.pdf, are expected to survive.
    return folder + QStringLiteral("/20260101_080000_000_%1_0_0123456789abcdef01234567").arg(n) + extension;
}

} // namespace

class TestFileMonitor : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    QString m_output;

    // The configuration is shared by every case, so a changed timeout lasts until the next init.
    GeneralConfig *general() const { return Configuration::instance()->generalConfig(); }

    // Returns whether expiryPassDone arrived within ten seconds of asking for one pass.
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
        // Clears whatever an earlier case left, so each case starts from an empty folder.
        QDir(m_output).removeRecursively();
        QVERIFY(QDir().mkpath(m_output));
        // One hour is the line the cases measure against: 3590 s stays, 3610 s goes.
        general()->setFileTimeoutPeriod(3600);
    }

    void onePassDeletesOnlyOldPlainFiles()
    {
        const QString young = writeAged(own(m_output, 1, ".png"), 3590);
        const QString old = writeAged(own(m_output, 2, ".pdf"), 3610);
        const QString oldError = writeAged(m_output + "/error_0123456789abcdef01234567.html", 3610);
        const QString hidden = writeAged(m_output + "/.hidden", 7200);
        const QString nested = writeAged(own(m_output + "/sub", 3, ".png"), 7200);
        const QString foreign = writeAged(m_output + "/notes.pdf", 7200);

        // The interval is ten minutes and start is never called, so only the explicit pass runs.
        FileMonitor monitor(m_output, 600000);
        QVERIFY(passOver(monitor));

        // Only old files directly in the folder and named as outputs or error pages go; hidden,
        // nested and foreign files stay even at two hours, and so does the subfolder.
        QVERIFY(QFile::exists(young));
        QVERIFY(!QFile::exists(old));
        QVERIFY(!QFile::exists(oldError));
        QVERIFY(QFile::exists(hidden));
        QVERIFY(QFile::exists(nested));
        QVERIFY(QFile::exists(foreign));
        QVERIFY(QFileInfo(m_output + "/sub").isDir());
    }

    // The timeout is read at each pass: a 100 s old file outlives the one-hour limit, then goes
    // once the limit is 60 s.
    void changedTimeoutCountsAtTheNextPass()
    {
        const QString file = writeAged(own(m_output, 1, ".bmp"), 100);
        FileMonitor monitor(m_output, 600000);
        QVERIFY(passOver(monitor));
        QVERIFY(QFile::exists(file));

        general()->setFileTimeoutPeriod(60);
        QVERIFY(passOver(monitor));
        QVERIFY(!QFile::exists(file));
    }

    void firstPassOneIntervalAfterStart()
    {
        const QString file = writeAged(own(m_output, 1, ".png"), 7200);
        FileMonitor monitor(m_output, 1000);
        // No pass runs at start: the old file is still there at once and after 100 ms, and goes
        // only after one interval.
        monitor.start();
        QVERIFY(QFile::exists(file));
        QTest::qWait(100);
        QVERIFY(QFile::exists(file));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(file), 10000);

        // And it goes on: a later file goes at a later pass.
        const QString later = writeAged(own(m_output, 2, ".png"), 7200);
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

    // Thirty 100 KiB files aged 30 s down to 1 s never expire by age, so only the 1 MiB bound can
    // remove them, oldest first.
    void folderStaysWithinItsBound()
    {
        QFETCH(bool, remade);
        const QByteArray content(100 * 1024, 'p');
        FileMonitor monitor(m_output, 600000);
        monitor.setMaxTotalBytes(1024 * 1024);
        monitor.start();
        // The folder is replaced after the monitor has started, so the bound must hold for the new
        // folder too.
        if (remade) {
            QTest::qWait(100);
            QVERIFY(QDir(m_output).removeRecursively());
            QVERIFY(QDir().mkpath(m_output));
            QTest::qWait(100);
        }
        const QString nested = writeAged(own(m_output + "/sub", 99, ".pdf"), 60, QByteArray(2 * 1024 * 1024, 'n'));
        QStringList files;
        for (int i = 0; i < 30; ++i)
            files.append(writeAged(own(m_output, i), 30 - i, content));

        const auto total = [&] {
            qint64 bytes = 0;
            // Counts only files directly in the folder; the 2 MiB nested file is outside this sum
            // and must survive.
            for (const QFileInfo &file : QDir(m_output).entryInfoList(QDir::Files))
                bytes += file.size();
            return bytes;
        };
        // Ten files make 1024000 bytes and fit under 1048576; eleven make 1126400 and do not, so
        // at most ten remain.
        QTRY_VERIFY_WITH_TIMEOUT(total() <= 1024 * 1024, 10000);
        QVERIFY(!QFile::exists(files.first()));
        for (int i = 25; i < 30; ++i)
            QVERIFY2(QFile::exists(files.at(i)), qPrintable(files.at(i)));
        QVERIFY(QFile::exists(nested));
    }

    // The folder is listed on the monitor's thread, at the start and when
    // a new file takes it past the bound, never on the thread that answers
    // pages: each listing here waits until the test lets it go, and the
    // test's thread goes on meanwhile.
    void theFolderIsListedOffThePageThread()
    {
        const qint64 fileBytes = 1024;
        for (int i = 0; i < 100; ++i)
            QVERIFY(!writeAged(own(m_output, i), 3000 - i, QByteArray(int(fileBytes), 'o')).isEmpty());
        QMutex mutex;
        QList<QThread *> listers;
        QSemaphore release;
        // Each listing records its thread and then blocks until the test releases it, for at most
        // 30 s, while the test's own thread keeps waiting and writing.
        OutputFolderTally::setListingHook([&] {
            {
                QMutexLocker locker(&mutex);
                listers.append(QThread::currentThread());
            }
            release.tryAcquire(1, 30000);
        });
        const auto listings = [&] {
            QMutexLocker locker(&mutex);
            return listers.size();
        };
        {
            FileMonitor monitor(m_output, 600000);
            // 110 KiB holds the first 100 files; the 20 added later make 120 KiB and force a
            // second listing.
            monitor.setMaxTotalBytes(100 * fileBytes + 10 * fileBytes);
            monitor.start();
            QVERIFY(QTest::qWaitFor([&] { return listings() >= 1; }, 20000)); // the first count
            release.release();
            for (int i = 100; i < 120; ++i)
                writeAged(own(m_output, i), 0, QByteArray(int(fileBytes), 'n'));
            QVERIFY(QTest::qWaitFor([&] { return listings() >= 2; }, 20000)); // past the bound
            // Enough permits that every later listing passes at once.
            release.release(1000);
            QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(own(m_output, 0)), 20000);
            QVERIFY(QFile::exists(own(m_output, 119)));
        }
        // Cleared only after the monitor is destroyed, so no listing runs the lambda once its
        // captured locals are gone.
        OutputFolderTally::setListingHook({});
        QVERIFY(!listers.contains(QThread::currentThread()));
    }

    // Through a link the folder's files are someone else's: neither their
    // age nor the bound removes one.
    void aLinkedFolderLosesNothing()
    {
        QTemporaryDir elsewhere;
        QStringList files;
        for (int i = 0; i < 20; ++i)
            files.append(writeAged(own(elsewhere.path(), i), 7200, QByteArray(64 * 1024, 'e')));
        QVERIFY(QDir(m_output).removeRecursively());
        // The output path becomes a link to twenty old 64 KiB files, far over both the age limit
        // and the 64 KiB bound.
        QVERIFY(QFile::link(elsewhere.path(), m_output));
        // Removes only the link, and also when a check returns early.
        const auto unlink = qScopeGuard([&] { QFile::remove(m_output); });

        LogCapture log;
        FileMonitor monitor(m_output, 600000);
        monitor.setMaxTotalBytes(64 * 1024);
        monitor.start();
        writeAged(own(m_output, 100), 0, QByteArray(64 * 1024, 'n'));
        QVERIFY(passOver(monitor));
        for (const QString &file : files)
            QVERIFY2(QFile::exists(file), qPrintable(file));
        QVERIFY(log.contains("Output folder is a link"));
    }

    void emptyOrRelativePathDeletesNothing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << QString();
        QTest::newRow("relative") << QStringLiteral("output");
        QTest::newRow("dot") << QStringLiteral(".");
    }

    // The working folder is switched to one holding an "output" folder, so a relative path would
    // resolve onto these old files.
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
        // Restored before the checks, so a failing check does not leave the process in the
        // temporary folder.
        QDir::setCurrent(previous);

        QVERIFY(QFile::exists(top));
        QVERIFY(QFile::exists(inOutput));
        QVERIFY(log.contains(QStringLiteral("File clean-up needs an absolute folder")));
    }
};

QTEST_GUILESS_MAIN(TestFileMonitor)
#include "tst_file_monitor.moc"
