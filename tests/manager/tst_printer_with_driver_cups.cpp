/*
 * Checks driver printers against a private cupsd with a raw queue and two queues from the same
 * PPD, one of which is set to a default of 300 dpi. Tests cover the resolution the spooler reports
 * per queue, initialisation finishing on the render manager's thread with the resolution saved to
 * settings, an unknown queue coming out invalid, and raw bytes arriving unchanged as a job named
 * after the task.
 */
#include "configuration.h"
#include "log_capture.h"
#include "printer/printer_with_driver.h"
#include "private_cupsd.h"
#include "queued_signal_spy.h"
#include "raw_print_listener.h"
#include "render_manager.h"
#include "settings_store.h"
#include "spooler.h"
#include "temp_program_folder.h"

#include <QProcess>
#include <QThread>
#include <QtTest>

#include <atomic>

namespace {

const QString RawQueue = QStringLiteral("ZR_RAW");
const QString LabelQueue = QStringLiteral("ZR_LABEL");
// Same PPD as LabelQueue; initTestCase changes only its default resolution.
const QString FineQueue = QStringLiteral("ZR_LABEL_300");

} // namespace

// Driver printers against a cupsd of the test's own.
class TestPrinterWithDriverCups : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    PrivateCupsd m_cupsd;
    RawPrintListener m_listener;

    // Initialises the printer the way its adapter does and waits for it.
    bool initialise(PrinterWithDriver &printer, QThread **finishedOn)
    {
        // Atomic because the direct-connected lambda runs on whichever thread emits finishInit.
        std::atomic<QThread *> thread{nullptr};
        const QMetaObject::Connection connection = connect(
            &printer, &Printer::finishInit, &printer, [&thread] { thread = QThread::currentThread(); },
            Qt::DirectConnection);
        QueuedSignalSpy finished(&printer, &Printer::finishInit);
        emit printer.startInit();
        const bool done = finished.wait(20000);
        // Disconnected before returning, because the lambda refers to the local thread variable.
        disconnect(connection);
        *finishedOn = thread;
        return done;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_listener.listen());
        ZR_START_PRIVATE_CUPSD(m_cupsd);
        const QString ppd = qEnvironmentVariable("ZR_TEST_DATA") + "/zr_label_printer.ppd";
        QVERIFY2(m_cupsd.addRawQueue(RawQueue, m_listener.port()), qPrintable(m_cupsd.errorString()));
        QVERIFY2(m_cupsd.addPpdQueue(LabelQueue, ppd, m_listener.port()), qPrintable(m_cupsd.errorString()));
        QVERIFY2(m_cupsd.addPpdQueue(FineQueue, ppd, m_listener.port()), qPrintable(m_cupsd.errorString()));
        // The same driver told to print finer by default.
        QProcess lpadmin;
        lpadmin.start(QStandardPaths::findExecutable(QStringLiteral("lpadmin"), {"/usr/sbin", "/usr/local/sbin"}),
                      {"-p", FineQueue, "-o", "Resolution=300dpi"});
        QVERIFY(lpadmin.waitForFinished(10000));
        QCOMPARE(lpadmin.exitCode(), 0);
    }

    void cleanupTestCase() { m_cupsd.stop(); }

    void theSpoolerNamesEachQueuesResolution()
    {
        QCOMPARE(Spooler::instance()->open(LabelQueue)->defaultResolution(), 203);
        QCOMPARE(Spooler::instance()->open(FineQueue)->defaultResolution(), 300);
        // The raw queue has no PPD and reports 0.
        QCOMPARE(Spooler::instance()->open(RawQueue)->defaultResolution(), 0);
    }

    void initialisationOnTheRenderThread_data()
    {
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("makeAndModel");
        QTest::addColumn<int>("resolution");
        QTest::addColumn<QString>("printerType");
        QTest::newRow("label printer") << LabelQueue << "ZR Test Label Printer" << 203 << "thermal";
        QTest::newRow("told to print finer") << FineQueue << "ZR Test Label Printer" << 300 << "thermal";
        // Although the spooler reports 0 for the raw queue, the settings are expected to hold 203
        // for it.
        QTest::newRow("raw queue") << RawQueue << "Local Raw Printer" << 203 << "other";
    }

    void initialisationOnTheRenderThread()
    {
        QFETCH(QString, queue);
        QFETCH(int, resolution);
        PrinterWithDriver printer(queue);
        QThread *finishedOn = nullptr;
        QVERIFY(initialise(printer, &finishedOn));
        // finishInit must come from the render manager's thread, not the test thread.
        QCOMPARE(finishedOn, printer.renderManager()->thread());
        QVERIFY(finishedOn != QThread::currentThread());
        QVERIFY(printer.isValid());
        QTEST(printer.makeAndModel(), "makeAndModel");
        QTEST(printer.printerType(), "printerType");
        QCOMPARE(printer.orientation(), 0);

        // Synced so the settings file on disk holds the saved resolution.
        Configuration::instance()->settings()->sync();
        const QByteArray ini = readFileBytes(Configuration::instance()->settings()->fileName());
        // The resolution key must come right after a group named after the queue.
        QVERIFY2(ini.contains("[" + queue.toUtf8() + "]\nresolution=" + QByteArray::number(resolution)),
                 ini.constData());
    }

    void anUnknownQueueIsDropped()
    {
        // No such queue exists in cupsd; initialisation still finishes, but the printer ends up
        // invalid.
        PrinterWithDriver printer(QStringLiteral("ZR_NONE"));
        QThread *finishedOn = nullptr;
        QVERIFY(initialise(printer, &finishedOn));
        QVERIFY(!printer.isValid());
    }

    void rawDataReachesThePrinterAsAJobOfTheTask()
    {
        PrinterWithDriver printer(RawQueue);
        QByteArray data("SIZE 100 mm,150 mm\r\nCLS\r\nPRINT 1\r\n");
        // Every byte value from 0 to 255 is appended, so any altering of the data shows in the
        // comparison.
        for (int byte = 0; byte < 256; ++byte)
            data.append(char(byte));
        const int before = m_listener.received().size();
        QCOMPARE(printer.writeRawData(QStringLiteral("TASK-42"), data), qint64(data.size()));
        QVERIFY(m_listener.waitForJobs(before + 1));
        QCOMPARE(m_listener.received().last(), data);
        // The task name must appear as a whole field in cupsd's page log, showing it named the
        // job.
        QTRY_VERIFY_WITH_TIMEOUT(readFileBytes(m_cupsd.folder() + "/log/page_log").contains(" TASK-42 "), 20000);
    }
};

QTEST_MAIN(TestPrinterWithDriverCups)
#include "tst_printer_with_driver_cups.moc"
