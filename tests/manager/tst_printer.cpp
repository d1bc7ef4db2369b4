/*
 * Qt tests for printers that talk to an in-memory spooler, each test making its own FakeSpooler,
 * while all of them share the Configuration singleton's settings store. The tests cover the start
 * state of a driver printer, which defaults applyDriverInfo picks, and which of those are written
 * to settings or kept only in memory. They also cover an unprintable or unknown printer, renaming
 * a settings group, and paper size and raw jobs through the spooler. One test uses threads to show
 * that reading the paper size does not wait on a raw job that is still being written.
 */
#include "configuration.h"
#include "fake_spooler.h"
#include "log_capture.h"
#include "printer/printer_with_driver.h"
#include "settings_store.h"
#include "temp_program_folder.h"

#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <thread>

using DriverInfo = PrinterWithDriver::DriverInfo;
// QTest::addColumn and QFETCH only accept registered metatypes, so without this the resolutions
// column of driverDefaults_data would not compile.
Q_DECLARE_METATYPE(QList<int>)

namespace {

// Baseline info for a queue the driver found and can print on; each test overrides only the fields
// it checks.
DriverInfo printableInfo()
{
    DriverInfo info;
    info.found = true;
    info.makeAndModel = QStringLiteral("Label Maker 4");
    info.printable = true;
    info.resolution = 203;
    info.paperSize = QSizeF(100, 150);
    return info;
}

} // namespace

// Printers over an in-memory spooler.
class TestPrinter : public QObject
{
    Q_OBJECT

private:
    // Held for the whole lifetime of the test object, so every test slot runs with it in place.
    TempProgramFolder m_folder;

    // Reads the shared store directly, which lets a test tell a value that was written out from a
    // value that exists only in the printer object.
    static bool inSettings(const QString &key)
    {
        return Configuration::instance()->settings()->contains(key);
    }

private slots:
    // Builds the printer without init(), so these are the values from the constructor alone.
    void driverPrinterStartsOnlineWithItsDataTypes()
    {
        FakeSpooler spooler;
        PrinterWithDriver printer(QStringLiteral("Start"));
        QCOMPARE(printer.kind(), int(Printer::DriverKind));
        QVERIFY(printer.isValid());
        QVERIFY(printer.isOnline());
        QVERIFY(!printer.isRemote());
        // The four data types come with the ids 0 to 3, in this order.
        QCOMPARE(printer.printDataTypes(),
                 (QList<Printer::PrintDataType>{{"RAW", 0}, {"Image", 1}, {"TSPL", 2}, {"ZPL", 3}}));
        QVERIFY(printer.makeAndModel().isEmpty());
        // Nothing opened the spooler yet.
        QCOMPARE(spooler.openCount, 0);
    }

    // Each row gives the supported resolutions, the queue's own resolution and the paper, then the
    // expected results. For example, "609 thermal" lists only 609 while the queue says 300: the
    // stored value is 300, and 609 is used only once that stored value is removed. In "queue names
    // none" the queue gives 0, so 203 is stored, and 300 is the fallback. Rows at 203, 406 and 609
    // expect "thermal", rows at 300 and 600 expect "other", and only the 297x210 paper expects
    // orientation 1.
    void driverDefaults_data()
    {
        QTest::addColumn<QList<int>>("resolutions");
        QTest::addColumn<int>("queueResolution");
        QTest::addColumn<QSizeF>("paper");
        QTest::addColumn<QString>("printerType");
        QTest::addColumn<int>("defaultResolution");
        QTest::addColumn<int>("storedResolution");
        QTest::addColumn<int>("orientation");
        QTest::newRow("203 thermal") << QList<int>{203, 300} << 203 << QSizeF(100, 150) << "thermal" << 203 << 203 << 0;
        QTest::newRow("406 thermal") << QList<int>{406} << 406 << QSizeF(100, 150) << "thermal" << 406 << 406 << 0;
        QTest::newRow("609 thermal") << QList<int>{609} << 300 << QSizeF(100, 150) << "thermal" << 609 << 300 << 0;
        QTest::newRow("300 other") << QList<int>{300, 203} << 300 << QSizeF(100, 150) << "other" << 300 << 300 << 0;
        QTest::newRow("600 other") << QList<int>{600} << 600 << QSizeF(100, 150) << "other" << 600 << 600 << 0;
        QTest::newRow("none") << QList<int>{} << 203 << QSizeF(100, 150) << "other" << 203 << 203 << 0;
        QTest::newRow("queue names none") << QList<int>{300} << 0 << QSizeF(100, 150) << "other" << 300 << 203 << 0;
        QTest::newRow("landscape paper") << QList<int>{203} << 203 << QSizeF(297, 210) << "thermal" << 203 << 203 << 1;
        QTest::newRow("square paper") << QList<int>{203} << 203 << QSizeF(100, 100) << "thermal" << 203 << 203 << 0;
    }

    void driverDefaults()
    {
        QFETCH(QList<int>, resolutions);
        QFETCH(int, queueResolution);
        QFETCH(QSizeF, paper);
        // The data tag goes into the name, so each row writes its own settings group and no row
        // can see a resolution stored by an earlier row.
        const QString name = QStringLiteral("Defaults %1").arg(QTest::currentDataTag());
        PrinterWithDriver printer(name);
        DriverInfo info = printableInfo();
        info.supportedResolutions = resolutions;
        info.resolution = queueResolution;
        info.paperSize = paper;
        info.duplexModes = {QPrinter::DuplexNone, QPrinter::DuplexLongSide};
        info.defaultDuplexMode = QPrinter::DuplexLongSide;

        // The capture is created before applyDriverInfo so that it holds the duplex log line
        // written during that call.
        LogCapture log;
        printer.applyDriverInfo(info);
        QVERIFY(printer.isValid());
        QCOMPARE(printer.makeAndModel(), QStringLiteral("Label Maker 4"));
        QTEST(printer.printerType(), "printerType");
        QTEST(printer.orientation(), "orientation");
        QCOMPARE(printer.duplexModes(), info.duplexModes);
        QCOMPARE(printer.duplexMode(), int(QPrinter::DuplexLongSide));
        // The stored resolution is the queue's and is written out...
        QTEST(printer.resolution(), "storedResolution");
        // The key is built with the same group-name encoding that the printer uses for its
        // settings.
        QVERIFY(inSettings(AbstractConfig::encodeGroupName(name) + "/resolution"));
        // ...while the in-memory defaults never are.
        QVERIFY(!inSettings(AbstractConfig::encodeGroupName(name) + "/printerType"));
        QVERIFY(!inSettings(AbstractConfig::encodeGroupName(name) + "/orientation"));
        QVERIFY(log.contains(QStringLiteral("Printer info : \"%1\" duplex mode :").arg(name)));

        // Without the stored value the first supported resolution stands.
        Configuration::instance()->settings()->remove(AbstractConfig::encodeGroupName(name) + "/resolution");
        QTEST(printer.resolution(), "defaultResolution");
    }

    // When the driver reports printable as false, the resolution set earlier (600) and orientation
    // 0 stay, even though the paper given is landscape, and a failure is logged.
    void aPrinterThatCannotPrintKeepsItsResolution()
    {
        PrinterWithDriver printer(QStringLiteral("Unprintable"));
        printer.setResolution(600);
        DriverInfo info = printableInfo();
        info.printable = false;
        info.paperSize = QSizeF(297, 210);
        LogCapture log;
        printer.applyDriverInfo(info);
        QVERIFY(printer.isValid());
        QCOMPARE(printer.resolution(), 600);
        QCOMPARE(printer.orientation(), 0);
        QVERIFY(log.contains(QStringLiteral("Failed to get printer info.")));
    }

    // The fake spooler has no queue by this name, so init() leaves the printer invalid, yet it
    // still emits finishInit exactly once.
    void anUnknownPrinterTurnsInvalid()
    {
        FakeSpooler spooler;
        PrinterWithDriver printer(QStringLiteral("ZR no such printer"));
        QSignalSpy finished(&printer, &Printer::finishInit);
        LogCapture log;
        printer.init();
        QVERIFY(!printer.isValid());
        QCOMPARE(finished.count(), 1);
        QVERIFY(log.contains(QStringLiteral("Failed to printer info for \"ZR no such printer\"")));
    }

    // The old name holds a slash, so its group is looked up through encodeGroupName. After
    // rename() the values move to "New name", and the old group is gone.
    void renameMovesTheSettingsGroup()
    {
        Printer printer(QStringLiteral("Old/name"));
        printer.setResolution(300);
        printer.setRotate(2);
        printer.rename(QStringLiteral("New name"));
        QCOMPARE(printer.printerName(), QStringLiteral("New name"));
        QCOMPARE(printer.resolution(), 300);
        QCOMPARE(printer.rotate(), 2);
        QVERIFY(inSettings(QStringLiteral("New name/resolution")));
        QVERIFY(!Configuration::instance()->settings()->childGroups().contains(
            AbstractConfig::encodeGroupName(QStringLiteral("Old/name"))));
        // A fresh PrintingConfig read from the store shows that rotate was written out, not only
        // kept in the renamed object.
        PrintingConfig reread(QStringLiteral("New name"), Configuration::instance()->settings());
        QCOMPARE(reread.rotate(), 2);
    }

    // The base Printer has no paper list: it reports 0x0, accepts any size, and writes no raw
    // bytes.
    void aPrinterWithoutPaperSizesTakesAny()
    {
        Printer printer(QStringLiteral("Base"));
        QCOMPARE(printer.getPaperSize(), QSizeF(0, 0));
        QVERIFY(printer.setPaperSize(QSizeF(100, 150)));
        QByteArray data("x");
        QCOMPARE(printer.writeRawData(QStringLiteral("T"), data), 0);
    }

    // The form size is given in thousandths of a millimetre (101600 gives 101.6 mm). Both the read
    // and the set go through a single open of the spooler.
    void paperSizeThroughTheSpooler()
    {
        FakeSpooler spooler;
        spooler.forms = {{QStringLiteral("4x6"), QSize(101600, 152400)}};
        FakeSpooler::Printer fake;
        fake.papers = {{1, QStringLiteral("4x6")}};
        fake.settings.fields = SpoolerDeviceSettings::FormName;
        fake.settings.formName = QStringLiteral("4x6");
        spooler.printers.insert(QStringLiteral("Paper"), fake);
        PrinterWithDriver printer(QStringLiteral("Paper"));
        QVERIFY(qAbs(printer.getPaperSize().width() - 101.6) < 1e-4);
        QVERIFY(printer.setPaperSize(QSizeF(101.6, 152.4)));
        QCOMPARE(spooler.openCount, 1);

        // A printer the spooler cannot open.
        PrinterWithDriver missing(QStringLiteral("Missing"));
        // A queue the spooler cannot open reports -1x-1, and setting its paper fails.
        QCOMPARE(missing.getPaperSize(), QSizeF(-1, -1));
        QVERIFY(!missing.setPaperSize(QSizeF(100, 150)));
    }

    // The render thread writes a long raw job while the GUI thread asks for
    // the paper: the answer must not wait for the job.
    void thePaperIsReadWhileARawJobIsWritten()
    {
        // The paper is given only as width and length, 1000 by 1500, which the printer reports as
        // 100 by 150.
        FakeSpooler spooler;
        FakeSpooler::Printer fake;
        fake.settings.fields = SpoolerDeviceSettings::PaperWidth | SpoolerDeviceSettings::PaperLength;
        fake.settings.paperWidth = 1000;
        fake.settings.paperLength = 1500;
        spooler.printers.insert(QStringLiteral("Busy"), fake);
        PrinterWithDriver printer(QStringLiteral("Busy"));

        QSemaphore writing;
        QSemaphore release;
        // The hook runs inside the spooler write: it signals that the write has started, then
        // blocks the writer until release is given.
        spooler.writing = [&](const QString &) {
            writing.release();
            release.acquire();
        };
        QMutex orderMutex;
        QStringList order;
        const auto happened = [&](const QString &what) {
            QMutexLocker locker(&orderMutex);
            order.append(what);
        };
        // 1 MiB raw job, written on a second thread that stands in for the render thread.
        std::thread writer([&] {
            QByteArray data(1 << 20, 'x');
            printer.writeRawData(QStringLiteral("T1"), data);
            happened(QStringLiteral("written"));
        });
        // Waits up to 30 s until the writer is blocked inside the spooler, so the paper is read
        // while the job is open.
        QVERIFY(writing.tryAcquire(1, 30000));
        // Should the read wait for the job, the job is let go in the end,
        // so the order shows it instead of a hang.
        QSemaphore paperRead;
        // Frees the writer after the paper has been read, or after 3 s at most, so a read that
        // blocks on the job ends the test with the wrong order rather than a hang.
        std::thread releaser([&] {
            paperRead.tryAcquire(1, 3000);
            release.release();
        });
        const QSizeF paper = printer.getPaperSize();
        happened(QStringLiteral("paper"));
        paperRead.release();
        writer.join();
        releaser.join();

        QCOMPARE(order, (QStringList{"paper", "written"}));
        QCOMPARE(paper, QSizeF(100, 150));
        // The job that was blocked still ends normally once it is released.
        QVERIFY(spooler.printers[QStringLiteral("Busy")].rawJobs.value(0).ended);
    }

    // The first write is refused and returns 0, and the spooler count of 2 opens shows the handle
    // was opened again. The next write reuses that handle with no further open, and only the
    // accepted job T2 is recorded.
    void aRefusedRawWriteReopensTheHandle()
    {
        FakeSpooler spooler;
        spooler.printers.insert(QStringLiteral("Raw"), FakeSpooler::Printer());
        PrinterWithDriver printer(QStringLiteral("Raw"));
        QByteArray data("^XA^FDlabel^FS^XZ");

        spooler.printers[QStringLiteral("Raw")].refuseDocument = true;
        QCOMPARE(printer.writeRawData(QStringLiteral("T1"), data), 0);
        const int opened = spooler.openCount;
        QCOMPARE(opened, 2);

        spooler.printers[QStringLiteral("Raw")].refuseDocument = false;
        QCOMPARE(printer.writeRawData(QStringLiteral("T2"), data), qint64(data.size()));
        QCOMPARE(spooler.openCount, opened);
        const QVector<FakeSpooler::RawJob> jobs = spooler.printers[QStringLiteral("Raw")].rawJobs;
        QCOMPARE(jobs.size(), 1);
        QCOMPARE(jobs[0].documentName, QStringLiteral("T2"));
        QCOMPARE(jobs[0].data, data);
        QVERIFY(jobs[0].ended);
    }
};

// The class is declared in this .cpp, so its moc output has to be included at the end.
QTEST_MAIN(TestPrinter)
#include "tst_printer.moc"
