/*
 * Tests for PrinterAdapterDriver over a PrinterMonitor whose job source is a FakeJobSource. The
 * tests check that the monitor's printed, error, deleted and renamed signals are passed on, and
 * that a printer which fails init is never announced. They also check that printersListed waits
 * until each printer of the first list has finished init, and that the user cannot add or delete
 * driver printers. Each test gets a new monitor and adapter from init(), while one LogCapture
 * stays for the whole test case.
 */
#include "adapter/printer_adapter_driver.h"
#include "fake_job_source.h"
#include "log_capture.h"
#include "printer_monitor.h"
#include "temp_program_folder.h"

#include <QSignalSpy>
#include <QtTest>

// The driver adapter on a monitor whose spooler is a fake.
class TestPrinterAdapterDriver : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    // Created once in initTestCase, so the tests take from it before the action they check.
    LogCapture *m_log = nullptr;
    PrinterMonitor *m_monitor = nullptr;
    std::unique_ptr<PrinterAdapterDriver> m_adapter;

private slots:
    void initTestCase() { m_log = new LogCapture; }
    void cleanupTestCase() { delete m_log; }

    void init()
    {
        m_monitor = new PrinterMonitor(std::make_unique<FakeJobSource>(std::make_shared<FakeJobSource::State>()));
        // The adapter is built on the monitor made just above, so each test starts without
        // printers or signals left over from an earlier test.
        m_adapter = std::make_unique<PrinterAdapterDriver>(m_monitor);
    }

    void cleanup() { m_adapter.reset(); }

    void monitorReportsArePassedOn()
    {
        QSignalSpy printed(m_adapter.get(), &PrinterAdapter::taskPrinted);
        QSignalSpy errors(m_adapter.get(), &PrinterAdapter::printJobError);
        QSignalSpy deleted(m_adapter.get(), &PrinterAdapter::printerDeleted);
        QSignalSpy renamed(m_adapter.get(), &PrinterAdapter::printerRenamed);
        emit m_monitor->taskPrinted("P", "T1");
        emit m_monitor->printJobError("P", "T2", 23);
        emit m_monitor->printerDeleted("P");
        emit m_monitor->printerRenamed("P", "Q");
        // printerRenamed is emitted last, so the test waits for it and then checks the other three
        // signals without waiting.
        QTRY_COMPARE(renamed.count(), 1);
        QCOMPARE(printed.value(0), (QList<QVariant>{"P", "T1"}));
        QCOMPARE(errors.value(0), (QList<QVariant>{"P", "T2", 23}));
        QCOMPARE(deleted.value(0), QList<QVariant>{"P"});
        QCOMPARE(renamed.value(0), (QList<QVariant>{"P", "Q"}));

        m_log->take();
        // refresh() is checked only through the log line it writes.
        m_adapter->refresh();
        QVERIFY(m_log->contains("refresh printres by user"));
    }

    void anUnknownPrinterIsDropped()
    {
        QSignalSpy added(m_adapter.get(), &PrinterAdapter::printerAdded);
        m_log->take();
        // The fake job source has no printer X, so its init fails. The adapter logs both the
        // failure and the end of init, and never emits printerAdded.
        emit m_monitor->printerAdded("X");
        QTRY_VERIFY(m_log->contains("Failed to init priter \"X\""));
        QVERIFY(m_log->contains("Printer finish init : \"X\""));
        QCOMPARE(added.count(), 0);
    }

    // The spooler's first list counts as listed once each of its printers
    // has been set up (here found unusable), not before.
    void listedOnceTheFirstListIsSetUp()
    {
        // X is in the state before the monitor is built, so it is part of the spooler's first
        // list.
        auto state = std::make_shared<FakeJobSource::State>();
        state->printers = QStringList{"X"};
        auto *monitor = new PrinterMonitor(std::make_unique<FakeJobSource>(state));
        PrinterAdapterDriver adapter(monitor);
        QVERIFY(!adapter.hasListed());
        m_log->take();
        bool initEndedFirst = false;
        // Records, at the moment printersListed fires, whether the end of X's init had already
        // been logged.
        connect(&adapter, &PrinterAdapter::printersListed, this,
                [&] { initEndedFirst = m_log->contains("Printer finish init : \"X\""); });
        QSignalSpy listed(&adapter, &PrinterAdapter::printersListed);
        QTRY_COMPARE(listed.count(), 1);
        QVERIFY(adapter.hasListed());
        QVERIFY(initEndedFirst);
    }

    void theUserCannotAddOrDeleteDriverPrinters()
    {
        m_log->take();
        // The arguments are an id, a name and two numbers; the driver adapter turns them down and
        // logs why.
        QVERIFY(!m_adapter->userAddPrinter({"id", "P", 203, 2}));
        QVERIFY(m_log->contains("Printer type(Driver) no support user add."));
        QSignalSpy deleted(m_adapter.get(), &PrinterAdapter::printerDeleted);
        m_adapter->userDeletePrinter("P");
        QVERIFY(m_log->contains("Printer type(Driver) no support user delete"));
        QCOMPARE(deleted.count(), 0);
    }
};

QTEST_MAIN(TestPrinterAdapterDriver)
#include "tst_printer_adapter_driver.moc"
