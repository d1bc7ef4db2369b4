/*
 * Prints the waybill markup through driver-based label queues of a private cupsd and checks what
 * the driver emitted against the same page rendered in-process. initTestCase loads the waybill and
 * starts the daemon that every row's queue is created on, and cleanupTestCase stops it. Each data
 * row makes its own queue, sets up a PrinterWithDriver on it and renders the task once. It then
 * waits for the label the driver produced and compares its size in dots, its ink box and its
 * barcode with the rendered page. A row ends only once lpstat shows the queue empty and enabled.
 */
#include "markup_task.h"
#include "render_checks.h"

#include "barcode_reader.h"
#include "configuration.h"
#include "label_driver_queue.h"
#include "log_capture.h"
#include "printer/printer_with_driver.h"
#include "private_cupsd.h"
#include "render_printout.h"
#include "settings_store.h"
#include "temp_program_folder.h"
#include "test_pictures.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

#include <memory>

// Registers LabelLanguage with the meta-type system so QTest data columns can carry it.
Q_DECLARE_METATYPE(LabelLanguage)

namespace {

// Resolution the label drivers print at; printer.resolution() is checked against it too.
constexpr int Dpi = 203;
// 4 x 6 inches in millimetres, which dots() turns into exactly 812 x 1218 dots.
const QSizeF FourBySix(101.6, 152.4);
const QSizeF Waybill(100, 150);

int dots(double millimetres)
{
    // Rounds to whole dots: 100 mm gives 799.2, so 799, and 150 mm gives 1181.1, so 1181.
    return qRound(millimetres * Dpi / 25.4);
}

QString lpstat(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("lpstat"), arguments);
    // Waits at most 10 seconds; on a timeout whatever lpstat wrote so far is returned, which may
    // be empty.
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

} // namespace

// The 100 x 150 mm waybill printed through queues of a private cupsd on
// the system's own label drivers, and read back from what the driver sent.
class TestDriverLabelPrintingCups : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    PrivateCupsd m_cupsd;
    QString m_waybill;

private slots:
    void initTestCase()
    {
        // ZR_TEST_DATA must name the folder holding the waybill; the whole test fails here if it
        // cannot be read.
        QFile file(qEnvironmentVariable("ZR_TEST_DATA") + QStringLiteral("/waybill_100x150.xml"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        m_waybill = QString::fromUtf8(file.readAll());
        // Started only after the waybill is read, so a missing file fails before any daemon runs.
        ZR_START_PRIVATE_CUPSD(m_cupsd);
    }

    void cleanupTestCase() { m_cupsd.stop(); }

    void theLabelPrintsOnTheQueuesPaper_data()
    {
        QTest::addColumn<LabelLanguage>("language");
        QTest::addColumn<QSizeF>("chosenPaper");
        QTest::addColumn<bool>("autoPageSize");
        QTest::addColumn<QSizeF>("printedPaper");

        // The queue's own 4 x 6 in, then the paper the page chooses.
        QTest::newRow("ZPL, queue paper") << LabelLanguage::Zpl << QSizeF() << false << FourBySix;
        QTest::newRow("ZPL, chosen paper") << LabelLanguage::Zpl << Waybill << false << Waybill;
        QTest::newRow("EPL2, queue paper") << LabelLanguage::Epl2 << QSizeF() << false << FourBySix;
        QTest::newRow("EPL2, chosen paper") << LabelLanguage::Epl2 << Waybill << false << Waybill;
        // The page's own size, which neither driver lists, over the
        // queue's paper and over a custom paper chosen before.
        QTest::newRow("ZPL, page size") << LabelLanguage::Zpl << QSizeF() << true << Waybill;
        QTest::newRow("EPL2, page size") << LabelLanguage::Epl2 << QSizeF() << true << Waybill;
        QTest::newRow("ZPL, page size over custom") << LabelLanguage::Zpl << QSizeF(80, 120) << true << Waybill;
        QTest::newRow("EPL2, page size over custom") << LabelLanguage::Epl2 << QSizeF(80, 120) << true << Waybill;
    }

    void theLabelPrintsOnTheQueuesPaper()
    {
        QFETCH(LabelLanguage, language);
        QFETCH(QSizeF, chosenPaper);
        QFETCH(bool, autoPageSize);
        QFETCH(QSizeF, printedPaper);

        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        // Each row gets its own queue: tag "ZPL, queue paper" becomes ZR_LABEL_ZPL_QUEUE_PAPER, so
        // no queue is reused between rows.
        const QString name = QStringLiteral("ZR_LABEL_") + QString(tag).remove(',').replace(' ', '_').toUpper();
        DriverLabelQueue queue(name, language);
        QVERIFY2(queue.create(m_cupsd), qPrintable(queue.errorString()));

        PrinterWithDriver printer(name);
        // An invalid QSizeF means no paper is set before the driver info is read, leaving the
        // queue's default.
        if (chosenPaper.isValid())
            QVERIFY(printer.setPaperSize(chosenPaper));
        // The capture starts before applyDriverInfo so the paper size it logs can be checked.
        LogCapture log;
        printer.applyDriverInfo(PrinterWithDriver::readDriverInfo(name));
        // The rows expect a chosen paper to survive applyDriverInfo; without one, the queue's 4 x
        // 6 in is expected.
        const QSizeF startPaper = chosenPaper.isValid() ? chosenPaper : FourBySix;
        // For the queue-paper rows the log must contain QSizeF(101.6, 152.4).
        QVERIFY2(log.contains(QStringLiteral("QSizeF(%1, %2)").arg(startPaper.width()).arg(startPaper.height())),
                 qPrintable(log.lines().join(QLatin1Char('\n'))));
        // What getPrinterConfig answers is the paper labels print on.
        const QSizeF configured = printer.getPaperSize();
        // Compared within 0.1 mm rather than exactly, since the sizes are doubles.
        QVERIFY(qAbs(configured.width() - startPaper.width()) < 0.1
                && qAbs(configured.height() - startPaper.height()) < 0.1);
        QCOMPARE(printer.resolution(), Dpi);
        // Set only after the paper checks, so those checks see the paper as the driver info left
        // it.
        printer.setAutoPageSize(autoPageSize);

        const QString id = QStringLiteral("TASK-") + name;
        // The id carries the queue name, so each row's task has its own id.
        MarkupTask task({m_waybill}, &printer, false, false, QJsonObject(), id);
        QVERIFY(task.isLoaded());
        RenderPrintout render(&task);
        QVERIFY(render.init());
        render.preRender();
        QVERIFY(render.render());
        // The first laid-out page, rendered in-process, is the reference the driver's bitmap is
        // measured against.
        const QImage expected = render.generateImage(render.layoutPages().first());

        const DriverLabel label = queue.waitForLabel(0);
        QVERIFY2(label.isValid(), "no label came from the driver");
        TestPictures::saveImage(label.image, QStringLiteral("driver_label_") + name.toLower());

        // EPL2 rounds its width up to a byte and names no length.
        const int widthTolerance = language == LabelLanguage::Zpl ? 2 : 8;
        QVERIFY2(qAbs(label.widthDots - dots(printedPaper.width())) <= widthTolerance,
                 qPrintable(QStringLiteral("printed %1 dots wide").arg(label.widthDots)));
        // Length is checked only for ZPL: 1181 dots for the waybill, 1218 for 4 x 6 in.
        if (language == LabelLanguage::Zpl) {
            QVERIFY2(qAbs(label.lengthDots - dots(printedPaper.height())) <= 2,
                     qPrintable(QStringLiteral("printed %1 dots long").arg(label.lengthDots)));
        }
        // Boxes in dots: within two of them, nothing scaled or moved.
        const QRectF printed = inkBounds(label.image, 1);
        const QRectF painted = inkBounds(expected, 1);
        QVERIFY2(sameBox(printed, painted, 2.5),
                 qPrintable(QStringLiteral("ink at %1, the page puts it at %2")
                                .arg(describeBox(printed), describeBox(painted))));
        // The barcode must still decode after the driver has rasterised the page.
        QCOMPARE(readBarcodeText(label.image, ZXing::BarcodeFormat::Code128), QStringLiteral("ZR1234567890DE"));

        // The job went through; the queue takes the next one.
        QVERIFY(QTest::qWaitFor([&] { return lpstat({"-o", name}).trimmed().isEmpty(); }, 20000));
        const QString state = lpstat({"-p", name});
        // A queue that stopped after a failed job would not report enabled.
        QVERIFY2(state.contains(QStringLiteral("enabled")), qPrintable(state));
    }
};

QTEST_MAIN(TestDriverLabelPrintingCups)
#include "tst_driver_label_printing_cups.moc"
