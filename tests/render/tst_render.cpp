/*
 * Tests the base rendering path through PlainRender on MarkupTask labels. init binds the task's
 * printer, preRender fixes the dots-per-millimetre factor, offset and scratch image from the
 * printer settings, and generateImage paints one laid-out page. The pixel tests trace where a 2 x
 * 2 mm corner square lands after orientation, rotation, offset, page scale and request overrides,
 * and they measure its ink within a tolerance. Preview tasks skip offset and rotation, and masked
 * previews get a watermark grid. Empty input gives no pages, and an oversized page gives a null
 * image.
 */
#include "markup_task.h"
#include "render_checks.h"

#include "configuration.h"
#include "general_config.h"
#include "log_capture.h"
#include "printer/printer.h"
#include "temp_program_folder.h"
#include "test_pictures.h"
#include "vpml_page.h"
#include "vpml_text.h"

#include <QDir>
#include <QJsonDocument>
#include <QtTest>

namespace {

// A 20 x 10 mm label with a filled 2 x 2 mm black square in its top-left corner.
const QString SquareLabel = QStringLiteral(
    R"(<page width="20" height="10" margins="0">)"
    R"(<rect left="0" top="0" width="2" height="2" style="fillColor:#000000;borderWidth:0"/></page>)");

// Builds a marginless page of the given millimetre size holding a 40 x 10 mm text block at (5, 5),
// for tests where the page size matters more than the content.
QString pageMarkup(double widthMm, double heightMm)
{
    return QStringLiteral(R"(<page width="%1" height="%2" margins="0"><text left="5" top="5" width="40" height="10">)"
                          R"(Parcel</text></page>)")
        .arg(widthMm)
        .arg(heightMm);
}

// QVERIFY inside a helper only returns from the helper on failure; the running test is still
// recorded as failed.
void saveForInspection(const QImage &image, const QString &name)
{
    QVERIFY(TestPictures::saveImage(image, QStringLiteral("render_") + name));
}

} // namespace

class TestRender : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;

private slots:
    void initBindsTheTasksPrinter()
    {
        LogCapture log;
        // A null task must make init fail and log the reason rather than bind anything.
        PlainRender noTask(nullptr);
        QVERIFY(!noTask.init());
        QVERIFY(log.contains(QStringLiteral("Invalid task.")));

        Printer printer(QStringLiteral("Bound"));
        MarkupTask bound({SquareLabel}, &printer);
        PlainRender render(&bound);
        QVERIFY(render.init());
        // After init the render uses the task's printer and that printer's render manager.
        QCOMPARE(render.printer(), &printer);
        QCOMPARE(render.renderManager(), printer.renderManager());
    }

    void scaleFollowsResolution_data()
    {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<double>("pageScale");
        QTest::addColumn<double>("factor");
        QTest::addColumn<double>("scaledFactor");
        // The single-precision quotient, widened; not 203 / 25.4 in double.
        QTest::newRow("203") << 203 << 1.0 << 7.992125988006592 << 7.992125988006592;
        QTest::newRow("300") << 300 << 1.0 << 11.811023712158203 << 11.811023712158203;
        QTest::newRow("203 half") << 203 << 0.5 << 7.992125988006592 << 3.996062994003296;
    }

    void scaleFollowsResolution()
    {
        QFETCH(int, dpi);
        QFETCH(double, pageScale);
        QFETCH(double, factor);
        QFETCH(double, scaledFactor);
        Printer printer(QStringLiteral("Scale"));
        printer.setResolution(dpi);
        printer.setPageScale(pageScale);
        MarkupTask task({SquareLabel}, &printer);
        PlainRender render(&task);
        render.init();
        QVERIFY(render.preRender());
        // Exact equality on purpose: the rows hold the float quotient widened to double, and
        // scaledFactor is factor times pageScale, so 7.992125988006592 * 0.5 gives
        // 3.996062994003296.
        QVERIFY2(render.factor() == factor, qPrintable(QString::number(render.factor(), 'g', 17)));
        QVERIFY2(render.scaledFactor() == scaledFactor, qPrintable(QString::number(render.scaledFactor(), 'g', 17)));

        const QImage scratch = render.layoutImage();
        // The scratch image is 10 mm square and sized from factor, not scaledFactor: qRound(79.92)
        // is 80 dots at 203 dpi and qRound(118.11) is 118 at 300, the same for the half-scale row.
        const int side = qRound(10 * factor);
        QCOMPARE(scratch.size(), QSize(side, side));
        QCOMPARE(scratch.format(), QImage::Format_RGBA8888_Premultiplied);
        // Dots per metre is factor times 1000, truncated, so 7992 at 203 dpi.
        QCOMPARE(scratch.dotsPerMeterX(), int(factor * 1000));
        QCOMPARE(scratch.dotsPerMeterY(), int(factor * 1000));
        QCOMPARE(scratch.pixel(side / 2, side / 2), qRgb(255, 255, 255));
    }

    void scratchImageAt203Dpi()
    {
        Printer printer(QStringLiteral("Scratch"));
        MarkupTask task({SquareLabel}, &printer);
        PlainRender render(&task);
        render.init();
        render.preRender();
        const QImage scratch = render.layoutImage();
        // A printer left at its defaults renders at 203 dpi, giving the same 80-dot,
        // 7992-dots-per-metre scratch image as the 203 row above.
        QCOMPARE(scratch.size(), QSize(80, 80));
        QCOMPARE(scratch.dotsPerMeterX(), 7992);
        QCOMPARE(scratch.dotsPerMeterY(), 7992);
    }

    void offsetOnlyOutsidePreviews()
    {
        Printer printer(QStringLiteral("Offset"));
        printer.setOffset(QPointF(1, 2));
        MarkupTask printed({SquareLabel}, &printer);
        PlainRender render(&printed);
        render.init();
        render.preRender();
        // The printer's offset is in millimetres and becomes dots through factor, so (1, 2) gives
        // about (7.99, 15.98); a preview task gets no offset at all.
        QCOMPARE(render.offset(), QPointF(1, 2) * render.factor());

        MarkupTask preview({SquareLabel}, &printer, true);
        PlainRender previewRender(&preview);
        previewRender.init();
        previewRender.preRender();
        QCOMPARE(previewRender.offset(), QPointF(0, 0));
    }

    void maskedPreviewIsWatermarked_data()
    {
        QTest::addColumn<bool>("desensitized");
        QTest::newRow("masked") << true;
        QTest::newRow("unmasked") << false;
    }

    void maskedPreviewIsWatermarked()
    {
        QFETCH(bool, desensitized);
        const QString watermark = QStringLiteral("MASKED SAMPLE");
        // Set in the global configuration before the task is built; the watermark elements are
        // later found by this exact text.
        Configuration::instance()->generalConfig()->setWaterMark(watermark);
        Printer printer(QStringLiteral("Watermark"));
        // Built as a preview, masked or not according to the data row.
        MarkupTask task({pageMarkup(100, 150)}, &printer, true, desensitized);
        QVERIFY(task.isLoaded());
        PlainRender render(&task);
        render.init();
        render.preRender();
        const QVector<VPMLPage *> pages = render.layoutPages();
        QCOMPARE(pages.size(), 1);

        QVector<QPointF> positions;
        for (VPMLElement *element : pages.first()->elements()) {
            const auto *text = dynamic_cast<VPMLText *>(element);
            if (!text || text->text() != watermark)
                continue;
            positions.append(text->position());
            QVERIFY(!text->isAutoPlaced());
            QCOMPARE(text->fontSize(), 30);
            // Alpha is kept unrounded: 0.3 * 255 is 76.5.
            QCOMPARE(text->alpha(), 0.3 * 255);
            QCOMPARE(text->rotation(), 30.0);
            QCOMPARE(text->fontWeight(), int(QFont::Bold));
            QVERIFY(!(text->flags() & VPMLText::WrapFlag));
        }
        if (!desensitized) {
            QVERIFY(positions.isEmpty());
            return;
        }
        QVector<QPointF> expected;
        // Eighteen copies on a grid stepping 30 mm up and 80 mm left from the page's bottom-right
        // corner at (100, 150), row by row from the bottom; x goes as low as -60, left of the
        // page.
        for (double y : {150, 120, 90, 60, 30, 0})
            for (double x : {100, 20, -60})
                expected.append(QPointF(x, y));
        QCOMPARE(positions, expected);

        // The watermarked page must still paint; the image is saved so a person can look at it.
        const QImage image = render.generateImage(pages.first());
        QVERIFY(!image.isNull());
        saveForInspection(image, QStringLiteral("watermark"));
    }

    void squareLandsWhereThePageIsTurned_data()
    {
        QTest::addColumn<bool>("preview");
        QTest::addColumn<bool>("autoOrientation");
        QTest::addColumn<int>("printerOrientation");
        QTest::addColumn<int>("rotate");
        QTest::addColumn<QPointF>("offset");
        QTest::addColumn<double>("pageScale");
        QTest::addColumn<QByteArray>("printingConfig");
        QTest::addColumn<QSizeF>("imageMm");
        QTest::addColumn<QRectF>("inkMm");

        const QSizeF landscape(20, 10);
        const QSizeF portrait(10, 20);
        const QPointF none(0, 0);
        const QRectF topLeft(0, 0, 2, 2);
        // Printer and page both landscape: nothing turns.
        QTest::newRow("plain") << false << true << 1 << 0 << none << 1.0 << QByteArray("{}") << landscape << topLeft;
        // A landscape page on a portrait printer turns a quarter clockwise.
        QTest::newRow("orientation swap")
            << false << true << 0 << 0 << none << 1.0 << QByteArray("{}") << portrait << QRectF(8, 0, 2, 2);
        QTest::newRow("swap in preview")
            << true << true << 0 << 0 << none << 1.0 << QByteArray("{}") << portrait << QRectF(8, 0, 2, 2);
        // With auto orientation off, the landscape page is not turned even on the portrait
        // printer.
        QTest::newRow("auto orientation off")
            << false << false << 0 << 0 << none << 1.0 << QByteArray("{}") << landscape << topLeft;
        // Rotate 1 keeps the 20 x 10 image but moves the square to 8 mm from the left edge.
        QTest::newRow("rotate 1") << false << true << 1 << 1 << none << 1.0 << QByteArray("{}") << landscape
                                  << QRectF(8, 0, 2, 2);
        // Rotate 2 is a half turn: the square goes to the opposite corner, (18, 8) in the 20 x 10
        // image.
        QTest::newRow("rotate 2") << false << true << 1 << 2 << none << 1.0 << QByteArray("{}") << landscape
                                  << QRectF(18, 8, 2, 2);
        QTest::newRow("rotate ignored in preview")
            << true << true << 1 << 2 << none << 1.0 << QByteArray("{}") << landscape << topLeft;
        QTest::newRow("printer offset") << false << true << 1 << 0 << QPointF(1, 1) << 1.0 << QByteArray("{}")
                                        << landscape << QRectF(1, 1, 2, 2);
        QTest::newRow("offset ignored in preview")
            << true << true << 1 << 0 << QPointF(1, 1) << 1.0 << QByteArray("{}") << landscape << topLeft;
        // Page scale shrinks or grows the drawing, not the image: the square becomes 1 or 3 mm
        // while the image stays 20 x 10 mm.
        QTest::newRow("page scale 0.5")
            << false << true << 1 << 0 << none << 0.5 << QByteArray("{}") << landscape << QRectF(0, 0, 1, 1);
        QTest::newRow("page scale 1.5")
            << false << true << 1 << 0 << none << 1.5 << QByteArray("{}") << landscape << QRectF(0, 0, 3, 3);
        // The printer alone would turn and half-rotate the page; the request's autoOrientation
        // false and rotate 0 win, leaving the square in its corner.
        QTest::newRow("request overrides printer")
            << false << true << 0 << 2 << none << 1.0 << QByteArray(R"({"autoOrientation": false, "rotate": 0})")
            << landscape << topLeft;
    }

    void squareLandsWhereThePageIsTurned()
    {
        QFETCH(bool, preview);
        QFETCH(bool, autoOrientation);
        QFETCH(int, printerOrientation);
        QFETCH(int, rotate);
        QFETCH(QPointF, offset);
        QFETCH(double, pageScale);
        QFETCH(QByteArray, printingConfig);
        QFETCH(QSizeF, imageMm);
        QFETCH(QRectF, inkMm);

        Printer printer(QStringLiteral("Pixels"));
        printer.setAutoOrientation(autoOrientation);
        printer.setOrientation(printerOrientation);
        printer.setRotate(rotate);
        printer.setOffset(offset);
        printer.setPageScale(pageScale);
        MarkupTask task({SquareLabel}, &printer, preview, false, QJsonDocument::fromJson(printingConfig).object());
        QVERIFY(task.isLoaded());
        PlainRender render(&task);
        render.init();
        render.preRender();
        const QVector<VPMLPage *> pages = render.layoutPages();
        QCOMPARE(pages.size(), 1);

        const QImage image = render.generateImage(pages.first());
        saveForInspection(image, QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), '_'));
        const double factor = render.factor();
        // The image is the page size in dots: 20 x 10 mm times 7.992 is 159.84 x 79.92, which
        // toSize rounds to 160 x 80.
        QCOMPARE(image.size(), (imageMm * factor).toSize());
        QCOMPARE(image.format(), QImage::Format_RGBA8888_Premultiplied);
        // 7992 holds because every row leaves the printer at its default 203 dpi.
        QCOMPARE(image.dotsPerMeterX(), 7992);

        // Within a quarter of a millimetre: two dots at 203 dpi.
        const QRectF ink = inkBounds(image, factor);
        QVERIFY2(sameBox(ink, inkMm, 0.25), qPrintable(QStringLiteral("ink at ") + describeBox(ink)));
    }

    void taskWithoutPagesLaysOutNothing()
    {
        Printer printer(QStringLiteral("Empty"));
        // Two empty documents and no documents at all must both lay out to zero pages.
        MarkupTask task({QString(), QString()}, &printer);
        PlainRender render(&task);
        render.init();
        render.preRender();
        QVERIFY(render.layoutPages().isEmpty());

        MarkupTask noDocuments({}, &printer);
        PlainRender other(&noDocuments);
        other.init();
        other.preRender();
        QVERIFY(other.layoutPages().isEmpty());
    }

    void oversizedPageGivesNullImage()
    {
        // 1300 mm square at 203 dpi is 108 million pixels, 430 MB to paint.
        Printer printer(QStringLiteral("Huge"));
        MarkupTask task({pageMarkup(1300, 1300)}, &printer);
        QVERIFY(task.isLoaded());
        PlainRender render(&task);
        render.init();
        render.preRender();
        // Capture starts after preRender, so the expected message can only come from
        // generateImage.
        LogCapture log;
        // The page is taken straight from the task's first document.
        const QImage image = render.generateImage(task.documents().first()->pages().first());
        QVERIFY(image.isNull());
        QVERIFY(log.contains(QStringLiteral("Failed to init image :")));
    }
};

QTEST_MAIN(TestRender)
#include "tst_render.moc"
