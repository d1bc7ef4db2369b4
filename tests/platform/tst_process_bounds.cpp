#include "process_bounds.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr qint64 kMebibyte = 1024 * 1024;
// How the bounded child ends when an allocation is refused, and when
// nothing stopped it.
constexpr int kRefused = 3;
constexpr int kNeverStopped = 4;
const char kChildArgument[] = "--bounded-child";

// The child: bounds itself at 64 MiB past what it holds now, then fills
// fillMiB of memory, a mebibyte at a time, and waits for the bound.
int runBoundedChild(const QByteArray &how, int fillMiB)
{
    const bool watch = how == "watch" || (how == "limit" && ProcessBounds::sanitized());
    const qint64 bound = (watch ? ProcessBounds::residentBytes() : ProcessBounds::addressSpaceBytes()) + 64 * kMebibyte;
    const bool set = how == "watch" ? ProcessBounds::watchResidentMemory(bound, 5) : ProcessBounds::limitMemory(bound);
    if (!set)
        return 1;
    std::vector<void *> held;
    for (int i = 0; i < fillMiB; ++i) {
        void *block = std::malloc(kMebibyte);
        if (!block)
            return kRefused;
        std::memset(block, 1, kMebibyte);
        held.push_back(block);
    }
    // Long enough for the watch on a loaded machine; what stays within the
    // bound ends at once.
    const int waitMs = fillMiB > 64 ? 30000 : 50;
    QThread::msleep(waitMs);
    for (void *block : held)
        std::free(block);
    return fillMiB > 64 ? kNeverStopped : 0;
}

} // namespace

class TestProcessBounds : public QObject
{
    Q_OBJECT

private slots:
    // A process past its bound is stopped (an allocation refused, or ended
    // by the resident watch) and one within it runs on. Sanitizer builds
    // bound resident memory, as their address space cannot be bounded.
    void memoryBound_data()
    {
        QTest::addColumn<QByteArray>("how");
        QTest::addColumn<int>("fillMiB");
        QTest::addColumn<int>("exitCode");
        const int pastLimit = ProcessBounds::sanitized() ? ProcessBounds::MemoryBoundExitCode : kRefused;
        QTest::newRow("limit, past") << QByteArray("limit") << 256 << pastLimit;
        QTest::newRow("limit, within") << QByteArray("limit") << 16 << 0;
        QTest::newRow("resident watch, past") << QByteArray("watch") << 256 << int(ProcessBounds::MemoryBoundExitCode);
        QTest::newRow("resident watch, within") << QByteArray("watch") << 16 << 0;
    }

    void memoryBound()
    {
        QFETCH(QByteArray, how);
        QFETCH(int, fillMiB);
        QFETCH(int, exitCode);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(kChildArgument), QString::fromLatin1(how), QString::number(fillMiB)});
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), exitCode);
    }
};

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], kChildArgument) == 0)
        return runBoundedChild(argv[2], std::atoi(argv[3]));
    QCoreApplication app(argc, argv);
    TestProcessBounds test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_process_bounds.moc"
