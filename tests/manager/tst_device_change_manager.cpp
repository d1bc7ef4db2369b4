/*
 * Tests the USB printer scans of DeviceChangeManager over a fake device tree. It checks which
 * usbmisc nodes count as printers and the order and thread of the add and delete signals. It also
 * checks the maker-and-model id read from an IEEE 1284 device id, and that the watch thread ends
 * when the manager is deleted. Scans run on the manager's own thread, so each check after a change
 * first waits in settle().
 */
#include "device_change_manager.h"
#include "fake_usb_tree.h"
#include "log_capture.h"
#include "temp_program_folder.h"
#include "usb_device_events.h"
#include "usb_printer_enumerator.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Returns once every scan queued so far has run.
void settle(DeviceChangeManager &manager)
{
    // A no-op queued to the manager's thread and waited for; that thread runs its queue in order,
    // so every scan queued before it has run.
    QMetaObject::invokeMethod(&manager, [] {}, Qt::BlockingQueuedConnection);
}

int countLines(const LogCapture &log, const QString &text)
{
    // Counts lines containing the text, not occurrences: a line with it twice counts once.
    int count = 0;
    for (const QString &line : log.lines())
        count += line.contains(text) ? 1 : 0;
    return count;
}

} // namespace

class TestDeviceChangeManager : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;

private slots:
    void scansReportArrivalsAndRemovalsByPath()
    {
        FakeUsbTree tree;
        // Numbered against path order, so that order shows.
        const QString later = tree.plug(QStringLiteral("1-4"), 0, FakeUsbTree::RegularFile, "MFG:Acme;MDL:L4;");
        // Plugged after 1-4 but expected first in the signals below, so a scan reports in path
        // order, not in plug order.
        const QString first = tree.plug(QStringLiteral("1-2"), 1, FakeUsbTree::RegularFile, "MFG:Acme;MDL:L2;");
        auto *events = new UsbDeviceEvents;
        DeviceChangeManager manager(events);
        QSignalSpy added(&manager, &DeviceChangeManager::addUSBPrinter);
        QSignalSpy deleted(&manager, &DeviceChangeManager::deleteUSBPrinter);
        QThread *scanThread = nullptr;
        // A direct connection runs the lambda in the emitting thread, so it records the thread the
        // scan ran on.
        connect(&manager, &DeviceChangeManager::addUSBPrinter, &manager,
                [&scanThread] { scanThread = QThread::currentThread(); }, Qt::DirectConnection);
        LogCapture log;

        emit events->deviceChange();
        settle(manager);
        // One device change gives one scan.
        QCOMPARE(countLines(log, QStringLiteral("Update USB printer list:")), 1);
        QCOMPARE(added.count(), 2);
        QCOMPARE(added.at(0).at(0).toString(), first);
        QCOMPARE(added.at(1).at(0).toString(), later);
        QCOMPARE(scanThread, manager.thread());
        QVERIFY(scanThread != QThread::currentThread());
        QCOMPARE(manager.deviceIdOfPath(first), QStringLiteral("Acme L2"));
        // A path never scanned has no id.
        QCOMPARE(manager.deviceIdOfPath(tree.interfacePath(QStringLiteral("9-9"))), QString());

        // Nothing changed.
        log.take();
        // With nothing plugged or unplugged, a scan logs each known printer as normal and emits
        // nothing.
        manager.refresh();
        settle(manager);
        QCOMPARE(countLines(log, QStringLiteral("USB printer normal:")), 2);
        QCOMPARE(countLines(log, QStringLiteral("USB printer add:")), 0);
        QCOMPARE(countLines(log, QStringLiteral("USB printer delete:")), 0);
        QCOMPARE(added.count(), 2);
        QCOMPARE(deleted.count(), 0);

        tree.unplug(QStringLiteral("1-2"), 1);
        emit events->deviceChange();
        settle(manager);
        QCOMPARE(deleted.count(), 1);
        QCOMPARE(deleted.at(0).at(0).toString(), first);
        QCOMPARE(added.count(), 2);
        QCOMPARE(manager.deviceIdOfPath(first), QString());
        QCOMPARE(manager.deviceIdOfPath(later), QStringLiteral("Acme L4"));
    }

    void onlyPrintersOfThePrinterDriverAreListed()
    {
        FakeUsbTree tree;
        // Only this node counts: it belongs to the printer driver, while the 2-2 node is bound to
        // usbfs.
        const QString printer = tree.plug(QStringLiteral("2-1"), 0, FakeUsbTree::RegularFile);
        tree.plug(QStringLiteral("2-2"), 1, FakeUsbTree::RegularFile, QByteArray(), QStringLiteral("usbfs"));
        // Another usbmisc node, and a class link leading out of sysfs.
        QDir().mkpath(tree.interfacePath(QStringLiteral("2-3")) + QStringLiteral("/usbmisc/hiddev0"));
        QFile::link(tree.interfacePath(QStringLiteral("2-3")) + QStringLiteral("/usbmisc/hiddev0"),
                    tree.root() + QStringLiteral("/sys/class/usbmisc/hiddev0"));
        const QString outside = tree.root() + QStringLiteral("/elsewhere/lp7");
        QDir().mkpath(outside);
        QFile::link(QStringLiteral("/sys"), outside + QStringLiteral("/device"));
        // lp7 leads out of the tree's sysfs to a folder whose device link points at the real /sys;
        // the scan must not list it.
        QFile::link(outside, tree.root() + QStringLiteral("/sys/class/usbmisc/lp7"));

        DeviceChangeManager manager(new UsbDeviceEvents);
        // Plugged with no device id, so nothing to read.
        QCOMPARE(manager.getUSBPrinterList(), QStringList{printer});
        // No id to read.
        QCOMPARE(manager.deviceIdOfPath(printer), QString());
    }

    void theShownIdIsMakerAndModel_data()
    {
        QTest::addColumn<QByteArray>("deviceId");
        QTest::addColumn<QString>("shown");
        // The id is the maker and the model joined by a space, with the short or long keys and
        // with spaces around values trimmed; a model alone is shown alone, and neither gives an
        // empty id.
        QTest::newRow("short keys") << QByteArray("MFG:Acme;CMD:TSPL,ZPL;MDL:L1 Pro;CLS:PRINTER;") << "Acme L1 Pro";
        QTest::newRow("long keys") << QByteArray("MANUFACTURER: Acme ;MODEL:L2;") << "Acme L2";
        QTest::newRow("model only") << QByteArray("MDL:L3;") << "L3";
        QTest::newRow("neither") << QByteArray("CMD:ZPL;garbage") << "";
    }

    void theShownIdIsMakerAndModel()
    {
        QFETCH(QByteArray, deviceId);
        QFETCH(QString, shown);
        QCOMPARE(UsbPrinterEnumerator::idFromIeee1284(deviceId), shown);
    }

    void theWatchThreadEndsWithTheManager()
    {
        FakeUsbTree tree;
        auto *manager = new DeviceChangeManager(new UsbDeviceEvents);
        QThread *watch = manager->thread();
        bool finished = false;
        // Direct, so the flag is set from the watch thread as it finishes, before delete returns.
        connect(watch, &QThread::finished, this, [&finished] { finished = true; }, Qt::DirectConnection);
        // Scans still queued do not hold it up.
        for (int i = 0; i < 5; ++i)
            manager->refresh();
        LogCapture log;
        // Returns only after the watch thread has finished, as the check below requires.
        delete manager;
        QVERIFY(finished);
        QVERIFY(!log.contains(QStringLiteral("still busy")));
    }
};

QTEST_MAIN(TestDeviceChangeManager)
#include "tst_device_change_manager.moc"
