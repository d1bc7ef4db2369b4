/*
 * Checks how VPMLRect reads its style and paints, and how VPMLRichText is measured, cut to its box
 * and kept within its bounds. A rect has default borders and no fill, and styles may turn it; rich
 * text has limits on table depth and length, refuses oversized images, counts pictures against an
 * ImageBudget and loads only data URLs. Each test builds an element, sets it up with applyStyle or
 * its setters, paints it with paintElement onto a canvas, and then samples pixels with at and
 * inkIn. ImageBudget's task bytes are a static setting, so the one test that changes them puts the
 * default back as soon as it has made its budget.
 */
#include "image_budget.h"
#include "vpml_rect.h"
#include "vpml_rich_text.h"
#include "vpml_test_canvas.h"

#include "bomb_png.h"
#include "log_capture.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

using namespace VpmlTest;

namespace {

// Makes a 40 x 40 opaque red PNG. Decoded as ARGB32 it holds 40 * 40 * 4 = 6400 bytes, and that is
// the amount the budget tests count for each picture.
QByteArray redPng()
{
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace

class TestVpmlRectRichText : public QObject
{
    Q_OBJECT

private slots:
    // A new rect has no fill and solid black borders 0.3528 wide, which is one point in
    // millimetres. The trailing "Rotation:7" leaves the rotation at 30.5, so keys are matched with
    // their case.
    void rectStyleKeys()
    {
        VPMLRect rect;
        for (const BorderSide *side : {&rect.borders().left(), &rect.borders().top()}) {
            QCOMPARE(side->width(), 0.3528);
            QCOMPARE(side->style(), int(Qt::SolidLine));
            QCOMPARE(side->color(), QColor(Qt::black));
        }
        QVERIFY(!rect.fillColor().isValid());

        applyStyle(rect, "rotation:30.5;fillColor:red;borderTopWidth:1 2;borderColor:blue;Rotation:7");
        QCOMPARE(rect.rotation(), 30.5);
        QCOMPARE(rect.fillColor(), QColor(Qt::red));
        // The test expects the second value of "1 2" to land on the right side, measured in
        // points.
        QCOMPARE(rect.borders().right().width(), 2 * VPMLElement::MillimetresPerPoint);
        QCOMPARE(rect.borders().bottom().color(), QColor(Qt::blue));
        // A rotation with a unit and a colour that cannot be read do not keep the earlier values:
        // the rotation goes back to 0 and the fill becomes invalid again.
        applyStyle(rect, "rotation:90deg;fillColor:reddish");
        QCOMPARE(rect.rotation(), 0.0);
        QVERIFY(!rect.fillColor().isValid());
    }

    // With no style set, the rect draws only a thin black outline on its edges at x 10 to 30 and y
    // 10 to 20. The inside, 11..29 by 11..19, stays empty because there is no default fill.
    void plainRectHasAThinBlackBorder()
    {
        VPMLRect rect;
        rect.setPositionText(ref("10"), ref("10"));
        rect.setDeclaredSize(ref("20"), ref("10"));
        const QImage image = paintElement(rect, QSizeF(40, 30), "vpml_rect_plain");
        QCOMPARE(at(image, 20, 10), QColor(Qt::black));
        QCOMPARE(at(image, 20, 20), QColor(Qt::black));
        QCOMPARE(at(image, 10, 15), QColor(Qt::black));
        QCOMPARE(at(image, 30, 15), QColor(Qt::black));
        QCOMPARE(inkIn(image, QRectF(11, 11, 18, 8)), 0);
    }

    // A zero border width together with fillColor "none" leaves the whole canvas without ink.
    void zeroBorderDrawsNothing()
    {
        VPMLRect rect;
        rect.setPositionText(ref("10"), ref("10"));
        rect.setDeclaredSize(ref("20"), ref("10"));
        applyStyle(rect, "borderWidth:0;fillColor:none");
        QCOMPARE(inkIn(paintElement(rect, QSizeF(40, 30), "vpml_rect_nothing"), QRectF(0, 0, 40, 30)), 0);
    }

    void turnedRect_data()
    {
        QTest::addColumn<double>("rotation");
        QTest::newRow("90") << 90.0;
        QTest::newRow("270") << 270.0;
        QTest::newRow("-90") << -90.0;
    }

    // For 90, 270 and -90, measure swaps the declared 10 x 20 into 20 x 10. The painted fill still
    // covers x 10..20 and y 10..30.
    void turnedRect()
    {
        QFETCH(double, rotation);
        VPMLRect rect;
        rect.setPositionText(ref("10"), ref("10"));
        rect.setDeclaredSize(ref("10"), ref("20"));
        applyStyle(rect, QString("fillColor:red;borderWidth:1mm;borderColor:blue;rotation:%1").arg(rotation));

        const QSizeF measured = rect.measure(nullptr, QSizeF(-1, -1));
        QVERIFY(qAbs(measured.width() - 20) < 1e-9);
        QVERIFY(qAbs(measured.height() - 10) < 1e-9);

        // The box is 20 x 10, but the fill stays 10 x 20 at its corner and
        // the border, turned back, lies on the fill's outline.
        const QImage image = paintElement(rect, QSizeF(40, 40), QString("vpml_rect_turned_%1").arg(rotation));
        QCOMPARE(at(image, 15, 20), QColor(Qt::red));
        QCOMPARE(at(image, 15, 29), QColor(Qt::red));
        // These points are just inside the fill's four edges. They come out blue because the
        // border, turned back, lies on the fill's outline and not on the 20 x 10 box.
        QCOMPARE(at(image, 10.1, 20), QColor(Qt::blue));
        QCOMPARE(at(image, 19.9, 20), QColor(Qt::blue));
        QCOMPARE(at(image, 15, 10.1), QColor(Qt::blue));
        QCOMPARE(at(image, 15, 29.9), QColor(Qt::blue));
        // Nothing is drawn right of x 21, so no part of the 20-wide measured box gets painted.
        QCOMPARE(inkIn(image, QRectF(21, 0, 19, 40)), 0);
    }

    // A 20 x 20 square turned by 45 degrees measures 20 * sqrt(2), about 28.28, across. The fill
    // stays upright at its declared corner, while only the border is turned about the centre (20,
    // 20).
    void slantedRectTurnsItsBorderOnly()
    {
        VPMLRect rect;
        rect.setPositionText(ref("10"), ref("10"));
        rect.setDeclaredSize(ref("20"), ref("20"));
        applyStyle(rect, "fillColor:red;borderWidth:1mm;borderColor:blue;rotation:45");
        const QSizeF measured = rect.measure(nullptr, QSizeF(-1, -1));
        QVERIFY(qAbs(measured.width() - 20 * std::sqrt(2.0)) < 1e-9);

        // The bounding box of the turned square, turned by 45 degrees about
        // the fill's centre (20, 20): its corners point up, down, left, right.
        const QImage image = paintElement(rect, QSizeF(60, 60), "vpml_rect_turned_45");
        QCOMPARE(at(image, 10.5, 10.5), QColor(Qt::red)); // fill stays upright
        QCOMPARE(at(image, 20, 20 - 20 + 0.3), QColor(Qt::blue));  // top corner of the border
        QCOMPARE(at(image, 20 + 19.7, 20), QColor(Qt::blue));      // right corner
        QCOMPARE(at(image, 30, 10), QColor(Qt::blue));             // on the upper right edge
    }

    // Empty sizes make the rect take its given box, 30 x 10 at (5, 5). With no colour given the
    // border is black, and it sits 0.2 inside each edge. Nothing is drawn from y 15.6 down.
    void unsizedRectFillsItsBox()
    {
        VPMLRect rect;
        rect.setDeclaredSize(ref(""), ref(""));
        applyStyle(rect, "fillColor:red;borderWidth:1mm");
        const QImage image = paintElement(rect, QRectF(5, 5, 30, 10), QSizeF(40, 20), "vpml_rect_unsized");
        QCOMPARE(at(image, 20, 10), QColor(Qt::red));
        QCOMPARE(at(image, 5.2, 10), QColor(Qt::black));
        QCOMPARE(at(image, 34.8, 10), QColor(Qt::black));
        QCOMPARE(inkIn(image, QRectF(0, 15.6, 40, 4)), 0);
    }

    // The declared 40 x 10 decides the measured size, and the width style of 99 does not change
    // it. html() gives back the text unchanged. The twenty 14pt paragraphs would overflow the 80 x
    // 80 box, but their ink stays within 40 x 10 at (5, 5), with a margin of 0.3 for antialiasing.
    void richTextIsCutToItsDeclaredSize()
    {
        VPMLRichText text;
        text.setDeclaredSize(ref("40"), ref("10"));
        text.setStyle(ref("width"), ref("99"));
        QString html;
        for (int i = 0; i < 20; ++i)
            html += "<p style='font-size:14pt'>Line of rich text, number " + QString::number(i) + "</p>";
        text.setText(html);
        QCOMPARE(text.html(), html);
        QCOMPARE(text.measure(nullptr, QSizeF(-1, -1)), QSizeF(40, 10));

        const QImage image =
            paintElement(text, QRectF(5, 5, 80, 80), QSizeF(60, 40), "vpml_rich_text_clipped");
        QVERIFY(inkIn(image, QRectF(5, 5, 40, 10)) > 50);
        QCOMPARE(inkIn(image, QRectF(0, 15.3, 60, 25)), 0);
        QCOMPARE(inkIn(image, QRectF(45.3, 0, 15, 40)), 0);
    }

    void richTextMeasuresItsLaidOutText()
    {
        QImage device = canvas(QSizeF(100, 100));
        // Millimetres per device pixel at the canvas's vertical resolution, used to turn the
        // document's pixel sizes into millimetres.
        const double mmPerPixel = double(25.4f / float(device.logicalDpiY()));
        const QString html =
            "<span style='font-size:12pt'>some words that wrap when the room is narrow</span>";

        VPMLRichText natural;
        natural.setDeclaredSize(ref(""), ref(""));
        natural.setText(html);
        const QSizeF wide = natural.measure(&device, QSizeF(-1, -1));
        QTextDocument reference;
        reference.documentLayout()->setPaintDevice(&device);
        reference.setHtml(html);
        // With no room given, the width is the reference document's laid-out width plus one pixel.
        // A later measure with a room of 10 returns that same size from the cache.
        QCOMPARE(wide.width(), (reference.size().width() + 1) * mmPerPixel);
        QCOMPARE(natural.measure(&device, QSizeF(10, -1)), wide); // cached

        VPMLRichText narrow;
        narrow.setText(html);
        // Given 20 mm of room, the text wraps to 20 mm plus one pixel. The tolerance of 1/32 pixel
        // allows for Qt's 1/64 units, and the wrapped text is more than twice as tall as the
        // unwrapped one.
        const QSizeF wrapped = narrow.measure(&device, QSizeF(20, -1));
        // Qt lays text out in 1/64 of a device unit.
        QVERIFY(qAbs(wrapped.width() - (20 + mmPerPixel)) < mmPerPixel / 32);
        QVERIFY(wrapped.height() > 2 * wide.height());
    }

    // A colour that cannot be read leaves its side undrawn, so the white canvas shows there. With
    // four colours the fourth is the left side, so "#zz" removes only the left border.
    void unreadableBorderColourDrawsNoBorder_data()
    {
        // Colours name the sides top, right, bottom, left.
        QTest::addColumn<QString>("css");
        QTest::addColumn<QColor>("top");
        QTest::addColumn<QColor>("left");
        QTest::newRow("readable") << "borderColor:red" << QColor(Qt::red) << QColor(Qt::red);
        QTest::newRow("unreadable") << "borderColor:nonsense" << QColor(Qt::white) << QColor(Qt::white);
        QTest::newRow("left unreadable") << "borderColor:red red red #zz" << QColor(Qt::red) << QColor(Qt::white);
    }

    void unreadableBorderColourDrawsNoBorder()
    {
        QFETCH(QString, css);
        QFETCH(QColor, top);
        QFETCH(QColor, left);
        VPMLRect rect;
        applyStyle(rect, "borderWidth:1mm;" + css);
        const QImage image = paintElement(rect, QRectF(5, 5, 30, 10), QSizeF(40, 20), "vpml_rect_border_colour");
        QCOMPARE(at(image, 20, 5.2), top);
        QCOMPARE(at(image, 5.2, 10), left);
    }

    void richTextFlattensDeepTables_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("kept");
        QTest::newRow("shallow") << 3 << 3;
        QTest::newRow("at the bound") << VPMLRichText::MaximumTableDepth << VPMLRichText::MaximumTableDepth;
        QTest::newRow("twenty deep") << 20 << VPMLRichText::MaximumTableDepth;
    }

    // Nests the given number of tables, each row holding the index cell and a cell that opens the
    // next table, with "core" innermost. Up to MaximumTableDepth the HTML is kept as it is. At 20
    // deep, MaximumTableDepth tables remain, each with two cells, and both "core" and the deepest
    // index survive. Tags are counted without regard to case because the input uses upper case.
    void richTextFlattensDeepTables()
    {
        QFETCH(int, depth);
        QFETCH(int, kept);
        QString html;
        for (int i = 0; i < depth; ++i)
            html += QString("<TABLE border=1><tr><td>%1</td><TD>").arg(i);
        html += "core";
        for (int i = 0; i < depth; ++i)
            html += "</td></tr></table>";

        const QString bounded = VPMLRichText::boundedHtml(html);
        QCOMPARE(bounded.count("<table", Qt::CaseInsensitive), kept);
        QCOMPARE(bounded.count("</table>", Qt::CaseInsensitive), kept);
        QCOMPARE(bounded.count("<td>", Qt::CaseInsensitive), 2 * kept);
        for (const QString &word : {QString("core"), QString::number(depth - 1)})
            QVERIFY(bounded.contains(word));
        if (depth == kept)
            QCOMPARE(bounded, html);

        // The warning naming the depth is expected only when tables were flattened, and setText
        // stores the bounded HTML.
        if (depth > kept)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("tables nested 20 deep are flattened"));
        VPMLRichText text;
        text.setText(html);
        QCOMPARE(text.html(), bounded);
        QImage device = canvas(QSizeF(100, 100));
        QVERIFY(text.measure(&device, QSizeF(-1, -1)).width() > 0);
    }

    // Input 10 characters over MaximumHtmlLength is cut to exactly that length, with a warning.
    void richTextIsHeldToItsLength()
    {
        const QString html = QString(VPMLRichText::MaximumHtmlLength + 10, QChar('x'));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Rich text cut from"));
        QCOMPARE(VPMLRichText::boundedHtml(html).size(), VPMLRichText::MaximumHtmlLength);
    }

    // A PNG of 20000 x 20000 that is under 100 KiB encoded. The measured height stays under 30, so
    // the image is not laid out at full size, and neither paint leaves any ink. The refusal is
    // logged once across the measure and both paints.
    void richTextRefusesImageBombs()
    {
        const QByteArray png = bombPng(20000);
        QVERIFY(png.size() < 100 * 1024);
        LogCapture log;
        VPMLRichText text;
        text.setText("<img src='data:image/png;base64," + png.toBase64() + "'>");
        QImage device = canvas(QSizeF(30, 30));
        const QSizeF size = text.measure(&device, QSizeF(30, -1));
        QVERIFY(size.height() < 30);
        for (int i = 0; i < 2; ++i) {
            const QImage image = paintElement(text, QRectF(0, 0, 30, 30), QSizeF(30, 30), "vpml_rich_text_bomb");
            QCOMPARE(inkIn(image, QRectF(0, 0, 30, 30)), 0);
        }
        // Looked at once for the element, not for every layout.
        QCOMPARE(log.lines().filter("Rich text image refused: 20000 x 20000").size(), 1);
    }

    // With a budget, every picture the text may show is decoded as the text
    // is set and counted: images, and the backgrounds of blocks, tables,
    // cells and the page; equal pictures once. What is drawn then shows them.
    void richTextPicturesCountAgainstTheBudget_data()
    {
        // b is the red PNG with one extra byte, so it counts as a different picture. a appears
        // twice and is counted once, which gives 2. The text "data: none" is not a URL and counts
        // nothing.
        QTest::addColumn<QString>("html");
        QTest::addColumn<int>("pictures");
        const QString a = "data:image/png;base64," + redPng().toBase64();
        const QString b = "data:image/png;base64," + (redPng() + "b").toBase64();
        QTest::newRow("images") << "<p>x<img src='" + a + "'><img src='" + b + "'><img src='" + a + "'></p>" << 2;
        QTest::newRow("sized image") << "<img width='10' height='10' src='" + a + "'>" << 1;
        QTest::newRow("image in a cell") << "<table><tr><td><img width='10' height='10' src='" + a + "'></td></tr></table>"
                                         << 1;
        QTest::newRow("cell") << "<table><tr><td background='" + a + "'>x</td></tr></table>" << 1;
        QTest::newRow("table") << "<table background='" + a + "'><tr><td>x</td></tr></table>" << 1;
        QTest::newRow("page") << "<body background='" + a + "'><p>x</p></body>" << 1;
        QTest::newRow("block") << "<p style='background-image: url(" + a + ")'>x</p>" << 1;
        QTest::newRow("no picture") << QString("<p>data: none</p>") << 0;
    }

    void richTextPicturesCountAgainstTheBudget()
    {
        QFETCH(QString, html);
        QFETCH(int, pictures);
        auto budget = std::make_shared<ImageBudget>();
        VPMLRichText text;
        text.setBudget(budget);
        text.setText(html);
        // The pictures are decoded during setText. Measuring and painting later leave bytesHeld
        // unchanged, so nothing is decoded again.
        QCOMPARE(budget->bytesHeld(), qint64(pictures) * 40 * 40 * 4);
        QImage device = canvas(QSizeF(30, 30));
        text.measure(&device, QSizeF(30, -1));
        paintElement(text, QRectF(0, 0, 30, 30), QSizeF(30, 30), "vpml_rich_text_budget");
        // Laid out and drawn from what was decoded.
        QCOMPARE(budget->bytesHeld(), qint64(pictures) * 40 * 40 * 4);
    }

    void richTextPictureBeyondTheBudget()
    {
        // The budget takes the task limit in force when it is made, one picture's 6400 bytes.
        // Putting the default back afterwards does not raise the limit of this budget.
        ImageBudget::setTaskBytes(40 * 40 * 4);
        auto budget = std::make_shared<ImageBudget>();
        ImageBudget::setTaskBytes(ImageBudget::DefaultTaskBytes);
        VPMLRichText text;
        text.setBudget(budget);
        text.setText("<img src='data:image/png;base64," + redPng().toBase64() + "'><img src='data:image/png;base64,"
                     + (redPng() + "b").toBase64() + "'>");
        // The second picture goes over the limit, so only the first one's bytes are held.
        QVERIFY(budget->exceeded());
        QCOMPARE(budget->bytesHeld(), 40 * 40 * 4);
    }

    // Only an image given as a data URL paints red. A file URL, a bare path, an SVG data URL that
    // links to the file, and a linked local stylesheet all leave no red pixel.
    void richTextLoadsDataUrlsOnly()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QByteArray png = redPng();
        QFile file(folder.filePath("red.png"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(png);
        file.close();
        QFile css(folder.filePath("red.css"));
        QVERIFY(css.open(QIODevice::WriteOnly));
        css.write("p { background-color: red; }");
        css.close();

        const QString fileUrl = QUrl::fromLocalFile(file.fileName()).toString();
        const QString dataUrl = "data:image/png;base64," + png.toBase64();
        struct {
            QString name;
            QString html;
            bool red;
        } cases[] = {
            {"data", "<img src='" + dataUrl + "'>", true},
            {"file", "<img src='" + fileUrl + "'>", false},
            {"path", "<img src='" + file.fileName() + "'>", false},
            {"drawing naming a file",
             "<img src='data:image/svg+xml;base64,"
                 + QString::fromLatin1(("<svg xmlns='http://www.w3.org/2000/svg' "
                                        "xmlns:xlink='http://www.w3.org/1999/xlink' width='40' height='40'>"
                                        "<image width='40' height='40' xlink:href='"
                                        + file.fileName().toUtf8() + "'/></svg>")
                                           .toBase64())
                 + "'>",
             false},
            {"stylesheet",
             "<html><head><link rel='stylesheet' href='" + QUrl::fromLocalFile(css.fileName()).toString() +
                 "'></head><body><p>text</p></body></html>",
             false},
        };
        for (const auto &c : cases) {
            VPMLRichText text;
            text.setDeclaredSize(ref("30"), ref("30"));
            text.setText(c.html);
            const QImage image =
                paintElement(text, QRectF(0, 0, 30, 30), QSizeF(30, 30), "vpml_rich_text_" + c.name);
            // The scan stops at the first pure red pixel it finds.
            bool red = false;
            for (int y = 0; y < image.height() && !red; ++y)
                for (int x = 0; x < image.width() && !red; ++x)
                    red = image.pixelColor(x, y) == QColor(Qt::red);
            QVERIFY2(red == c.red, qPrintable(c.name));
        }
    }
};

QTEST_MAIN(TestVpmlRectRichText)
#include "tst_vpml_rect_rich_text.moc"
