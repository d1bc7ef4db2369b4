/*
 * Tests PrinterWithUSB against a FakeUsbTree: a printer is pointed at a port folder, writes go
 * through it, and the test checks what lands in the fake device node and which signals and log
 * lines appear. Writes run on the printer's render thread, either blocking through
 * writeOnRenderThread or queued. While writes are queued, SIGUSR1 is sent to that thread again and
 * again. initTestCase installs a no-op handler for it without SA_RESTART, so each signal can cut a
 * write() short. FIFO nodes are drained by a FifoReader thread, and /proc/self/fd is scanned to
 * check which descriptors stay open on a node.
 */
#include "fake_usb_tree.h"
#include "log_capture.h"
#include "printer/printer_with_usb.h"
#include "render_manager.h"
#include "temp_program_folder.h"
#include "usb_printer_device.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads a FIFO from its own descriptor (also a writer, so it never sees
// the end while the printer reopens) until stopped and drained.
class FifoReader : public QThread
{
public:
    // Opening read-write makes this thread a writer too, so the FIFO never reports end of file
    // while the printer closes and reopens its end. O_CLOEXEC keeps the descriptor out of child
    // programs.
    FifoReader(const QString &path, int chunk, int pauseUs)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC))
        , m_chunk(chunk)
        , m_pauseUs(pauseUs)
    {
    }
    // Stops the thread before closing the descriptor, so run() never polls or reads a closed or
    // reused descriptor number.
    ~FifoReader() override
    {
        finish();
        ::close(m_fd);
    }

    // Returns only after one 50 ms poll has found nothing to read with the stop flag set, so bytes
    // already in the pipe are drained first. Calling it again after the thread has ended just
    // returns the same data.
    QByteArray finish()
    {
        m_stop = true;
        wait();
        return m_data;
    }

protected:
    // Exits only on a poll timeout seen after stop, so a writer that keeps feeding the pipe keeps
    // the loop reading. The pause after each read makes the device slow enough for the pipe to
    // fill and block the writer.
    void run() override
    {
        QByteArray buffer(m_chunk, Qt::Uninitialized);
        for (;;) {
            pollfd readable{m_fd, POLLIN, 0};
            const int ready = poll(&readable, 1, 50);
            if (ready == 0 && m_stop)
                return;
            // Errors such as EINTR, and timeouts before stop, just poll again.
            if (ready <= 0)
                continue;
            const ssize_t count = read(m_fd, buffer.data(), size_t(buffer.size()));
            if (count > 0)
                m_data.append(buffer.constData(), int(count));
            if (m_pauseUs)
                usleep(useconds_t(m_pauseUs));
        }
    }

private:
    int m_fd;
    int m_chunk;
    int m_pauseUs;
    // Set from the test thread and read on the reader thread, hence atomic.
    std::atomic<bool> m_stop{false};
    // Appended only by run(); the test thread reads it only after wait() in finish().
    QByteArray m_data;
};

// What the renderer does: write on the printer's render thread.
qint64 writeOnRenderThread(PrinterWithUSB &printer, const QString &taskID, QByteArray data)
{
    // Stays -1 only if the lambda never ran. The blocking connection keeps this thread waiting
    // until the lambda has run, so the captured references stay valid. Calling this from the
    // render thread itself would deadlock.
    qint64 written = -1;
    QMetaObject::invokeMethod(
        printer.renderManager(), [&] { written = printer.writeRawData(taskID, data); },
        Qt::BlockingQueuedConnection);
    return written;
}

// Reads pthread_self() on the render thread so the tests can aim pthread_kill at exactly the
// thread that is writing.
pthread_t renderThreadOf(PrinterWithUSB &printer)
{
    pthread_t thread{};
    QMetaObject::invokeMethod(
        printer.renderManager(), [&thread] { thread = pthread_self(); }, Qt::BlockingQueuedConnection);
    return thread;
}

// The descriptors of this process open on path.
QList<int> descriptorsOn(const QString &path)
{
    // Resolved to the canonical path so it can match the absolute targets of the links in
    // /proc/self/fd.
    const QString target = QFileInfo(path).canonicalFilePath();
    QList<int> result;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // QDir::System keeps entries whose links point at pipes, sockets or devices, which a plain
    // listing could drop.
    for (const QString &entry : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFileInfo(fds.filePath(entry)).symLinkTarget() == target)
            result.append(entry.toInt());
    }
    return result;
}

// Builds a buffer whose index prefix and fill letter tell payloads apart. For example, index 3 and
// size 10 give "3:" plus eight 'd', and index 27 gives "27:" plus 'b' fill. size must be at least
// the prefix length.
QByteArray payload(int index, int size)
{
    const QByteArray head = QByteArray::number(index) + ':';
    return head + QByteArray(size - head.size(), char('a' + index % 26));
}

// Does nothing. Its only purpose is to keep SIGUSR1 from ending the process while still
// interrupting a blocked write.
void ignoreSignal(int)
{
}

} // namespace

class TestPrinterWithUSB : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;

private slots:
    void initTestCase()
    {
        // Interrupts writes in progress; without SA_RESTART they return early.
        struct sigaction action = {};
        action.sa_handler = ignoreSignal;
        sigemptyset(&action.sa_mask);
        QCOMPARE(sigaction(SIGUSR1, &action, nullptr), 0);
    }

    void startsAsAnOfflineLabelPrinter()
    {
        PrinterWithUSB printer(QStringLiteral("Usb start"));
        QCOMPARE(printer.kind(), int(Printer::UsbKind));
        QCOMPARE(printer.makeAndModel(), QStringLiteral("USB"));
        QVERIFY(!printer.isOnline());
        QVERIFY(!printer.isRemote());
        QVERIFY(!printer.isConnected());
        QCOMPARE(printer.duplexModes(), QList<QPrinter::DuplexMode>{QPrinter::DuplexNone});
        // Each supported data type is listed with its number: TSPL as 2 and ZPL as 3.
        QCOMPARE(printer.printDataTypes(), (QList<Printer::PrintDataType>{{"TSPL", 2}, {"ZPL", 3}}));
        QCOMPARE(printer.getPaperSize(), QSizeF(0, 0));
    }

    void aPortFolderLeadsToItsPrinterNodeOnly()
    {
        FakeUsbTree tree;
        const QString plugged = tree.plug(QStringLiteral("1-2"), 3, FakeUsbTree::RegularFile);
        QCOMPARE(UsbPrinterDevice::nodeOfInterface(plugged), tree.node(3));
        // The same folder reached through a link.
        QVERIFY(QFile::link(plugged, tree.root() + QStringLiteral("/sys/bus-link")));
        QCOMPARE(UsbPrinterDevice::nodeOfInterface(tree.root() + QStringLiteral("/sys/bus-link")), tree.node(3));

        // A port without a printer, a folder outside sysfs, a path relative
        // to wherever the program runs, and a node that is not a printer's.
        QDir().mkpath(tree.interfacePath(QStringLiteral("1-3")));
        QDir().mkpath(tree.root() + QStringLiteral("/elsewhere/usbmisc/lp0"));
        QDir().mkpath(tree.interfacePath(QStringLiteral("1-4")) + QStringLiteral("/usbmisc/hiddev0"));
        // Each of these, including the empty path, must give no node at all rather than some other
        // device's.
        for (const QString &path : {tree.interfacePath(QStringLiteral("1-3")),
                                    tree.root() + QStringLiteral("/elsewhere"), QStringLiteral("sys/devices"),
                                    tree.interfacePath(QStringLiteral("1-4")), QString()})
            QVERIFY2(UsbPrinterDevice::nodeOfInterface(path).isEmpty(), qPrintable(path));
    }

    void aWriteReachesTheDeviceWhole()
    {
        FakeUsbTree tree;
        auto printer = std::make_unique<PrinterWithUSB>(QStringLiteral("Usb file"));
        QVERIFY(printer->setDevicePath(tree.plug(QStringLiteral("1-2"), 0, FakeUsbTree::RegularFile)));
        QCOMPARE(printer->devicePath(), tree.interfacePath(QStringLiteral("1-2")));
        // Child programs do not inherit the device.
        const QList<int> open = descriptorsOn(tree.node(0));
        QCOMPARE(open.size(), 1);
        QVERIFY(fcntl(open.first(), F_GETFD) & FD_CLOEXEC);

        QSignalSpy printed(printer.get(), &PrinterWithUSB::taskPrinted);
        QSignalSpy failed(printer.get(), &PrinterWithUSB::printJobError);
        QByteArray data("SIZE 40 mm,30 mm\r\nCLS\r\n");
        // All 256 byte values, including NUL, CR and LF, must arrive unchanged.
        for (int byte = 0; byte < 256; ++byte)
            data.append(char(byte));
        QCOMPARE(writeOnRenderThread(*printer, QStringLiteral("T-1"), data), qint64(data.size()));
        QCOMPARE(readFileBytes(tree.node(0)), data);
        QCOMPARE(printed.count(), 1);
        // taskPrinted carries the printer name, then the task ID.
        QCOMPARE(printed.first(), (QVariantList{"Usb file", "T-1"}));
        QCOMPARE(failed.count(), 0);

        // Destroying the printer must close its descriptor on the node.
        printer.reset();
        QVERIFY(descriptorsOn(tree.node(0)).isEmpty());
    }

    void aSlowDeviceTakesEveryByte()
    {
        FakeUsbTree tree;
        PrinterWithUSB printer(QStringLiteral("Usb slow"));
        QVERIFY(printer.setDevicePath(tree.plug(QStringLiteral("2-1"), 1, FakeUsbTree::Fifo)));
        // Reads 2048 bytes at a time with a 100 µs pause. Against 1 MiB of data, this keeps the
        // pipe full for most of the write.
        FifoReader reader(tree.node(1), 2048, 100);
        reader.start();

        QByteArray data(1024 * 1024, Qt::Uninitialized);
        // The value depends on the position, so a dropped, repeated or reordered chunk changes the
        // bytes compared at the end.
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(i * 7 + i / 251);
        const pthread_t renderThread = renderThreadOf(printer);

        std::atomic<qint64> written{-1};
        // Queued, not blocking, because this thread must keep signalling the render thread while
        // the write runs. That is also why written is atomic.
        QMetaObject::invokeMethod(
            printer.renderManager(), [&] { written = printer.writeRawData(QStringLiteral("T-big"), data); },
            Qt::QueuedConnection);
        // Signals cut the write short again and again while the reader lags.
        int interruptions = 0;
        QDeadlineTimer deadline(30000);
        // Sends a signal every 500 µs until the write returns or 30 s pass.
        while (written < 0 && !deadline.hasExpired()) {
            pthread_kill(renderThread, SIGUSR1);
            ++interruptions;
            QThread::usleep(500);
        }
        QCOMPARE(written.load(), qint64(data.size()));
        // More than ten signals shows that the write really was interrupted many times.
        QVERIFY(interruptions > 10);
        QCOMPARE(reader.finish(), data);
    }

    void anAbsentDeviceFailsEveryWrite_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("openError");
        // A kind of -1 means nothing is plugged in, so the path names only the interface folder.
        // openError is the errno expected in the open failure log line.
        QTest::newRow("not plugged in") << "3-1" << -1 << ENODEV;
        QTest::newRow("no device node") << "3-2" << int(FakeUsbTree::NoNode) << ENOENT;
    }

    void anAbsentDeviceFailsEveryWrite()
    {
        QFETCH(QString, port);
        QFETCH(int, kind);
        QFETCH(int, openError);
        FakeUsbTree tree;
        const QString path = kind < 0 ? tree.interfacePath(port) : tree.plug(port, 2, FakeUsbTree::NodeKind(kind));
        PrinterWithUSB printer(QStringLiteral("Usb absent"));
        LogCapture log;
        QVERIFY(!printer.setDevicePath(path));
        const QString opened = log.lines().join(QLatin1Char('\n'));
        // The errno must appear between spaces in the log line, so that one number cannot match
        // inside another.
        QVERIFY2(opened.contains(QStringLiteral("Failed to open device :")) && opened.contains(path)
                     && opened.contains(QStringLiteral(" %1 ").arg(openError)),
                 qPrintable(opened));

        QSignalSpy printed(&printer, &PrinterWithUSB::taskPrinted);
        QSignalSpy failed(&printer, &PrinterWithUSB::printJobError);
        QByteArray data("PRINT 1,1\r\n");
        // A write with no open device returns 0 and reports error code 153 with the printer name
        // and task ID.
        QCOMPARE(writeOnRenderThread(printer, QStringLiteral("T-2"), data), qint64(0));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first(), (QVariantList{"Usb absent", "T-2", 153}));
        QCOMPARE(printed.count(), 0);
        QVERIFY(log.contains(QStringLiteral("Invalid handle for device :")));
    }

    void aDeviceThatFailsWritesGives154()
    {
        // The FullDevice node relies on /dev/full, whose writes fail with ENOSPC.
        if (!QFile::exists(QStringLiteral("/dev/full")))
            QSKIP("no /dev/full here");
        FakeUsbTree tree;
        PrinterWithUSB printer(QStringLiteral("Usb full"));
        QVERIFY(printer.setDevicePath(tree.plug(QStringLiteral("4-1"), 0, FakeUsbTree::FullDevice)));
        QSignalSpy printed(&printer, &PrinterWithUSB::taskPrinted);
        QSignalSpy failed(&printer, &PrinterWithUSB::printJobError);
        LogCapture log;
        QByteArray data(5000, 'x');
        QCOMPARE(writeOnRenderThread(printer, QStringLiteral("T-3"), data), qint64(0));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first(), (QVariantList{"Usb full", "T-3", 154}));
        QCOMPARE(printed.count(), 0);
        const QString lines = log.lines().join(QLatin1Char('\n'));
        // The log line carries the requested size and the errno, both set off by spaces.
        QVERIFY2(lines.contains(QStringLiteral("Failed to write device :"))
                     && lines.contains(QStringLiteral(" 5000 %1 ").arg(ENOSPC)),
                 qPrintable(lines));
        // The device stays open until it is reported gone.
        QVERIFY(printer.isConnected());
    }

    void aPrinterPluggedInAgainIsReopened()
    {
        FakeUsbTree tree;
        PrinterWithUSB printer(QStringLiteral("Usb replug"));
        QVERIFY(printer.setDevicePath(tree.plug(QStringLiteral("5-1"), 0, FakeUsbTree::RegularFile)));
        printer.setIsOnline(true);
        QVERIFY(printer.isOnline());
        QSignalSpy failed(&printer, &PrinterWithUSB::printJobError);

        // The node disappears from the port, and the printer is told it is offline. The next write
        // then fails with 153.
        tree.unplug(QStringLiteral("5-1"), 0);
        printer.setIsOnline(false);
        QVERIFY(!printer.isOnline());
        QByteArray data("PRINT 1,1\r\n");
        QCOMPARE(writeOnRenderThread(printer, QStringLiteral("T-4"), data), qint64(0));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().at(2).toInt(), 153);

        // Back on the same port under another number.
        tree.plug(QStringLiteral("5-1"), 7, FakeUsbTree::RegularFile);
        printer.setIsOnline(true);
        QVERIFY(printer.isOnline());
        QCOMPARE(writeOnRenderThread(printer, QStringLiteral("T-5"), data), qint64(data.size()));
        QCOMPARE(readFileBytes(tree.node(7)), data);
        // The count is still 1, so the write after replugging raised no error.
        QCOMPARE(failed.count(), 1);
    }

    void goingOnAndOfflineNeverSplitsOrStraysAWrite()
    {
        FakeUsbTree tree;
        PrinterWithUSB printer(QStringLiteral("Usb toggled"));
        QVERIFY(printer.setDevicePath(tree.plug(QStringLiteral("6-1"), 0, FakeUsbTree::Fifo)));
        FifoReader reader(tree.node(0), 16384, 100);
        reader.start();
        QSignalSpy printed(&printer, &PrinterWithUSB::taskPrinted);
        QSignalSpy failed(&printer, &PrinterWithUSB::printJobError);
        const pthread_t renderThread = renderThreadOf(printer);

        // Each write is more than the device buffers, and signals cut it into
        // pieces, while the device comes and goes and this thread opens files
        // that could be given a descriptor number the printer let go.
        constexpr int Writes = 40;
        // Every payload is over 200 KiB and has its own size and prefix, so a split or misplaced
        // write shows up in the final comparison.
        std::vector<QByteArray> payloads;
        for (int i = 0; i < Writes; ++i)
            payloads.push_back(payload(i, 200 * 1024 + i));
        std::vector<qint64> results(Writes, -1);
        std::atomic<int> done{0};
        QTemporaryDir scratch;
        QList<QFile *> files;
        for (int i = 0; i < Writes; ++i) {
            QMetaObject::invokeMethod(
                printer.renderManager(),
                [&, i] {
                    // Each queued call works on its own copy of its payload.
                    QByteArray data = payloads[size_t(i)];
                    results[size_t(i)] = printer.writeRawData(QString::number(i), data);
                    ++done;
                },
                Qt::QueuedConnection);
            // Even rounds take the printer offline and odd rounds bring it online, while writes
            // are still queued.
            printer.setIsOnline(i % 2 == 1);
            for (int k = 0; k < 3; ++k) {
                auto *file = new QFile(scratch.filePath(QStringLiteral("%1-%2").arg(i).arg(k)), this);
                QVERIFY(file->open(QIODevice::ReadWrite));
                files.append(file);
            }
            // Only the six newest files stay open. Closing the older ones frees descriptor numbers
            // that the test or the printer may be given next. A write through a stale printer
            // descriptor would then land in one of these files, which the last loop checks.
            while (files.size() > 6)
                delete files.takeFirst();
            for (int poke = 0; poke < 10; ++poke) {
                pthread_kill(renderThread, SIGUSR1);
                QThread::usleep(100);
            }
        }
        QDeadlineTimer deadline(30000);
        while (done < Writes && !deadline.hasExpired()) {
            pthread_kill(renderThread, SIGUSR1);
            QThread::usleep(200);
        }
        QCOMPARE(done.load(), Writes);
        qDeleteAll(files);

        QByteArray expected;
        QList<int> codes;
        for (int i = 0; i < Writes; ++i) {
            const qint64 result = results[size_t(i)];
            // Each write delivers either nothing or its whole payload.
            QVERIFY2(result == 0 || result == payloads[size_t(i)].size(), qPrintable(QString::number(result)));
            if (result)
                expected += payloads[size_t(i)];
        }
        for (const QList<QVariant> &error : failed)
            codes.append(error.at(2).toInt());
        // Every failure must be 153 or 154, and on a miss the first code is printed.
        QVERIFY2(std::all_of(codes.begin(), codes.end(), [](int code) { return code == 153 || code == 154; }),
                 qPrintable(QString::number(codes.value(0))));
        // Each write raises exactly one of taskPrinted or printJobError.
        QCOMPARE(printed.count() + failed.count(), Writes);
        QVERIFY(printed.count() > 0);
        // The FIFO must hold exactly the successful payloads, in queue order, with nothing
        // interleaved.
        QCOMPARE(reader.finish(), expected);
        for (const QFileInfo &file : QDir(scratch.path()).entryInfoList(QDir::Files))
            QVERIFY2(file.size() == 0, qPrintable(file.fileName()));
    }
};

QTEST_MAIN(TestPrinterWithUSB)
#include "tst_printer_with_usb.moc"
