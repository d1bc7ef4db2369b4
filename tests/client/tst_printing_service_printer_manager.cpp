#include "../print_task/recording_task.h"
#include "fake_spooler.h"
#include "log_capture.h"
#include "printer/printer.h"
#include "printer_manager.h"
#include "temp_program_folder.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// A spooler with a default printer and no queues.
class DefaultPrinterSpooler : public FakeSpooler
{
public:
    QString defaultPrinterName() override { return QStringLiteral("Office"); }
};

QStringList namesOf(const QList<Printer *> &printers)
{
    QStringList names;
    for (const Printer *printer : printers)
        names.append(printer->printerName());
    return names;
}

} // namespace

class TestPrinterManager : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    PrinterManager *m_manager = nullptr;

    Printer *add(const QString &name)
    {
        auto *printer = new Printer(name);
        m_manager->addPrinter(name, printer);
        return printer;
    }

    RecordingTask *queue(Printer *printer, const QString &taskID)
    {
        auto *task = new RecordingTask(RecordingTask::dataWithId(taskID), printer);
        task->addToQueue();
        return task;
    }

private slots:
    void initTestCase() { m_folder.useAllUsersProfile(); }

    void init() { m_manager = new PrinterManager; }

    void cleanup()
    {
        delete m_manager;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void registryKeepsOneEntryPerName()
    {
        QSignalSpy added(m_manager, &PrinterManager::printerAdded);
        Printer *first = add(QStringLiteral("A"));
        add(QStringLiteral("B"));
        Printer *again = add(QStringLiteral("A"));
        QCOMPARE(namesOf(m_manager->availablePrinters()), (QStringList{"B", "A"}));
        QCOMPARE(m_manager->findPrinter(QStringLiteral("A")), again);
        QVERIFY(!m_manager->findPrinter(QStringLiteral("a")));
        QCOMPARE(added.count(), 3);
        delete first; // replaced entries stay their announcer's

        LogCapture log;
        Printer unnamed(QStringLiteral("x"));
        m_manager->addPrinter(QString(), &unnamed);
        m_manager->addPrinter(QStringLiteral("C"), nullptr);
        QCOMPARE(added.count(), 3);
        QVERIFY(log.contains(QStringLiteral("Invalid printer added :")));
    }

    void deleteForgetsAndAlwaysReports()
    {
        Printer *printer = add(QStringLiteral("A"));
        QSignalSpy deleted(m_manager, &PrinterManager::printerDeleted);
        m_manager->deletePrinter(QStringLiteral("A"));
        m_manager->deletePrinter(QStringLiteral("never"));
        QCOMPARE(deleted.count(), 2);
        QVERIFY(m_manager->availablePrinters().isEmpty());
        delete printer;
    }

    void taskLookups()
    {
        Printer *a = add(QStringLiteral("A"));
        Printer *b = add(QStringLiteral("B"));
        queue(a, QStringLiteral("T1"));
        RecordingTask *inB = queue(b, QStringLiteral("T2"));
        QVERIFY(m_manager->hasTask(QStringLiteral("T2")));
        QVERIFY(!m_manager->hasTask(QStringLiteral("T3")));
        QCOMPARE(m_manager->findTaskInAllPrinters(QStringLiteral("T2")), inB);
        QCOMPARE(m_manager->gerTaskByPrinterNameAndID(QStringLiteral("B"), QStringLiteral("T2")), inB);
        QVERIFY(!m_manager->getFinishedTaskByPrinerNameAndID(QStringLiteral("B"), QStringLiteral("T2")));

        LogCapture log;
        QVERIFY(!m_manager->gerTaskByPrinterNameAndID(QStringLiteral("Z"), QStringLiteral("T2")));
        QVERIFY(!m_manager->getFinishedTaskByPrinerNameAndID(QStringLiteral("Z"), QStringLiteral("T2")));
        QCOMPARE(log.lines().filter(QStringLiteral("Failed to find printer by ")).size(), 2);
    }

    void maxTaskCountReachesEveryQueue()
    {
        QCOMPARE(add(QStringLiteral("A"))->maxTaskCount(), PrinterManager::InitialMaxTaskCount);
        m_manager->setMaxTaskCount(7);
        QCOMPARE(m_manager->findPrinter(QStringLiteral("A"))->maxTaskCount(), 7);
        QCOMPARE(add(QStringLiteral("B"))->maxTaskCount(), 7);
    }

    void restartIsRelayed()
    {
        Printer *printer = add(QStringLiteral("A"));
        RecordingTask *task = queue(printer, QStringLiteral("T1"));
        QSignalSpy restarts(m_manager, &PrinterManager::taskRestartByTask);
        printer->restartTasks({task});
        QCOMPARE(restarts.count(), 1);
        QCOMPARE(restarts.at(0).at(0).value<PrintTask *>(), task);
    }

    void stopIdlesAtOnceWithWaitingTasks()
    {
        Printer *a = add(QStringLiteral("A"));
        Printer *b = add(QStringLiteral("B"));
        queue(a, QStringLiteral("T1"));
        queue(b, QStringLiteral("T2"));
        QSignalSpy idle(m_manager, &PrinterManager::printerManagerIdle);
        m_manager->checkIdle();
        QCOMPARE(idle.count(), 0);
        m_manager->stop();
        QCOMPARE(idle.count(), 1);
        QVERIFY(!a->isActive() && !b->isActive());
        b->resume();
        m_manager->checkIdle();
        QCOMPARE(idle.count(), 1);
    }

    void defaultPrinterComesFromSpooler()
    {
        DefaultPrinterSpooler spooler;
        Spooler::setInstance(&spooler);
        QCOMPARE(m_manager->defaultPrinterName(), QStringLiteral("Office"));
        Spooler::setInstance(nullptr);
    }
};

QTEST_MAIN(TestPrinterManager)
#include "tst_printing_service_printer_manager.moc"
