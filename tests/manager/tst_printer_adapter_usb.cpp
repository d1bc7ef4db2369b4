#include "adapter/printer_adapter_usb.h"
#include "configuration.h"
#include "device_change_manager.h"
#include "fake_spooler.h"
#include "fake_usb_tree.h"
#include "log_capture.h"
#include "printer_manager.h"
#include "no_driver_printer_config.h"
#include "printer/printer_with_usb.h"
#include "recording_task.h"
#include "render_manager.h"
#include "settings_store.h"
#include "temp_program_folder.h"
#include "usb_device_events.h"

#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const QString section = QStringLiteral("USB_Printer");

// An adapter over a device watch the test drives, and the printers it
// announced, which the printer manager would own.
struct UsbAdapterFixture
{
    UsbDeviceEvents *events = new UsbDeviceEvents;
    DeviceChangeManager *watch = new DeviceChangeManager(events);
    std::unique_ptr<PrinterAdapterUSB> adapter = std::make_unique<PrinterAdapterUSB>(watch);
    QSignalSpy added{adapter.get(), &PrinterAdapter::printerAdded};

    ~UsbAdapterFixture()
    {
        adapter.reset();
        for (const QList<QVariant> &announced : added)
            delete announced.at(1).value<Printer *>();
    }

    // Every scan queued so far has run and its reports reached the adapter.
    void settle()
    {
        QMetaObject::invokeMethod(watch, [] {}, Qt::BlockingQueuedConnection);
        QCoreApplication::processEvents();
    }

    void deviceChange()
    {
        emit events->deviceChange();
        settle();
    }

    Printer *printer(int index) const { return added.at(index).at(1).value<Printer *>(); }
};

// The printer manager over a USB adapter, as the client makes them, with
// one device plugged in and configured.
struct ManagedUsbPrinter
{
    ManagedUsbPrinter(const QString &port, FakeUsbTree::NodeKind kind, const QString &name)
        : path(tree.plug(port, 0, kind))
        , name(name)
    {
        Configuration::instance()->usbPrinterConfig()->addPrinter({path, name});
        manager = std::make_unique<PrinterManager>(PrinterManager::Adapters{
            nullptr, new PrinterAdapterUSB(new DeviceChangeManager(new UsbDeviceEvents)), nullptr});
    }

    // The device's printer once it is registered and its device open; null
    // when that does not come.
    PrinterWithUSB *registered()
    {
        if (!QTest::qWaitFor([this] { return manager->findPrinter(name) != nullptr; }))
            return nullptr;
        auto *printer = qobject_cast<PrinterWithUSB *>(manager->findPrinter(name));
        return printer && QTest::qWaitFor([printer] { return printer->isConnected(); }) ? printer : nullptr;
    }

    FakeUsbTree tree;
    const QString path;
    const QString name;
    FakeSpooler spooler;
    std::unique_ptr<PrinterManager> manager;
};

// Tasks queued on a printer, and what each told its page.
struct PageAnswers
{
    QObject page;
    QMap<QString, QList<QJsonObject>> answers;

    RecordingTask *queue(Printer *printer, const QString &taskID)
    {
        auto *task = new RecordingTask(RecordingTask::dataWithId(taskID), printer);
        QObject::connect(task, &PrintTask::sendMessage, &page,
                         [this, taskID](const QJsonObject &answer) { answers[taskID].append(answer); });
        printer->addTask(task);
        return task;
    }

    // One its queue has handed to the render thread; null when it was not
    // started.
    RecordingTask *drawn(Printer *printer, const QString &taskID)
    {
        RecordingTask *task = queue(printer, taskID);
        if (!QTest::qWaitFor([task] { return !task->transits.isEmpty(); }))
            return nullptr;
        emit printer->finishDownload(task);
        return task;
    }
};

qint64 writeOnRenderThread(Printer *printer, const QString &taskID)
{
    qint64 written = -1;
    QByteArray data("PRINT 1,1\r\n");
    QMetaObject::invokeMethod(
        printer->renderManager(), [&] { written = printer->writeRawData(taskID, data); },
        Qt::BlockingQueuedConnection);
    return written;
}

// Bytes waiting in the pipe behind a read descriptor.
int bytesIn(int fifo)
{
    int count = 0;
    return ioctl(fifo, FIONREAD, &count) == 0 ? count : -1;
}

} // namespace

class TestPrinterAdapterUSB : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;

    NoDriverPrinterConfig *config() const { return Configuration::instance()->usbPrinterConfig(); }

    // The queued init, the scan it asks for and what that reports.
    void startAdapter(UsbAdapterFixture &fixture, LogCapture &log)
    {
        QTRY_VERIFY(log.contains(QStringLiteral("Printer adapter init.")));
        fixture.settle();
    }

private slots:
    void init()
    {
        qRegisterMetaType<Printer *>();
        Configuration::instance()->settings()->remove(section);
    }

    void anEmptySectionMakesNothingAndScansOnce()
    {
        FakeUsbTree tree;
        tree.plug(QStringLiteral("1-1"), 0, FakeUsbTree::RegularFile);
        LogCapture log;
        UsbAdapterFixture fixture;
        startAdapter(fixture, log);
        QCOMPARE(fixture.added.count(), 0);
        QCOMPARE(log.lines().filter(QStringLiteral("Update USB printer list:")).size(), 1);
        QVERIFY(log.contains(QStringLiteral("USB printer add:")));
        QVERIFY(!log.contains(QStringLiteral("USB printer online:")));
    }

    void aConfiguredPrinterFollowsItsDevice()
    {
        FakeUsbTree tree;
        const QString path = tree.interfacePath(QStringLiteral("1-2"));
        config()->addPrinter({path, QStringLiteral("Label 1")});
        const QString other = tree.plug(QStringLiteral("1-3"), 1, FakeUsbTree::RegularFile);
        LogCapture log;
        UsbAdapterFixture fixture;
        QSignalSpy jobErrors(fixture.adapter.get(), &PrinterAdapter::printJobError);
        QSignalSpy unAdded(fixture.adapter.get(), &PrinterAdapter::unAddedPrinterList);
        startAdapter(fixture, log);

        // Registered while its device is absent, and offline.
        QCOMPARE(fixture.added.count(), 1);
        QCOMPARE(fixture.added.first().at(0).toString(), QStringLiteral("Label 1"));
        auto *printer = qobject_cast<PrinterWithUSB *>(fixture.printer(0));
        QVERIFY(printer);
        QCOMPARE(printer->devicePath(), path);
        QVERIFY(!printer->isOnline());

        tree.plug(QStringLiteral("1-2"), 0, FakeUsbTree::RegularFile);
        fixture.deviceChange();
        QVERIFY(printer->isOnline());
        QVERIFY(log.contains(QStringLiteral("USB printer online:")));
        QCOMPARE(writeOnRenderThread(printer, QStringLiteral("T-1")), qint64(11));

        tree.unplug(QStringLiteral("1-2"), 0);
        fixture.deviceChange();
        QVERIFY(!printer->isOnline());
        QVERIFY(log.contains(QStringLiteral("USB printer offline:")));
        QCOMPARE(writeOnRenderThread(printer, QStringLiteral("T-2")), qint64(0));
        QTRY_COMPARE(jobErrors.count(), 1);
        QCOMPARE(jobErrors.first(), (QVariantList{"Label 1", "T-2", 153}));

        // Back, but not scanned yet: the printer is offline and still not
        // listed as one to add.
        tree.plug(QStringLiteral("1-2"), 0, FakeUsbTree::RegularFile);
        fixture.adapter->listUnAddedPrinters(QString());
        QCOMPARE(unAdded.count(), 1);
        QCOMPARE(unAdded.first().at(0).toStringList(), QStringList{other});
        QVERIFY(log.contains(QStringLiteral("Printer not added list:")));
    }

    // Unplugged, the printer answers each task it had not drawn, once, with
    // why; the one drawn ends with its write, and the queue takes new tasks.
    void anUnpluggedPrinterAnswersItsWaitingTasks()
    {
        FakeUsbTree tree;
        const QString path = tree.plug(QStringLiteral("1-5"), 0, FakeUsbTree::RegularFile);
        config()->addPrinter({path, QStringLiteral("Label out")});
        LogCapture log;
        UsbAdapterFixture fixture;
        startAdapter(fixture, log);
        Printer *printer = fixture.printer(0);
        QVERIFY(printer->isOnline());
        PageAnswers page;
        const auto &answers = page.answers;
        RecordingTask *drawn = page.drawn(printer, QStringLiteral("T-drawn"));
        QVERIFY(drawn && page.drawn(printer, QStringLiteral("T-prepared")));
        page.queue(printer, QStringLiteral("T-waiting"));

        tree.unplug(QStringLiteral("1-5"), 0);
        fixture.deviceChange();
        QCOMPARE(answers.keys(), (QStringList{"T-prepared", "T-waiting"}));
        for (const QList<QJsonObject> &list : qAsConst(answers)) {
            QCOMPARE(list.size(), 1);
            QCOMPARE(list.first().value("msg").toString(), Error::messageFor(Error::InvalidUsbInstance));
            QCOMPARE(list.first().value("detail").toString(),
                     QStringLiteral("the printer Label out was unplugged before the task was drawn"));
        }
        QCOMPARE(printer->findTask(QStringLiteral("T-waiting"))->taskState(), int(PrintTask::Failed));
        QCOMPARE(printer->drawnTask(), drawn);
        QVERIFY(printer->isActive());
        // Nothing answers twice: the prepared one is not drawn either.
        emit printer->finishRender(drawn);
        QCoreApplication::processEvents();
        QVERIFY(!printer->drawnTask());
        QCOMPARE(answers.value("T-prepared").size(), 1);
    }

    // Deleted by the user, the printer answers each task it had not drawn,
    // once; the manager keeps it, so they are still found, and the one
    // drawn ends there. Its device is let go and can be added again.
    void aPrinterTheUserDeletesKeepsItsTasksFound()
    {
        LogCapture log;
        ManagedUsbPrinter usb(QStringLiteral("1-6"), FakeUsbTree::RegularFile, QStringLiteral("Label gone"));
        const QString &path = usb.path;
        const QString &name = usb.name;
        PrinterManager &manager = *usb.manager;
        PrinterWithUSB *printer = usb.registered();
        QVERIFY(printer);
        PageAnswers page;
        const auto &answers = page.answers;
        RecordingTask *drawn = page.drawn(printer, QStringLiteral("T-drawn"));
        QVERIFY(drawn);
        page.queue(printer, QStringLiteral("T-waiting"));

        QSignalSpy deleted(&manager, &PrinterManager::printerDeleted);
        manager.userDeletePrinter(name);
        QCOMPARE(deleted.count(), 1);
        QVERIFY(!manager.findPrinter(name));
        QCOMPARE(answers.keys(), QStringList{"T-waiting"});
        QCOMPARE(answers.value("T-waiting").size(), 1);
        QCOMPARE(answers.value("T-waiting").first().value("detail").toString(),
                 QStringLiteral("the printer Label gone was removed before the task was drawn"));
        PrintTask *found = manager.findTaskInAllPrinters({Site(), QStringLiteral("T-waiting")});
        QVERIFY(found);
        QCOMPARE(found->error().code(), Error::InvalidPrinter);
        QCOMPARE(manager.findTaskInAllPrinters({Site(), QStringLiteral("T-drawn")}), drawn);
        QCOMPARE(printer->drawnTask(), drawn);
        QTRY_VERIFY(!printer->isConnected());
        emit printer->finishRender(drawn);
        QCoreApplication::processEvents();
        QCOMPARE(answers.value("T-waiting").size(), 1);
        QVERIFY(!answers.contains("T-drawn"));

        PrinterAdapter *adapter = manager.printerAdapter(Printer::UsbKind);
        QVERIFY(adapter->userAddPrinter({path, name, 203, 2}));
        QTRY_VERIFY(qobject_cast<PrinterWithUSB *>(manager.findPrinter(name))->isConnected());
        QVERIFY(manager.findPrinter(name) != printer);
    }

    // How the device write of the task being drawn ended reaches that task
    // when the user deleted its printer meanwhile, and its name was added
    // again: printed, or failed with the write's code.
    void aDeletedPrintersDrawnTaskHearsHowItsWriteEnded_data()
    {
        QTest::addColumn<int>("node");
        QTest::addColumn<int>("printed");
        QTest::addColumn<QVector<int>>("errors");
        QTest::newRow("printed") << int(FakeUsbTree::RegularFile) << 1 << QVector<int>();
        QTest::newRow("failed") << int(FakeUsbTree::FullDevice) << 0 << QVector<int>{Error::WriteUsbError};
    }

    void aDeletedPrintersDrawnTaskHearsHowItsWriteEnded()
    {
        QFETCH(int, node);
        QFETCH(int, printed);
        QFETCH(QVector<int>, errors);
        LogCapture log;
        ManagedUsbPrinter usb(QStringLiteral("1-7"), FakeUsbTree::NodeKind(node), QStringLiteral("Label left"));
        const QString &path = usb.path;
        const QString &name = usb.name;
        PrinterManager &manager = *usb.manager;
        PrinterWithUSB *printer = usb.registered();
        QVERIFY(printer);
        PageAnswers page;
        RecordingTask *drawn = page.drawn(printer, QStringLiteral("T-drawn"));
        QVERIFY(drawn);

        // As a render does: the task finishes, then its bytes are written;
        // what the write tells is on its way as the user deletes the printer.
        emit printer->finishRender(drawn);
        writeOnRenderThread(printer, drawn->jobTitle());
        manager.userDeletePrinter(name);
        QVERIFY(!manager.findPrinter(name));
        PrinterAdapter *adapter = manager.printerAdapter(Printer::UsbKind);
        QVERIFY(adapter->userAddPrinter({path, name, 203, 2}));
        QVERIFY(manager.findPrinter(name) != printer);
        QTRY_COMPARE(drawn->printed + drawn->printerErrors.size(), 1);
        QCOMPARE(drawn->printed, printed);
        QCOMPARE(drawn->printerErrors, errors);
        QCOMPARE(drawn->error().code(), errors.value(0, Error::NoError));
    }

    // A device removed while it takes no more data: the scan that misses it
    // ends the write waiting on it with 154, and once back the printer
    // prints again.
    void aDeviceRemovedDuringABlockedWriteEndsIt()
    {
        FakeUsbTree tree;
        const QString path = tree.plug(QStringLiteral("1-4"), 0, FakeUsbTree::Fifo);
        config()->addPrinter({path, QStringLiteral("Label stuck")});
        LogCapture log;
        std::atomic<qint64> written{-1};
        UsbAdapterFixture fixture;
        QSignalSpy jobErrors(fixture.adapter.get(), &PrinterAdapter::printJobError);
        startAdapter(fixture, log);
        Printer *printer = fixture.printer(0);
        QVERIFY(printer->isOnline());

        // Held open but never read: the pipe fills and the write waits.
        const int held = ::open(QFile::encodeName(tree.node(0)).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(held >= 0);
        const auto closeHeld = qScopeGuard([held] { ::close(held); });
        QMetaObject::invokeMethod(
            printer->renderManager(),
            [printer, &written] {
                QByteArray data(1024 * 1024, 'x');
                written = printer->writeRawData(QStringLiteral("T-9"), data);
            },
            Qt::QueuedConnection);
        QTRY_VERIFY(bytesIn(held) > 0 && bytesIn(held) == fcntl(held, F_GETPIPE_SZ));

        tree.unplug(QStringLiteral("1-4"), 0);
        fixture.deviceChange();
        QVERIFY(log.contains(QStringLiteral("USB printer offline:")));
        QTRY_COMPARE_WITH_TIMEOUT(written.load(), qint64(0), 5000);
        QTRY_COMPARE(jobErrors.count(), 1);
        QCOMPARE(jobErrors.first(), (QVariantList{"Label stuck", "T-9", 154}));

        tree.plug(QStringLiteral("1-4"), 0, FakeUsbTree::RegularFile);
        fixture.deviceChange();
        QVERIFY(printer->isOnline());
        QCOMPARE(writeOnRenderThread(printer, QStringLiteral("T-10")), qint64(11));
        QCOMPARE(readFileBytes(tree.node(0)), QByteArray("PRINT 1,1\r\n"));
        QCOMPARE(jobErrors.count(), 1);
    }

    void addedPrintersAreKeptUntilDeleted()
    {
        FakeUsbTree tree;
        const QString path = tree.plug(QStringLiteral("2-1"), 0, FakeUsbTree::RegularFile, "MFG:Acme;MDL:L1;");
        const QString name = QStringLiteral("Shelf/2 \"Dock\"");
        {
            LogCapture log;
            UsbAdapterFixture fixture;
            startAdapter(fixture, log);
            QCOMPARE(fixture.adapter->usbDeviceId(path), QStringLiteral("Acme L1"));
            QVERIFY(fixture.adapter->userAddPrinter({path, name, 0, 3}));
            QCOMPARE(fixture.added.count(), 1);
            Printer *printer = fixture.printer(0);
            QCOMPARE(printer->printerName(), name);
            QCOMPARE(printer->resolution(), 203);
            QCOMPARE(printer->printDataType(), 3);
            // Its device was seen before it was added.
            QVERIFY(printer->isOnline());
        }
        Configuration::instance()->settings()->sync();
        SettingsStore file(Configuration::instance()->settings()->fileName());
        const QList<NoDriverPrinterConfig::PrinterConfig> stored = NoDriverPrinterConfig(section, &file).printers();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().name, name);
        QCOMPARE(stored.first().id, path);

        LogCapture log;
        {
            UsbAdapterFixture fixture;
            startAdapter(fixture, log);
            QCOMPARE(fixture.added.count(), 1);
            QPointer<Printer> printer = fixture.printer(0);
            QCOMPARE(printer->printerName(), name);
            QVERIFY(printer->isOnline());
            QCOMPARE(printer->printDataType(), 3);

            QSignalSpy deleted(fixture.adapter.get(), &PrinterAdapter::printerDeleted);
            fixture.adapter->userDeletePrinter(name);
            // Its owner keeps it for its tasks; the device is let go.
            QVERIFY(!printer.isNull());
            QTRY_VERIFY(!qobject_cast<PrinterWithUSB *>(printer.data())->isConnected());
            QCOMPARE(deleted.count(), 1);
            QCOMPARE(deleted.first().at(0).toString(), name);
            // No longer ours: listed as one to add.
            QSignalSpy unAdded(fixture.adapter.get(), &PrinterAdapter::unAddedPrinterList);
            fixture.adapter->listUnAddedPrinters(QString());
            QCOMPARE(unAdded.first().at(0).toStringList(), QStringList{path});
        }
        QVERIFY(config()->printers().isEmpty());
        UsbAdapterFixture fixture;
        log.take();
        startAdapter(fixture, log);
        QCOMPARE(fixture.added.count(), 0);
    }

    void printersWithoutNameOrIdAreRefused()
    {
        FakeUsbTree tree;
        const QString path = tree.plug(QStringLiteral("3-1"), 0, FakeUsbTree::RegularFile);
        Configuration::instance()->settings()->setValue(section + QStringLiteral("/Broken/model"), "L1");
        LogCapture log;
        UsbAdapterFixture fixture;
        startAdapter(fixture, log);
        QCOMPARE(fixture.added.count(), 0);
        QVERIFY(log.contains(QStringLiteral("Invalid param.")));

        // Nothing is written for them either.
        QVERIFY(!fixture.adapter->userAddPrinter({QString(), QStringLiteral("No id"), 203, 2}));
        QVERIFY(!fixture.adapter->userAddPrinter({path, QString(), 203, 2}));
        QCOMPARE(fixture.added.count(), 0);
        QCOMPARE(config()->printers().size(), 1);
        QVERIFY(!Configuration::instance()->settings()->contains(section + QStringLiteral("/id")));
    }

    void deletingOneOfTwoNamesOfADeviceKeepsTheOther()
    {
        FakeUsbTree tree;
        const QString path = tree.plug(QStringLiteral("4-1"), 0, FakeUsbTree::RegularFile);
        config()->addPrinter({path, QStringLiteral("A")});
        config()->addPrinter({path, QStringLiteral("B")});
        LogCapture log;
        UsbAdapterFixture fixture;
        startAdapter(fixture, log);
        QCOMPARE(fixture.added.count(), 2);
        // The later one holds the device.
        QPointer<Printer> later = fixture.printer(1);
        QCOMPARE(later->printerName(), QStringLiteral("B"));
        fixture.adapter->userDeletePrinter(QStringLiteral("A"));
        QVERIFY(!later.isNull());
        QCOMPARE(config()->printers().size(), 1);
    }
};

QTEST_MAIN(TestPrinterAdapterUSB)
#include "tst_printer_adapter_usb.moc"
