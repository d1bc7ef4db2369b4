/*
 * Checks the TSPL and ZPL printout renderers, which turn each laid-out page into a label printer
 * program and hand all of a task's programs to the printer. RecordingPrinter keeps each raw write
 * instead of sending it, so the test sees the bytes, the task ID and when the write came compared
 * with finishRender. Each test builds a MarkupTask from page markup, then calls init, preRender
 * and render on the renderer before reading the recorded writes. The waybill tests decode the sent
 * bitmaps to compare TSPL with ZPL output at two resolutions. The failure rows check what is
 * logged, what is written and what error is set.
 */
#include "markup_task.h"

#include "label_program_reader.h"
#include "log_capture.h"
#include "print_language_convertor.h"
#include "printer/printer.h"
#include "render_printout_tspl.h"
#include "render_printout_zpl.h"
#include "temp_program_folder.h"
#include "test_pictures.h"
#include "vpml_page.h"

#include <QFile>
#include <QtTest>

#include <memory>

namespace {

QString label(const QString &text)
{
    // The page is 40 x 30 mm without margins, with a bordered rect inset by 2 mm and bold 14 pt
    // text whose content is the argument.
    return QStringLiteral(R"(<page width="40" height="30" margins="0"><rect left="2" top="2" width="36" height="26" )"
                          R"(style="borderWidth:0.5mm"/><text left="5" top="8" width="30" height="12" )"
                          R"(style="fontFamily:DejaVu Sans;fontSize:14pt;fontWeight:bold">%1</text></page>)")
        .arg(text);
}

// The parcel label of the test data; empty when it cannot be read.
QString waybillMarkup()
{
    QFile file(qEnvironmentVariable("ZR_TEST_DATA") + QStringLiteral("/waybill_100x150.xml"));
    // An unreadable file yields an empty string, which each caller rejects with QVERIFY before
    // rendering.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// 1300 mm square: more pixels than a page may have.
const QString HugePage = QStringLiteral(R"(<page width="1300" height="1300" margins="0"></page>)");

// Keeps every raw write instead of sending it.
class RecordingPrinter : public Printer
{
public:
    using Printer::Printer;

    qint64 writeRawData(const QString &taskID, QByteArray &data) override
    {
        // The event goes into the same list that the finishRender lambdas append to, so the order
        // of the two can be checked.
        events.append(QStringLiteral("write"));
        taskIDs.append(taskID);
        writes.append(data);
        // Reports fewer bytes than it was given when shortBy is positive; with 1, the renderer
        // fails and logs "Failed to write raw data.".
        return data.size() - shortBy;
    }

    QStringList events;
    QStringList taskIDs;
    QByteArrayList writes;
    int shortBy = 0;
};

std::unique_ptr<RenderPrintoutPrintLanguage> makeRender(const QString &language, PrintTask *task)
{
    // Any language other than "TSPL" gets the ZPL renderer.
    if (language == QLatin1String("TSPL"))
        return std::make_unique<RenderPrintoutTSPL>(task);
    return std::make_unique<RenderPrintoutZPL>(task);
}

} // namespace

class TestRenderPrintoutPrintLanguage : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;

private slots:
    void threePagesGoOutInOneWrite_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QByteArray>("programEnd");
        // Each page's program ends with this command and CRLF, so three pages must contain it
        // three times.
        QTest::newRow("TSPL") << "TSPL" << QByteArray("PRINT 1,1\r\n");
        QTest::newRow("ZPL") << "ZPL" << QByteArray("^XZ\r\n");
    }

    void threePagesGoOutInOneWrite()
    {
        QFETCH(QString, language);
        QFETCH(QByteArray, programEnd);
        RecordingPrinter printer(QStringLiteral("Recording ") + language);
        printer.setPrintSpeed(QStringLiteral("3"));
        MarkupTask task({label("ONE"), label("TWO"), label("THREE")}, &printer);
        QVERIFY(task.isLoaded());
        connect(&task, &PrintTask::finishRender, &printer,
                [&printer] { printer.events.append(QStringLiteral("finishRender")); });
        auto render = makeRender(language, &task);
        QVERIFY(render->init());
        QVERIFY(render->preRender());
        QVERIFY(render->render());

        // finishRender comes before a single write, and no further write follows.
        QCOMPARE(printer.events, (QStringList{"finishRender", "write"}));
        QCOMPARE(printer.taskIDs, QStringList{task.taskID()});
        QByteArray expected;
        // The expected bytes are made by converting each laid-out page again with the same
        // renderer and printer, joined in page order.
        for (VPMLPage *page : render->layoutPages())
            expected += render->convert(render->generateImage(page), &printer);
        QCOMPARE(printer.writes.first(), expected);
        QCOMPARE(expected.count(programEnd), 3);
        // The last page's program closes the write.
        QVERIFY(expected.endsWith(programEnd));
        QCOMPARE(task.error().code(), Error::NoError);
    }

    void theWaybillAsTheLabelPrinterGetsIt()
    {
        const QString markup = waybillMarkup();
        QVERIFY(!markup.isEmpty());
        RecordingPrinter printer(QStringLiteral("Waybill"));
        MarkupTask task({markup}, &printer);
        QVERIFY(task.isLoaded());
        RenderPrintoutTSPL render(&task);
        render.init();
        render.preRender();
        QVERIFY(render.render());

        const QByteArray program = printer.writes.value(0);
        // The paper is 100 x 150 mm. The BITMAP is 100 bytes wide, which is 800 dots and holds the
        // 799 dots of 100 mm at 203 dpi, and 1199 rows tall for 150 mm.
        QVERIFY(program.startsWith("SIZE 100 mm,150 mm\r\nREFERENCE 0,0\r\nCLS\r\nBITMAP 0,0,100,1199,1,"));
        const QImage bitmap = tsplBitmap(program, 799);
        QVERIFY(TestPictures::saveImage(bitmap, QStringLiteral("print_language_waybill_203dpi")));
        // Ink, but mostly paper.
        int dark = 0;
        for (int y = 0; y < bitmap.height(); ++y)
            for (int x = 0; x < bitmap.width(); ++x)
                dark += bitmap.pixelIndex(x, y) == 0;
        const double share = double(dark) / (bitmap.width() * bitmap.height());
        // On failure, the message shows the share that was measured.
        QVERIFY2(share > 0.05 && share < 0.5, qPrintable(QString::number(share)));
    }

    void theWaybillInZplIsTheTsplPicture_data()
    {
        QTest::addColumn<int>("dpi");
        QTest::newRow("203 dpi") << 203;
        // 1181 dots: rows end inside a byte.
        QTest::newRow("300 dpi") << 300;
    }

    void theWaybillInZplIsTheTsplPicture()
    {
        QFETCH(int, dpi);
        const QString markup = waybillMarkup();
        QVERIFY(!markup.isEmpty());
        QMap<QString, QByteArray> programs;
        // The same markup and dpi are rendered once per language, each with its own printer and
        // task, and only the first write is kept.
        for (const QString &language : {QStringLiteral("TSPL"), QStringLiteral("ZPL")}) {
            RecordingPrinter printer(QStringLiteral("Waybill ") + language);
            printer.setResolution(dpi);
            MarkupTask task({markup}, &printer);
            QVERIFY(task.isLoaded());
            auto render = makeRender(language, &task);
            render->init();
            render->preRender();
            QVERIFY(render->render());
            programs.insert(language, printer.writes.value(0));
        }

        const QImage tspl = tsplBitmap(programs.value(QStringLiteral("TSPL")));
        const QImage zpl = zplGraphic(programs.value(QStringLiteral("ZPL")));
        // The width is the paper's dots rounded up to whole bytes: at 203 dpi qRound(799.2) = 799
        // gives 800, and at 300 dpi 1181 gives 1184.
        QCOMPARE(tspl.width(), (qRound(100 / 25.4 * dpi) + 7) / 8 * 8);
        // Both images are turned to RGB32 so that pixels are compared whatever format each decoder
        // returned.
        QVERIFY(zpl.convertToFormat(QImage::Format_RGB32) == tspl.convertToFormat(QImage::Format_RGB32));
        QVERIFY(TestPictures::saveImage(zpl, QStringLiteral("print_language_waybill_zpl_%1dpi").arg(dpi)));

        // Coded as the plain digit by digit coder codes the bitmap's hex.
        const int rowBytes = zpl.width() / 8;
        QByteArray bits;
        for (int y = 0; y < zpl.height(); ++y)
            bits.append(reinterpret_cast<const char *>(zpl.constScanLine(y)), rowBytes);
        // The ZPL program must open with this graphic download: its name, the total byte count,
        // the bytes per row, then the compressed hex and CRLF.
        const QByteArray download = "~DGR:task.GRF," + QByteArray::number(bits.size()) + ','
                                    + QByteArray::number(rowBytes) + ','
                                    + PrintLanguageConvertor::compressZPL(PrintLanguageConvertor::toHex(bits)) + "\r\n";
        QVERIFY(programs.value(QStringLiteral("ZPL")).startsWith(download));
    }

    void failuresWriteNothingWhole_data()
    {
        QTest::addColumn<QStringList>("markups");
        QTest::addColumn<int>("shortBy");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<int>("errorCode");
        // Rendering fails after finishRender and the write have both happened, and the task's
        // error code stays 0.
        QTest::newRow("short write") << QStringList{label("A")} << 1 << "Failed to write raw data."
                                     << QStringList{"finishRender", "write"} << 0;
        // The second page is too large, so nothing is written even though the first page was fine,
        // and the task gets error code 100.
        QTest::newRow("page too large")
            << QStringList{label("A"), HugePage} << 0 << "Invalid image data" << QStringList() << 100;
        // Empty markup gives a task with no pages.
        QTest::newRow("no pages") << QStringList{QString()} << 0 << "Invalid task pages." << QStringList() << 0;
    }

    void failuresWriteNothingWhole()
    {
        QFETCH(QStringList, markups);
        QFETCH(int, shortBy);
        QFETCH(QString, logged);
        RecordingPrinter printer(QStringLiteral("Failing"));
        printer.shortBy = shortBy;
        MarkupTask task(markups, &printer);
        connect(&task, &PrintTask::finishRender, &printer,
                [&printer] { printer.events.append(QStringLiteral("finishRender")); });
        RenderPrintoutZPL render(&task);
        render.init();
        render.preRender();
        // LogCapture starts after preRender, so only the messages from render are searched.
        LogCapture log;
        QVERIFY(!render.render());
        QVERIFY(log.contains(logged));
        // QTEST compares with the data column of that name.
        QTEST(printer.events, "events");
        QTEST(int(task.error().code()), "errorCode");
    }
};

QTEST_MAIN(TestRenderPrintoutPrintLanguage)
#include "tst_render_printout_print_language.moc"
