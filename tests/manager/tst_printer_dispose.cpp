#include "busy_task.h"
#include "error.h"
#include "fake_usb_tree.h"
#include "log_capture.h"
#include "printer/printer_with_driver.h"
#include "printer/printer_with_usb.h"
#include "temp_program_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The descriptors of this process open on path.
int descriptorsOn(const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &entry : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        count += QFileInfo(fds.filePath(entry)).symLinkTarget() == target ? 1 : 0;
    return count;
}

// Reads what a FIFO holds, as a device that takes data again would.
qint64 drain(const QString &fifo)
{
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    qint64 total = 0;
    QByteArray buffer(65536, Qt::Uninitialized);
    QDeadlineTimer deadline(2000);
    while (!deadline.hasExpired()) {
        const ssize_t count = ::read(fd, buffer.data(), size_t(buffer.size()));
        if (count > 0)
            total += count;
        else
            QThread::msleep(10);
    }
    ::close(fd);
    return total;
}

} // namespace

// A printer deleted while its render thread still uses it, its task and
// the task's renderer: all of them stay until the render is over.
class TestPrinterDispose : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;

private slots:
    void aDriverPrinterOutlivesARenderPastTheWait()
    {
        LogCapture log;
        RenderWatch watch;
        auto *printer = new PrinterWithDriver(QStringLiteral("Busy driver"));
        QPointer<Printer> printerLeft(printer);
        printer->addTask(new BusyTask(QStringLiteral("T-sleep"), printer, &watch,
                                      [](BusyTask &) { QThread::msleep(2500); }));
        QTRY_VERIFY(watch.started);

        printer->dispose();
        // The wait is over long before the render.
        QVERIFY(!watch.returned);
        QVERIFY(log.contains(QStringLiteral("still busy after")));
        QVERIFY(!printerLeft.isNull());

        QTRY_VERIFY_WITH_TIMEOUT(printerLeft.isNull(), 10000);
        QVERIFY(watch.returned);
        QVERIFY(!watch.goneDuringRender);
    }

    // A device that takes no data (out of paper, offline) holds the write
    // until the printer is deleted; the write then gives up, and a device
    // that takes data again finds nobody writing.
    void aUsbPrinterDeletedDuringABlockedWriteGivesItUp()
    {
        FakeUsbTree tree;
        RenderWatch watch;
        auto *printer = new PrinterWithUSB(QStringLiteral("Usb stalled"));
        QVERIFY(printer->setDevicePath(tree.plug(QStringLiteral("7-1"), 0, FakeUsbTree::Fifo)));
        QPointer<Printer> printerLeft(printer);
        QSignalSpy printed(printer, &PrinterWithUSB::taskPrinted);
        QSignalSpy failed(printer, &PrinterWithUSB::printJobError);
        std::atomic<qint64> written{-1};
        printer->addTask(new BusyTask(QStringLiteral("T-stall"), printer, &watch, [&written](BusyTask &task) {
            QByteArray data(2 * 1024 * 1024, 'x');
            written = task.printer()->writeRawData(task.taskID(), data);
        }));
        QTRY_VERIFY(watch.started);
        QTest::qWait(100);
        QVERIFY(!watch.returned);

        printer->dispose();
        QTRY_VERIFY_WITH_TIMEOUT(printerLeft.isNull(), 10000);
        QVERIFY(watch.returned);
        QVERIFY(!watch.goneDuringRender);
        QCOMPARE(written.load(), qint64(0));
        QCOMPARE(descriptorsOn(tree.node(0)), 0);

        QVERIFY(drain(tree.node(0)) >= 0);
        QTest::qWait(100);
        QCOMPARE(printed.count(), 0);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first(), (QVariantList{"Usb stalled", "T-stall", int(Error::WriteUsbError)}));
    }
};

QTEST_MAIN(TestPrinterDispose)
#include "tst_printer_dispose.moc"
