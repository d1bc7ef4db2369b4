/*
 * Runs a private cupsd through one full life: the environment it sets, the permissions and
 * configuration of its folder, the queues it adds and the errors it reports. It then checks that
 * nothing of it outlives its scope. processesMentioning scans /proc for any process still
 * referring to the folder.
 */
#include "private_cupsd.h"
#include "raw_print_listener.h"
#include "spooler.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include <cerrno>
#include <csignal>

// Command lines of running processes that mention the text.
static QStringList processesMentioning(const QString &text)
{
    QStringList found;
    // Each numeric entry in /proc is a process; one that ends between listing and opening fails to
    // open and is skipped.
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString &pid : pids) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        // cmdline separates arguments with NUL bytes; turning them into spaces lets the folder
        // path be found inside any argument.
        const QString line = QString::fromLocal8Bit(cmdline.readAll()).replace(QChar(0), QChar(' '));
        if (line.contains(text))
            found.append(pid + QLatin1Char(' ') + line);
    }
    return found;
}

class TestPrivateCupsd : public QObject
{
    Q_OBJECT

private slots:
    void startsWithQueuesAndStopsCleanly()
    {
        // Recorded before the cupsd exists, so the end of the test can check that both variables
        // are restored once it is destroyed.
        const QByteArray serverBefore = qgetenv("CUPS_SERVER");
        const QByteArray homeBefore = qgetenv("HOME");
        RawPrintListener listener;
        QVERIFY(listener.listen());

        QString folder;
        qint64 pid = 0;
        {
            PrivateCupsd cupsd;
            ZR_START_PRIVATE_CUPSD(cupsd);
            folder = cupsd.folder();
            pid = cupsd.pid();
            QVERIFY(pid > 0);
            QCOMPARE(qgetenv("CUPS_SERVER"), QFile::encodeName(cupsd.socketPath()));
            QVERIFY(cupsd.lpoptionsPath().startsWith(folder + '/'));
            // Backends run as another user and must reach the folder.
            QVERIFY(QFileInfo(folder).permissions().testFlag(QFile::ExeOther));
            QVERIFY(QFileInfo(folder).permissions().testFlag(QFile::ReadOther));
            const QString config = QString::fromUtf8(readAll(cupsd.folder() + "/cupsd.conf"));
            QVERIFY(config.contains("Browsing No"));
            QVERIFY(config.contains("WebInterface No"));
            QVERIFY(config.contains("<Policy default>"));
            // Exactly one Listen directive.
            QCOMPARE(config.count(QStringLiteral("Listen ")), 1);

            QVERIFY2(cupsd.addRawQueue("ZR_FIXTURE_RAW", listener.port()), qPrintable(cupsd.errorString()));
            QVERIFY2(cupsd.addPpdQueue("ZR_FIXTURE_PPD", qEnvironmentVariable("ZR_TEST_DATA") + "/zr_label_printer.ppd",
                                       listener.port()),
                     qPrintable(cupsd.errorString()));
            QVERIFY(Spooler::instance()->open("ZR_FIXTURE_RAW"));
            QVERIFY(Spooler::instance()->open("ZR_FIXTURE_PPD"));
            // Opening a queue that was never added must fail, so the two successes above depend on
            // the added queues.
            QVERIFY(!Spooler::instance()->open("ZR_FIXTURE_NONE"));
            // A PPD path that does not exist makes addPpdQueue fail, with an error string that
            // names lpadmin.
            QVERIFY(!cupsd.addPpdQueue("ZR_FIXTURE_BAD", folder + "/missing.ppd", listener.port()));
            QVERIFY(cupsd.errorString().contains("lpadmin"));

            cupsd.stop();
            QVERIFY(!cupsd.isRunning());
        }
        // Signal 0 only checks whether the process exists; -1 with ESRCH means the pid is gone
        // after the scope ends.
        QCOMPARE(::kill(pid_t(pid), 0), -1);
        QCOMPARE(errno, ESRCH);
        QCOMPARE(processesMentioning(folder), QStringList());
        QCOMPARE(qgetenv("CUPS_SERVER"), serverBefore);
        QCOMPARE(qgetenv("HOME"), homeBefore);
    }

private:
    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

QTEST_GUILESS_MAIN(TestPrivateCupsd)
#include "tst_private_cupsd.moc"
