/*
 * Runs the printout, print-to-file and XPS renderers against a private CUPS daemon, so that jobs
 * can be checked as received bytes, spooler job attributes and page log entries. A raw queue
 * passes every job to m_listener, and a second, model queue sends its jobs to m_duplexListener.
 * Both queues are set up once in initTestCase, and init removes stored settings for both before
 * each test. Each test renders MarkupTask labels with init, preRender and render, then decodes the
 * received PDF with PdfPages at Dpi to check page count, page size and where ink lands. Counting
 * received jobs before rendering lets nextJob pick the new job and lets noJobSince show that
 * nothing was sent.
 */
#include "markup_task.h"
#include "render_checks.h"

#include "configuration.h"
#include "log_capture.h"
#include "settings_store.h"
#include "printer/printer.h"
#include "printer/printer_with_driver.h"
#include "private_cupsd.h"
#include "raw_print_listener.h"
#include "render_print_out_file.h"
#include "render_printout.h"
#include "render_printout_xps.h"
#include "temp_program_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Whatever a renderer sends to this queue reaches m_listener unchanged, so its jobs can be read
// back as PDF.
const QString RawQueue = QStringLiteral("ZR_RENDER_RAW");
// A PostScript driver with its duplexer installed, set to two-sided.
const QString DuplexQueue = QStringLiteral("ZR_RENDER_DUPLEX");
// Received pages are rasterised at this resolution; pixels / (Dpi / 25.4) gives millimetres, so 28
// mm is qRound(223.8) = 224 rows.
constexpr int Dpi = 203;

// A label with a filled 4 x 4 mm black square at (left, top) mm.
QString squareLabel(double widthMm, double heightMm, double left = 0, double top = 0)
{
    // %1 and %2 occur twice and arg replaces every occurrence, so the caption repeats the page
    // size; left and top place the square in millimetres.
    return QStringLiteral(R"(<page width="%1" height="%2" margins="0">)"
                          R"(<rect left="%3" top="%4" width="4" height="4" style="fillColor:#000000;borderWidth:0"/>)"
                          R"(<layout left="4" top="20" width="20" height="8"><text width="20" height="8">Parcel %1 x %2</text>)"
                          R"(</layout></page>)")
        .arg(widthMm)
        .arg(heightMm)
        .arg(left)
        .arg(top);
}

// The three sizes differ, so pages laid out at their own size can be told apart from pages on the
// queue's paper.
const QStringList ThreeLabels{squareLabel(100, 150), squareLabel(50, 80), squareLabel(70, 100)};

class RecordingXps : public RenderPrintoutXPS
{
public:
    using RenderPrintoutXPS::RenderPrintoutXPS;
    QStringList opened;

protected:
    // Records the path instead of opening the file, so the test can find and read it.
    void openFile(const QString &path) override { opened.append(path); }
};

// Lists the output folder when the finished document is handed to the spooler.
class OutputWatchingRender : public RenderPrintout
{
public:
    using RenderPrintout::RenderPrintout;
    QFileInfoList outputFiles;

protected:
    bool deliver(QPagedPaintDevice *device) override
    {
        // The folder comes from the path that outputFileName gives for index 0. The listing is
        // taken before the base deliver runs, while the document still exists.
        outputFiles = QDir(QFileInfo(outputFileName(QString(), 0)).path()).entryInfoList(QDir::Files);
        return RenderPrintout::deliver(device);
    }
};

bool sameSize(const QSizeF &actual, const QSizeF &expected)
{
    // Allows half a millimetre on each side.
    return qAbs(actual.width() - expected.width()) < 0.5 && qAbs(actual.height() - expected.height()) < 0.5;
}

QString describeSize(const QSizeF &size)
{
    return QStringLiteral("%1 x %2 mm").arg(size.width()).arg(size.height());
}

} // namespace

// Renderers that print through the system's printers, against a cupsd of
// the test's own whose raw queue hands every job to the test's listener.
class TestRenderViaPrinterCups : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    PrivateCupsd m_cupsd;
    RawPrintListener m_listener;
    RawPrintListener m_duplexListener;

    // The bytes of the next job on the queue.
    QByteArray nextJob(int before)
    {
        // Returns an empty array if the job never arrives; index before is the first job received
        // after the count was taken.
        if (!m_listener.waitForJobs(before + 1))
            return QByteArray();
        return m_listener.received().at(before);
    }

    // Lays the task's pages out and renders them with render.
    static bool printWith(MarkupTask &task, Render &render)
    {
        // init is skipped for a task that failed to load, and the result of preRender is not
        // checked.
        if (!task.isLoaded() || !render.init())
            return false;
        render.preRender();
        return render.render();
    }

    // Whether no job reached the printer since before: a marker job sent
    // now is the next one to arrive, since a queue prints in order.
    bool noJobSince(int before)
    {
        // The marker goes straight to the raw queue, without any renderer.
        PrinterWithDriver marker(RawQueue);
        QByteArray data("marker");
        if (marker.writeRawData(QStringLiteral("marker"), data) != data.size() || !m_listener.waitForJobs(before + 1))
            return false;
        // Exactly one new job arrived and it is the marker, so the renderer sent nothing to this
        // queue in between.
        return m_listener.received().size() == before + 1 && m_listener.received().last() == "marker";
    }

    // The spooler logs a finished job with its title.
    bool jobLogged(const QString &title)
    {
        const QString pageLog = m_cupsd.folder() + QStringLiteral("/log/page_log");
        // Polls the page log for up to 20 seconds; the spaces around the title stop one task ID
        // from matching inside a longer one.
        return QTest::qWaitFor([&] { return readFileBytes(pageLog).contains(" " + title.toUtf8() + " "); }, 20000);
    }

private slots:
    void initTestCase()
    {
        // The listener must listen before the queue is added, because the queue is given its port.
        QVERIFY(m_listener.listen());
        ZR_START_PRIVATE_CUPSD(m_cupsd);
        QVERIFY2(m_cupsd.addRawQueue(RawQueue, m_listener.port()), qPrintable(m_cupsd.errorString()));
        QVERIFY(m_duplexListener.listen());
        QVERIFY2(m_cupsd.addModelQueue(DuplexQueue, QStringLiteral("drv:///sample.drv/generic.ppd"),
                                       m_duplexListener.port(), {"Option1=True", "Duplex=DuplexNoTumble"}),
                 qPrintable(m_cupsd.errorString()));
    }

    // Stops the private daemon once all tests have run.
    void cleanupTestCase() { m_cupsd.stop(); }

    // Every test starts from the queue's default settings.
    void init()
    {
        // Without this, settings stored by an earlier test under a queue's name would change the
        // later rows.
        Configuration::instance()->settings()->remove(RawQueue);
        Configuration::instance()->settings()->remove(DuplexQueue);
    }

    void theJobIsTwoSidedAsThePrinterIsSet_data()
    {
        QTest::addColumn<QString>("queue");
        QTest::addColumn<int>("duplexMode"); // -1: none stored
        QTest::addColumn<QString>("sides");
        // With nothing stored, the duplex queue's own setting applies, and mode 0 overrides it to
        // one-sided. On the raw queue, modes 1 and 2 give long edge for portrait pages, and 3
        // gives short edge.
        QTest::newRow("queue's own two-sided") << DuplexQueue << -1 << "two-sided-long-edge";
        QTest::newRow("none over the queue's two-sided") << DuplexQueue << 0 << "one-sided";
        QTest::newRow("auto, portrait") << RawQueue << 1 << "two-sided-long-edge";
        QTest::newRow("long side") << RawQueue << 2 << "two-sided-long-edge";
        QTest::newRow("short side") << RawQueue << 3 << "two-sided-short-edge";
    }

    void theJobIsTwoSidedAsThePrinterIsSet()
    {
        QFETCH(QString, queue);
        QFETCH(int, duplexMode);
        QFETCH(QString, sides);
        PrinterWithDriver printer(queue);
        // The driver info is applied before the stored mode, so setDuplexMode wins over what the
        // queue reports.
        printer.applyDriverInfo(PrinterWithDriver::readDriverInfo(queue));
        if (duplexMode >= 0)
            printer.setDuplexMode(duplexMode);
        // Each row gets its own ID, so jobAttribute can find that row's job.
        const QString id = QStringLiteral("TASK-SIDES-%1-%2").arg(queue).arg(duplexMode);
        MarkupTask task({squareLabel(100, 150), squareLabel(100, 150)}, &printer, false, false, QJsonObject(), id);
        RenderPrintout render(&task);
        // Only raw-queue jobs reach m_listener, because duplex-queue jobs go to m_duplexListener,
        // so the wait below matters for the raw rows only.
        const int before = m_listener.received().size();
        QVERIFY(printWith(task, render));

        // The next test's job is the next to arrive.
        if (queue == RawQueue)
            QVERIFY(m_listener.waitForJobs(before + 1));
        // The sides value is read from the spooler's job attributes, not from the bytes that were
        // sent.
        QCOMPARE(m_cupsd.jobAttribute(queue, id, QStringLiteral("sides")), sides);
    }

    void threePagesPrintAsOneJobOfTheTask_data()
    {
        QTest::addColumn<bool>("autoPageSize");
        QTest::newRow("own page sizes") << true;
        QTest::newRow("queue paper") << false;
    }

    void threePagesPrintAsOneJobOfTheTask()
    {
        QFETCH(bool, autoPageSize);
        Printer printer(RawQueue);
        // With auto page size each page keeps its own size; without it every page goes on the
        // queue's paper.
        printer.setAutoPageSize(autoPageSize);
        const QString id = autoPageSize ? QStringLiteral("TASK-OWN-SIZES") : QStringLiteral("TASK-QUEUE-PAPER");
        MarkupTask task(ThreeLabels, &printer, false, false, QJsonObject(), id);
        QVERIFY(task.isLoaded());
        RenderPrintout render(&task);
        QVERIFY(render.init());
        render.preRender();
        QSignalSpy finished(&task, &PrintTask::finishRender);
        const int before = m_listener.received().size();
        QVERIFY(render.render());
        // finishRender is emitted once for the whole task.
        QCOMPARE(finished.count(), 1);

        const PdfPages pages(nextJob(before), QStringLiteral("via_printer_") + (autoPageSize ? "own" : "queue"), Dpi);
        QVERIFY(pages.isValid());
        // All three pages arrive in a single job.
        QCOMPARE(pages.count(), 3);
        // The spooler logged the job with the task ID as its title.
        QVERIFY(jobLogged(id));

        // The queue's default paper in millimetres, as QPrinter reports it for that queue.
        const QSizeF queuePaper = QPrinter(QPrinterInfo::printerInfo(RawQueue), QPrinter::HighResolution)
                                      .pageLayout()
                                      .fullRect(QPageLayout::Millimeter)
                                      .size();
        const QVector<QSizeF> ownSizes{{100, 150}, {50, 80}, {70, 100}};
        for (int index = 0; index < pages.count(); ++index) {
            const QSizeF expected = autoPageSize ? ownSizes.at(index) : queuePaper;
            QVERIFY2(sameSize(pages.size(index), expected),
                     qPrintable(QStringLiteral("page %1 is ").arg(index) + describeSize(pages.size(index))));
        }
    }

    // The document waits for the spooler in the output folder, which the
    // program empties when it starts, and goes once the job is out.
    void theDocumentWaitsInTheOutputFolder()
    {
        Printer printer(RawQueue);
        MarkupTask task(ThreeLabels, &printer, false, false, QJsonObject(), QStringLiteral("TASK-DOCUMENT"));
        OutputWatchingRender render(&task);
        const QDir output(m_folder.filePath(QStringLiteral("output")));
        // Files already present before rendering are left out of the check.
        const QStringList before = output.entryList(QDir::Files);
        const int jobsBefore = m_listener.received().size();
        QVERIFY(printWith(task, render));

        QFileInfoList documents;
        for (const QFileInfo &file : qAsConst(render.outputFiles)) {
            if (!before.contains(file.fileName()))
                documents.append(file);
        }
        // Exactly one new file was present when the document was delivered.
        QCOMPARE(documents.size(), 1);
        // The name ends with _0_, 24 hex digits, a dot, six word characters and .pdf.
        QVERIFY2(QRegularExpression(QStringLiteral("_0_[0-9a-f]{24}\\.\\w{6}\\.pdf$")).match(documents.first().fileName()).hasMatch(),
                 qPrintable(documents.first().fileName()));
        // Once render returns, that file is gone and the folder is back to what it held before.
        QVERIFY(!QFile::exists(documents.first().filePath()));
        QCOMPARE(output.entryList(QDir::Files), before);
        // The raw job is the PDF document itself.
        QVERIFY(nextJob(jobsBefore).startsWith("%PDF"));
    }

    void pagesLandOffsetAndTurned_data()
    {
        QTest::addColumn<int>("printDataType");
        QTest::addColumn<int>("imagesPerPage");
        // Data type 0 sends vector pages with no images, and 1 sends one image per page.
        QTest::newRow("vectors") << 0 << 0;
        QTest::newRow("page images") << 1 << 1;
    }

    void pagesLandOffsetAndTurned()
    {
        QFETCH(int, printDataType);
        QFETCH(int, imagesPerPage);
        Printer printer(RawQueue);
        printer.setPrintDataType(printDataType);
        printer.setAutoPageSize(true);
        // Without page margins, the page starts at the paper corner, so the offset is the only
        // shift.
        printer.setForceNoPageMargins(true);
        printer.setOffset(QPointF(2, 3));
        printer.setRotate(2);
        const QString id = QStringLiteral("TASK-TURNED-%1").arg(printDataType);
        MarkupTask task({squareLabel(30, 40, 5, 5), squareLabel(30, 40, 5, 5)}, &printer, false, false, QJsonObject(),
                        id);
        QVERIFY(task.isLoaded());
        RenderPrintout render(&task);
        QVERIFY(render.init());
        render.preRender();
        const int before = m_listener.received().size();
        QVERIFY(render.render());

        const QByteArray job = nextJob(before);
        // Two pages times the images per page: 0 for vectors, 2 for page images.
        QCOMPARE(int(job.count("/Subtype /Image")), 2 * imagesPerPage);
        const PdfPages pages(job, QStringLiteral("via_printer_turned_%1").arg(printDataType), Dpi);
        QCOMPARE(pages.count(), 2);
        // Turned half round within the 30 x 40 mm page, then moved by the offset.
        const QRectF expected(30 - 9 + 2, 40 - 9 + 3, 4, 4);
        // Below the text: its bottom 12 mm.
        const QImage page = pages.image(0);
        // The caption at 20 to 28 mm turns to 12 to 20 mm and shifts to 15 to 23 mm, so cropping
        // from 28 mm (224 rows) leaves only the square.
        const int top = qRound(28 * Dpi / 25.4);
        QRectF ink = inkBounds(page.copy(0, top, page.width(), page.height() - top), Dpi / 25.4);
        // inkBounds measures in millimetres within the crop, so the crop's top is added back in
        // millimetres.
        ink.translate(0, top / (Dpi / 25.4));
        // Allows 0.3 mm.
        QVERIFY2(sameBox(ink, expected, 0.3), qPrintable(QStringLiteral("ink at ") + describeBox(ink)));
    }

    void noPageMarginsPaintFromThePaperCorner_data()
    {
        QTest::addColumn<bool>("forceNoPageMargins");
        QTest::newRow("printable area") << false;
        QTest::newRow("paper corner") << true;
    }

    void noPageMarginsPaintFromThePaperCorner()
    {
        QFETCH(bool, forceNoPageMargins);
        Printer printer(RawQueue);
        printer.setForceNoPageMargins(forceNoPageMargins);
        const QString id = QStringLiteral("TASK-MARGINS-%1").arg(int(forceNoPageMargins));
        MarkupTask task({squareLabel(100, 150)}, &printer, false, false, QJsonObject(), id);
        QVERIFY(task.isLoaded());
        RenderPrintout render(&task);
        QVERIFY(render.init());
        render.preRender();
        const int before = m_listener.received().size();
        QVERIFY(render.render());

        const PdfPages pages(nextJob(before), QStringLiteral("via_printer_margins_%1").arg(int(forceNoPageMargins)),
                             Dpi);
        QCOMPARE(pages.count(), 1);
        const QMarginsF margins = QPrinter(QPrinterInfo::printerInfo(RawQueue)).pageLayout().margins(QPageLayout::Millimeter);
        // The queue's paper must have margins; otherwise both rows would expect the same origin.
        QVERIFY2(margins.left() > 1 && margins.top() > 1, "the queue's paper has no margins to leave out");
        const QPointF origin = forceNoPageMargins ? QPointF(0, 0) : QPointF(margins.left(), margins.top());
        // Only the top 15 mm (120 rows) is searched, which leaves out the caption that starts 20
        // mm down.
        const QImage corner = pages.image(0).copy(0, 0, pages.image(0).width(), qRound(15 * Dpi / 25.4));
        const QRectF ink = inkBounds(corner, Dpi / 25.4);
        // When margins are kept, the square starts at the corner of the printable area.
        QVERIFY2(sameBox(ink, QRectF(origin, QSizeF(4, 4)), 0.3), qPrintable(QStringLiteral("ink at ") + describeBox(ink)));
    }

    void unknownPrinterFailsAsInvalid_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("looksUp");
        // Each of the three renderers looks the printer up, so every row expects "Failed to get
        // printer info.".
        QTest::newRow("printout") << "printout" << true;
        QTest::newRow("print to file") << "file" << true;
        QTest::newRow("xps") << "xps" << true;
    }

    void unknownPrinterFailsAsInvalid()
    {
        QFETCH(QString, kind);
        QFETCH(bool, looksUp);
        Printer printer(QStringLiteral("ZR_NONE"));
        MarkupTask task(ThreeLabels, &printer);
        std::unique_ptr<Render> render;
        if (kind == QLatin1String("printout"))
            render = std::make_unique<RenderPrintout>(&task);
        else if (kind == QLatin1String("file"))
            render = std::make_unique<RenderPrintOutFile>(&task);
        else
            render = std::make_unique<RecordingXps>(&task);
        // init succeeds for a printer the spooler does not know; the failure comes from render.
        QVERIFY(render->init());
        render->preRender();
        LogCapture log;
        QVERIFY(!render->render());
        QCOMPARE(task.error().code(), Error::InvalidPrinter);
        // The page hears which printer and why.
        QCOMPARE(task.error().detail(), QStringLiteral("the spooler no longer knows printer ZR_NONE: it was removed "
                                                       "as the task was drawn"));
        QVERIFY(log.contains(QStringLiteral("Failed to init printer \"ZR_NONE\"")));
        QCOMPARE(log.contains(QStringLiteral("Failed to get printer info.")), looksUp);
    }

    void taskWithoutPagesSendsNothing()
    {
        Printer printer(RawQueue);
        // Empty markup leaves the task with no pages.
        MarkupTask task({QString()}, &printer, false, false, QJsonObject(), QStringLiteral("TASK-EMPTY"));
        RenderPrintout render(&task);
        QVERIFY(render.init());
        render.preRender();
        QSignalSpy finished(&task, &PrintTask::finishRender);
        const int before = m_listener.received().size();
        LogCapture log;
        QVERIFY(!render.render());
        QVERIFY(log.contains(QStringLiteral("Failed to get task pages.")));
        QVERIFY(log.contains(QStringLiteral("Rendering failed in")));
        // finishRender is not emitted when render fails before sending.
        QCOMPARE(finished.count(), 0);
        // Left to the task, which fails it as a rendering failure.
        QCOMPARE(task.error().code(), Error::NoError);
        // Nothing was sent to the raw queue.
        QVERIFY(noJobSince(before));
    }

    void unpaintablePageSendsNoJob()
    {
        Printer printer(RawQueue);
        printer.setPrintDataType(1);
        // With page images at each page's own size, the 1300 mm page needs an image too large to
        // make.
        printer.setAutoPageSize(true);
        // The second page is too large to make an image of.
        MarkupTask task({squareLabel(100, 150), squareLabel(1300, 1300)}, &printer, false, false, QJsonObject(),
                        QStringLiteral("TASK-UNPAINTABLE"));
        QVERIFY(task.isLoaded());
        RenderPrintout render(&task);
        QVERIFY(render.init());
        render.preRender();
        QSignalSpy finished(&task, &PrintTask::finishRender);
        const int before = m_listener.received().size();
        LogCapture log;
        QVERIFY(!render.render());
        QVERIFY(log.contains(QStringLiteral("Failed to generate image for page.")));
        // The failure at page index 1 stops the whole task, so even page 0 is not sent.
        QVERIFY(log.contains(QStringLiteral("Failed to print for page index 1")));
        QCOMPARE(finished.count(), 0);
        QVERIFY(noJobSince(before));
    }

    void xpsPrinterWritesItsFileAndOpensIt()
    {
        Printer printer(RawQueue);
        MarkupTask task(ThreeLabels, &printer, false, false, QJsonObject(), QStringLiteral("TASK-XPS"));
        RecordingXps render(&task);
        QVERIFY(render.init());
        render.preRender();
        const int before = m_listener.received().size();
        QVERIFY(render.render());

        // The file is opened exactly once.
        QCOMPARE(render.opened.size(), 1);
        const QFileInfo file(render.opened.first());
        // The file is written to the output folder inside the temporary program folder.
        QCOMPARE(file.absolutePath(), QDir(m_folder.path()).absoluteFilePath(QStringLiteral("output")));
        QVERIFY(QRegularExpression(QStringLiteral("_0_[0-9a-f]{24}\\.xps$")).match(file.fileName()).hasMatch());
        // PdfPages decodes the file's bytes, and they hold the three pages.
        const PdfPages pages(readFileBytes(file.filePath()), QStringLiteral("via_printer_xps"), Dpi);
        QCOMPARE(pages.count(), 3);
        // Nothing reaches the raw queue.
        QVERIFY(noJobSince(before));
    }

    void printToFileWritesTheDriversOutput()
    {
        Printer printer(RawQueue);
        MarkupTask task(ThreeLabels, &printer, false, false, QJsonObject(), QStringLiteral("TASK-FILE"));
        RenderPrintOutFile render(&task);
        QVERIFY(render.init());
        render.preRender();
        QSignalSpy finished(&task, &PrintTask::finishRender);
        const int before = m_listener.received().size();
        LogCapture log;
        QVERIFY(render.render());
        // finishRender is emitted once, as for a normal printout.
        QCOMPARE(finished.count(), 1);

        const QFileInfo file(render.outputFile());
        QCOMPARE(file.absolutePath(), QDir(m_folder.path()).absoluteFilePath(QStringLiteral("output")));
        // The name ends with _0_ and 24 hex digits and has no suffix.
        QVERIFY(QRegularExpression(QStringLiteral("_0_[0-9a-f]{24}$")).match(file.fileName()).hasMatch());
        QVERIFY(file.suffix().isEmpty());
        QVERIFY(log.contains(QStringLiteral("output file: \"") + render.outputFile()));
        const QByteArray written = readFileBytes(file.filePath());
        QVERIFY(written.startsWith("%PDF"));
        // The driver's output is a PDF with all three pages.
        QCOMPARE(PdfPages(written, QStringLiteral("via_printer_file"), Dpi).count(), 3);
        // Printing to a file sends nothing to the queue.
        QVERIFY(noJobSince(before));
    }
};

QTEST_MAIN(TestRenderViaPrinterCups)
#include "tst_render_via_printer_cups.moc"
