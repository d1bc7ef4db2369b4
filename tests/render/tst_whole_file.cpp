#include "whole_file.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

// Output files on a small disk of the test's own: whatever does not reach
// the disk whole must not be left behind looking finished.
class TestWholeFile : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_disk;
    bool m_mounted = false;

    // Takes all but `freeKiB` of the disk.
    QString fill(int freeKiB) const
    {
        const QString path = m_disk + QStringLiteral("/filler");
        QFile filler(path);
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return QString();
        const qint64 target = 256 * 1024 - qint64(freeKiB) * 1024;
        const QByteArray block(4096, 'f');
        while (filler.size() < target && filler.write(block) > 0) {
        }
        return path;
    }

private slots:
    void init()
    {
        m_disk = m_dir.filePath(QStringLiteral("disk"));
        QVERIFY(QDir().mkpath(m_disk));
        if (::mount("tmpfs", QFile::encodeName(m_disk).constData(), "tmpfs", 0, "size=256k") != 0)
            QSKIP(qPrintable(QStringLiteral("no tmpfs of the test's own: ") + QString::fromLocal8Bit(strerror(errno))));
        m_mounted = true;
    }

    void cleanup()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_disk).constData(), MNT_DETACH);
        m_mounted = false;
    }

    void writtenWholeOrNotKept_data()
    {
        QTest::addColumn<int>("freeKiB");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("roomAfterFirstWrite");
        QTest::addColumn<bool>("commit");
        QTest::addColumn<bool>("kept");
        // Small writes only wait in the buffer: the failure shows on commit.
        QTest::newRow("buffered bytes on a full disk") << 0 << 100 << false << true << false;
        QTest::newRow("short write") << 32 << 200 * 1024 << false << true << false;
        // The bytes written once there is room again would sit after a gap.
        QTest::newRow("room back after a short write") << 32 << 200 * 1024 << true << true << false;
        QTest::newRow("room enough") << 128 << 100 * 1024 << false << true << true;
        QTest::newRow("never committed") << 128 << 100 << false << false << false;
        // The writer gave up: bytes it left in the buffer can never be flushed.
        QTest::newRow("never committed on a full disk") << 0 << 100 << false << false << false;
    }

    void writtenWholeOrNotKept()
    {
        QFETCH(int, freeKiB);
        QFETCH(int, bytes);
        QFETCH(bool, roomAfterFirstWrite);
        QFETCH(bool, commit);
        QFETCH(bool, kept);
        const QString filler = fill(freeKiB);
        QVERIFY(!filler.isEmpty());
        const QString path = m_disk + QStringLiteral("/out.bin");
        QByteArray written;
        {
            WholeFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // As the writers do: what write() answers is not looked at.
            const QByteArray first(bytes, 'a');
            file.write(first);
            written += first;
            if (roomAfterFirstWrite) {
                QVERIFY(QFile::remove(filler));
                const QByteArray second(1000, 'b');
                file.write(second);
                written += second;
            }
            if (commit)
                QCOMPARE(file.commit(), kept);
        }
        QCOMPARE(QFileInfo::exists(path), kept);
        if (kept) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), written);
        }
    }
};

QTEST_MAIN(TestWholeFile)
#include "tst_whole_file.moc"
