/*
 * Checks PrinterInfoEx against a private cupsd that has three queues. RawQueue and LabelQueue both
 * send to one listening printer, and LabelQueue takes its paper list from a PPD. HoldQueue sends
 * to a second listener that is held, so its first job stays in progress. initTestCase saves the
 * machine's own lpoptions files before it starts the listeners and then adds the queues.
 * cleanupTestCase stops the scheduler and checks that those files are unchanged, so every paper
 * choice made by the tests must go only to the private scheduler's lpoptions file.
 */
#include "printer_info_ex.h"
#include "private_cupsd.h"
#include "raw_print_listener.h"

#include <QDir>
#include <QtTest>

namespace {

const QString RawQueue = QStringLiteral("ZR_RAW");
const QString LabelQueue = QStringLiteral("ZR_LABEL");
const QString HoldQueue = QStringLiteral("ZR_HOLD");

// Returns the file's bytes, or the marker "<absent>" when the file cannot be opened. A file that
// is missing both before and after the run therefore compares equal, while one created during the
// run does not.
QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

// Gives the value that a micrometre count takes after a trip through float. 76200 becomes 76.2f,
// and widening that to double differs from the literal 76.2 in its low bits, so the exact
// comparisons below expect getPaperSize to return precisely this float-widened value.
double viaSinglePrecision(int micrometres)
{
    return double(float(micrometres) / 1000.0f);
}

} // namespace

// PrinterInfoEx against a cupsd of the test's own.
class TestPrinterInfoExCups : public QObject
{
    Q_OBJECT

private:
    PrivateCupsd m_cupsd;
    RawPrintListener m_printer;
    RawPrintListener m_busyPrinter;
    QMap<QString, QByteArray> m_machineOptions;

    // Lists the names of the queue's jobs in the order enumJobs gives them. A failed enumeration
    // gives an empty list, not an error.
    QStringList jobNames(PrinterInfoEx &info)
    {
        QStringList names;
        for (const SpoolerJob &job : info.enumJobs().value_or(QVector<SpoolerJob>()))
            names.append(job.documentName);
        return names;
    }

private slots:
    void initTestCase()
    {
        // The machine's own options, which nothing here may change.
        for (const QString &path : {QStringLiteral("/etc/cups/lpoptions"), QDir::homePath() + "/.cups/lpoptions"})
            m_machineOptions.insert(path, fileContent(path));

        // Both listeners must be listening before any queue is added, because each queue is
        // pointed at a listener's port.
        QVERIFY(m_printer.listen());
        QVERIFY(m_busyPrinter.listen());
        // clearJobsKeepsTheJobBeingPrinted relies on this hold to keep its first job in the
        // Processing state.
        m_busyPrinter.hold();
        ZR_START_PRIVATE_CUPSD(m_cupsd);
        QVERIFY2(m_cupsd.addRawQueue(RawQueue, m_printer.port()), qPrintable(m_cupsd.errorString()));
        QVERIFY2(m_cupsd.addPpdQueue(LabelQueue, qEnvironmentVariable("ZR_TEST_DATA") + "/zr_label_printer.ppd",
                                     m_printer.port()),
                 qPrintable(m_cupsd.errorString()));
        QVERIFY2(m_cupsd.addRawQueue(HoldQueue, m_busyPrinter.port()), qPrintable(m_cupsd.errorString()));
    }

    void cleanupTestCase()
    {
        // The scheduler is stopped first, and only then is each saved lpoptions file compared with
        // its current content.
        m_cupsd.stop();
        for (auto it = m_machineOptions.cbegin(); it != m_machineOptions.cend(); ++it)
            QCOMPARE(fileContent(it.key()), it.value());
    }

    void rawJobReachesThePrinterUnchanged()
    {
        PrinterInfoEx info(RawQueue);
        QVERIFY(info.isValid());
        // The payload is a short command line followed by all 256 byte values, so any filtering or
        // re-encoding on the way would change what the listener receives.
        QByteArray data("^XA^FO20,20^A0N,30,30^FDT1^FS^XZ\r\n");
        for (int byte = 0; byte < 256; ++byte)
            data.append(char(byte));

        QVERIFY(info.writeRawDataToPrinter(QStringLiteral("T1"), data));
        QVERIFY(m_printer.waitForJobs(1));
        QCOMPARE(m_printer.received().first(), data);
        // The scheduler's page log names each job by its title.
        QTRY_VERIFY(fileContent(m_cupsd.folder() + "/log/page_log").contains(" T1 "));
        // Once the listener has received the job, the queue is expected to empty without any
        // further call.
        QTRY_COMPARE(info.jobCount(), 0);

        // A name the scheduler has no queue for gives an invalid object.
        PrinterInfoEx missing(QStringLiteral("ZR_NONE"));
        QVERIFY(!missing.isValid());
    }

    void paperSizeThroughTheQueuesSizes()
    {
        PrinterInfoEx info(LabelQueue);
        QVERIFY(info.isValid());
        const QStringList names = info.paperNames();
        QVERIFY2(names.contains("custom_3x4in_3x4in") && names.contains("om_small-photo_100x150mm"),
                 qPrintable(names.join(' ')));
        // The queue's default paper until the user picks one.
        QCOMPARE(info.getPaperSize(), QSizeF(100, 150));

        // 76.2 x 101.6 mm is 3 x 4 inches, which matches the listed custom_3x4in_3x4in. The choice
        // is expected in the private scheduler's lpoptions file.
        QVERIFY(info.applyPaperSize(QSizeF(76.2, 101.6)));
        QVERIFY(fileContent(m_cupsd.lpoptionsPath()).contains("media=custom_3x4in_3x4in"));
        const QSizeF size = info.getPaperSize();
        QVERIFY(size.width() == viaSinglePrecision(76200));
        QVERIFY(size.height() == viaSinglePrecision(101600));
        // Again: the same size of the queue, not a failing user form.
        QVERIFY(info.applyPaperSize(QSizeF(76.2, 101.6)));

        // A size the queue does not list becomes a custom size...
        QVERIFY(info.applyPaperSize(QSizeF(50, 60)));
        QVERIFY(info.paperNames().contains("VELMORA 50 * 60"));
        QCOMPARE(info.getPaperSize(), QSizeF(50, 60));
        // A fresh object on the same queue also reads 50 x 60, so the custom size is stored with
        // the queue and not only inside info.
        PrinterInfoEx other(LabelQueue);
        QCOMPARE(other.getPaperSize(), QSizeF(50, 60));
        // ...within the range the queue takes.
        QVERIFY(!info.applyPaperSize(QSizeF(300, 100)));
        // A refused size leaves the previous choice in place.
        QCOMPARE(info.getPaperSize(), QSizeF(50, 60));

        // A queue without sizes takes neither.
        PrinterInfoEx raw(RawQueue);
        QVERIFY(!raw.applyPaperSize(QSizeF(100, 150)));
    }

    void paperTheUserChoseElsewhere_data()
    {
        QTest::addColumn<QString>("media");
        QTest::addColumn<QSizeF>("size");
        // Each row gives an lpoptions media value and the size in millimetres it should read back
        // as. The ",tray-1" source is dropped. Custom.4x6in gives 101.6 x 152.4. Custom.216x288 is
        // in points at 72 per inch, so 3 x 4 inches, which is 76.2 x 101.6. An unknown name reads
        // as -1 x -1.
        QTest::newRow("with a source") << "om_small-photo_100x150mm,tray-1" << QSizeF(100, 150);
        QTest::newRow("custom in inches") << "Custom.4x6in" << QSizeF(101.6, 152.4);
        QTest::newRow("custom in points") << "Custom.216x288" << QSizeF(76.2, 101.6);
        QTest::newRow("unknown") << "no-such-paper" << QSizeF(-1, -1);
    }

    void paperTheUserChoseElsewhere()
    {
        QFETCH(QString, media);
        QFETCH(QSizeF, size);
        QProcess lpoptions;
        // The media is set with the command-line lpoptions tool, and a PrinterInfoEx built
        // afterwards must read it back.
        lpoptions.start(QStringLiteral("lpoptions"), {"-p", LabelQueue, "-o", "media=" + media});
        QVERIFY(lpoptions.waitForFinished(10000));
        QCOMPARE(lpoptions.exitCode(), 0);

        PrinterInfoEx info(LabelQueue);
        const QSizeF found = info.getPaperSize();
        QVERIFY2(qFuzzyCompare(found.width(), size.width()) && qFuzzyCompare(found.height(), size.height()),
                 qPrintable(QStringLiteral("%1 x %2").arg(found.width()).arg(found.height())));
    }

    void clearJobsKeepsTheJobBeingPrinted()
    {
        PrinterInfoEx info(HoldQueue);
        QVERIFY(info.isValid());
        QCOMPARE(info.jobCount(), 0);
        QCOMPARE(info.clearJobs(), 0);

        QVERIFY(info.writeRawDataToPrinter(QStringLiteral("J1"), "first"));
        // Waits up to 20 seconds for the held listener to take J1, so that J2 and J3 queue behind
        // it.
        QTRY_VERIFY_WITH_TIMEOUT(info.enumJobs().value_or(QVector<SpoolerJob>()).value(0).state
                                     == SpoolerJob::Processing,
                                 20000);
        QVERIFY(info.writeRawDataToPrinter(QStringLiteral("J2"), "second"));
        QVERIFY(info.writeRawDataToPrinter(QStringLiteral("J3"), "third"));
        QCOMPARE(jobNames(info), (QStringList{"J1", "J2", "J3"}));
        QCOMPARE(info.jobCount(), 3);

        // The call returns 3 although J1 survives, so the count covers every job present at the
        // time of the call, while only the pending J2 and J3 are removed.
        QCOMPARE(info.clearJobs(), 3);
        QTRY_COMPARE(jobNames(info), QStringList{"J1"});

        // Let the held job go, so the scheduler stops at once.
        const int held = info.enumJobs().value_or(QVector<SpoolerJob>()).value(0).id;
        // Cancels the one remaining job through the Spooler, using the id of the first listed job.
        QVERIFY(Spooler::instance()->open(HoldQueue)->cancelJob(held));
        QTRY_COMPARE(info.jobCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPrinterInfoExCups)
#include "tst_printer_info_ex_cups.moc"
