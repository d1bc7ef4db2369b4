/*
 * Qt Test suite that pins down how VPMLText reads its style keys, measures itself, picks an
 * automatic font size, splits text into runs, lays out vertical columns and paints into images; it
 * also checks VPMLPageIndex formatting. The helpers in the anonymous namespace build an element
 * from a semicolon-separated style string, give it a white ARGB canvas as paint device, draw it
 * into a millimetre rectangle at kScale and read back the pixels that changed. Most tests measure
 * against a small 10x10 image and compare sizes, or paint and compare ink bounds with the scaled
 * box. Each data function feeds rows to the slot of the same name through matching QFETCH columns.
 * Painted images can be saved to ZR_TEST_OUTPUT, or to the temp directory, for a look by eye.
 */
#include "vpml_layout.h"
#include "vpml_page_index.h"
#include "vpml_text.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextDocument>
#include <QtTest>


#include <cmath>
#include <ctime>
#include <limits>
#include <memory>
#include <vector>

using namespace VerticalText;

namespace {

// Device units per mm of a QImage at its default 96 dots per inch.
const double kScale = 96 / 25.4;
// Font families put in front of every test style, so measurements and pixel checks use a named
// family and not the default font; kCjk is used wherever Han glyphs are drawn or measured.
const QString kLatin = QStringLiteral("fontFamily:DejaVu Sans;");
const QString kCjk = QStringLiteral("fontFamily:WenQuanYi Micro Hei;");

// Each piece between semicolons is split at its first colon: the key is the text before it and the
// value is everything after it, so a value may hold more colons. A piece with no colon gives an
// empty value. Pieces are applied in order, so a key given twice is set twice, which rows such as
// "align twice" and "italic false" rely on. The QStringRefs point at locals that outlive the
// setStyle call.
void applyCss(VPMLElement &element, const QString &css)
{
    for (const QString &pair : css.split(';', Qt::SkipEmptyParts)) {
        const QString key = pair.section(':', 0, 0);
        const QString value = pair.section(':', 1);
        element.setStyle(QStringRef(&key), QStringRef(&value));
    }
}

// Returns a heap element that the caller owns: tests wrap it in QScopedPointer, a unique_ptr, or
// hand it to a VPMLLayout. The value and the declared size are set before the style. Tests pass
// (0, 0) for no declared size and (w, 0) to fix only the width.
VPMLText *makeText(const QString &text, const QString &css, const QSizeF &declared = QSizeF(0, 0))
{
    auto *element = new VPMLText;
    element->setValue(text);
    element->setDeclaredSizeValue(declared);
    applyCss(*element, css);
    return element;
}

// ARGB32 keeps the alpha channel, so a transparent fill stays transparent and the alpha test can
// read the painted alpha per pixel.
QImage canvas(const QSize &size, const QColor &fill = Qt::white)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(fill);
    return image;
}

// A failing QVERIFY here returns from this helper only; the failure is still recorded and the
// calling test carries on.
void saveForInspection(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("ZR_TEST_OUTPUT", QDir::tempPath());
    QDir().mkpath(folder);
    QVERIFY(image.save(folder + "/vpml_text_" + name + ".png"));
}

// Pixels that differ from the background.
QVector<QPoint> ink(const QImage &image, const QColor &background = Qt::white)
{
    // Compares raw ARGB values, so every antialiased edge pixel counts as ink, however faint.
    QVector<QPoint> points;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background.rgba())
                points << QPoint(x, y);
        }
    }
    return points;
}

// A null area means the whole image. The union starts from an empty QRect, so an image without ink
// in the area gives an empty rectangle. Ink is always found against the default white background.
QRect inkBounds(const QImage &image, const QRect &area = QRect())
{
    QRect bounds;
    for (const QPoint &point : ink(image)) {
        if (area.isNull() || area.contains(point))
            bounds |= QRect(point, QSize(1, 1));
    }
    return bounds;
}

// The painter is destroyed when this returns, so painting is finished before the caller reads the
// image. rectMm is in millimetres, and kScale turns it into canvas pixels.
void drawAt(QImage &image, VPMLText &text, const QRectF &rectMm)
{
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    text.draw(painter, rectMm, kScale);
}

// Whether the document fits the box the way the automatic size measures it.
bool fits(const QTextDocument &document, const QSizeF &target)
{
    // The height check subtracts the font's leading, measured on the document's own paint device,
    // so the last line's leading does not count against the box. The width has to fit in full.
    const double leading =
        QFontMetricsF(document.defaultFont(), document.documentLayout()->paintDevice()).leading();
    return document.size().width() <= target.width()
        && document.size().height() - leading <= target.height();
}

// Maps a column name to its getter, so one data table can check every style field. An unknown name
// gives an invalid QVariant, which no expected value in the table equals.
QVariant field(const VPMLText &text, const QString &name)
{
    if (name == "flags")
        return text.flags();
    if (name == "rotation")
        return text.rotation();
    if (name == "direction")
        return text.direction();
    if (name == "orientation")
        return text.orientation();
    if (name == "fontColor")
        return text.fontColor();
    if (name == "fontFamily")
        return text.fontFamily();
    if (name == "fontSize")
        return text.fontSize();
    if (name == "fontWeight")
        return text.fontWeight();
    if (name == "fontItalic")
        return text.fontItalic();
    if (name == "fontUnderline")
        return text.fontUnderline();
    if (name == "lineHeightType")
        return text.lineHeightType();
    if (name == "lineHeight")
        return text.lineHeight();
    if (name == "letterSpacingType")
        return text.letterSpacingType();
    if (name == "letterSpacing")
        return text.letterSpacing();
    if (name == "backgroundColor")
        return text.backgroundColor();
    if (name == "alpha")
        return text.alpha();
    return QVariant();
}

} // namespace

namespace {
// Reads the calling thread's CPU clock through POSIX clock_gettime and folds seconds and
// nanoseconds into one 64-bit nanosecond count.
qint64 threadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}
} // namespace

// Every private slot is one test run by QTest. A slot ending in _data fills the rows that the slot
// of the same name reads.
class TestVpmlText : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives a style string, the field to read and the value the parser must leave. The
    // rows spell out the parser's rules: wrapping is on by default, alignments OR into the flags,
    // and values it does not recognise fall back. Worked cases: "10.9pt" gives 10, so sizes are
    // truncated to whole points; "auto" gives -1 and letters give 0; alpha 0.5 gives 0.5 * 255 =
    // 127.5. Weight maps bold or true to 75, light to 25 and anything else to 50.
    void styleKeys_data()
    {
        QTest::addColumn<QString>("css");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("expected");
        // Kept as an int so that ORing it with Qt alignment flags gives an int QVariant to compare
        // against.
        const int wrap = VPMLText::WrapFlag;

        QTest::newRow("defaults") << "" << "flags" << QVariant(wrap);
        QTest::newRow("default size") << "" << "fontSize" << QVariant(8);
        QTest::newRow("default weight unset") << "" << "fontWeight" << QVariant(-1);
        QTest::newRow("default alpha") << "" << "alpha" << QVariant(255.0);
        QTest::newRow("center middle")
            << "align:center;valign:middle" << "flags" << QVariant(wrap | Qt::AlignHCenter | Qt::AlignVCenter);
        // A second align key adds its flag rather than replacing the first, so both left and right
        // end up set.
        QTest::newRow("align twice keeps both")
            << "align:left;align:right" << "flags" << QVariant(wrap | Qt::AlignLeft | Qt::AlignRight);
        QTest::newRow("unknown alignment") << "align:justify" << "flags" << QVariant(wrap);
        QTest::newRow("valign bottom") << "valign:bottom" << "flags" << QVariant(wrap | Qt::AlignBottom);
        // "wrap:false" clears WrapFlag, leaving only the alignment flag.
        QTest::newRow("no wrap") << "wrap:false;align:top" << "flags" << QVariant(int(Qt::AlignTop));
        // A later wrap key overrides an earlier one, and "no" is not read as off: the flag comes
        // back.
        QTest::newRow("wrap on again") << "wrap:false;wrap:no" << "flags" << QVariant(wrap);
        QTest::newRow("rotation") << "rotation:30.5" << "rotation" << QVariant(30.5);
        QTest::newRow("rotation letters") << "rotation:abc" << "rotation" << QVariant(0.0);
        // Direction codes: rtl is 1 and an unrecognised word is 2. The direction key also drives
        // orientation: "vertical" sets it to 2, and "horizontal" resets an earlier vertical
        // orientation to 1.
        QTest::newRow("rtl") << "direction:rtl" << "direction" << QVariant(1);
        QTest::newRow("direction other") << "direction:up" << "direction" << QVariant(2);
        QTest::newRow("direction vertical") << "direction:vertical" << "orientation" << QVariant(2);
        QTest::newRow("direction horizontal")
            << "orientation:vertical;direction:horizontal" << "orientation" << QVariant(1);
        QTest::newRow("orientation vertical") << "orientation:vertical" << "orientation" << QVariant(2);
        // An unrecognised orientation after "vertical" puts the orientation back to 1 rather than
        // keeping 2.
        QTest::newRow("orientation other") << "orientation:vertical;orientation:up" << "orientation"
                                           << QVariant(1);
        QTest::newRow("font colour hex") << "fontColor:#f00" << "fontColor" << QVariant(QColor(Qt::red));
        QTest::newRow("font colour rgb")
            << "fontColor:rgb(0,0,255)" << "fontColor" << QVariant(QColor(Qt::blue));
        QTest::newRow("family") << "fontFamily:DejaVu Sans" << "fontFamily" << QVariant("DejaVu Sans");
        QTest::newRow("size pt") << "fontSize:10.9pt" << "fontSize" << QVariant(10);
        QTest::newRow("size auto") << "fontSize:auto" << "fontSize" << QVariant(-1);
        QTest::newRow("size letters") << "fontSize:big" << "fontSize" << QVariant(0);
        QTest::newRow("weight bold") << "fontWeight:bold" << "fontWeight" << QVariant(75);
        QTest::newRow("weight true") << "fontWeight:true" << "fontWeight" << QVariant(75);
        QTest::newRow("weight light") << "fontWeight:light" << "fontWeight" << QVariant(25);
        QTest::newRow("weight other") << "fontWeight:900" << "fontWeight" << QVariant(50);
        QTest::newRow("italic any") << "fontItalic:yes" << "fontItalic" << QVariant(true);
        QTest::newRow("italic false") << "fontItalic:true;fontItalic:false" << "fontItalic" << QVariant(false);
        QTest::newRow("underline") << "fontUnderline:1" << "fontUnderline" << QVariant(true);
        // A percentage line height keeps its number with type 1. A bare number is millimetres, and
        // a "pt" value goes through millimetres, and both end as 96-dpi pixels with type 2.
        QTest::newRow("line height percent") << "lineHeight:150%" << "lineHeight" << QVariant(150.0);
        QTest::newRow("line height percent type") << "lineHeight:150%" << "lineHeightType" << QVariant(1);
        QTest::newRow("line height mm")
            << "lineHeight:2" << "lineHeight" << QVariant(2 * VPMLText::PixelsPerMillimetre96);
        QTest::newRow("line height pt")
            << "lineHeight:12pt" << "lineHeight"
            << QVariant(12 * VPMLElement::MillimetresPerPoint * VPMLText::PixelsPerMillimetre96);
        QTest::newRow("line height fixed type") << "lineHeight:2" << "lineHeightType" << QVariant(2);
        // A bare letter spacing is read as points and stored in millimetres, and an "mm" suffix is
        // stored as given; both have type 1. A percentage has type 0 and replaces the type of an
        // earlier absolute value.
        QTest::newRow("spacing pt")
            << "letterSpacing:2" << "letterSpacing" << QVariant(2 * VPMLElement::MillimetresPerPoint);
        QTest::newRow("spacing mm") << "letterSpacing:1mm" << "letterSpacing" << QVariant(1.0);
        QTest::newRow("spacing absolute type") << "letterSpacing:2" << "letterSpacingType" << QVariant(1);
        QTest::newRow("spacing percent") << "letterSpacing:120%" << "letterSpacing" << QVariant(120.0);
        QTest::newRow("spacing percent type")
            << "letterSpacing:2;letterSpacing:120%" << "letterSpacingType" << QVariant(0);
        QTest::newRow("background") << "backgroundColor:yellow" << "backgroundColor"
                                    << QVariant(QColor(Qt::yellow));
        // An unknown colour name leaves an invalid QColor, not black.
        QTest::newRow("background unknown")
            << "backgroundColor:nocolour" << "backgroundColor" << QVariant(QColor());
        QTest::newRow("alpha") << "alpha:0.5" << "alpha" << QVariant(127.5);
        // Keys are matched with case, so "FontSize" is ignored and the default of 8 stays. Layout
        // keys such as margin are not text flags either.
        QTest::newRow("keys are case-sensitive") << "FontSize:20" << "fontSize" << QVariant(8);
        QTest::newRow("layout keys ignored") << "margin:5;zIndex:3" << "flags" << QVariant(wrap);
    }

    void styleKeys()
    {
        QFETCH(QString, css);
        QFETCH(QString, name);
        QFETCH(QVariant, expected);
        // The text is empty, since only the parsed style matters here.
        QScopedPointer<VPMLText> text(makeText(QString(), css));
        QCOMPARE(field(*text, name), expected);
    }

    // setText trims surrounding spaces and line breaks. Once a value is set, text() returns that
    // value untrimmed, and later content is ignored.
    void contentIsTrimmedAndValueWins()
    {
        VPMLText text;
        text.setText(QStringLiteral("  word \n"));
        QCOMPARE(text.text(), QStringLiteral("word"));

        VPMLText valued;
        valued.setValue(QStringLiteral(" kept "));
        valued.setText(QStringLiteral("content"));
        QCOMPARE(valued.text(), QStringLiteral(" kept "));
    }

    // With an automatic font size and no declared size there is no intrinsic size, so measure
    // gives (-1, -1). With a declared size it returns that size as it is, even though the offered
    // 50x50 is larger.
    void measureWithoutFixedSize()
    {
        QImage image = canvas(QSize(10, 10));
        QScopedPointer<VPMLText> automatic(makeText("Hello", kLatin + "fontSize:auto"));
        QCOMPARE(automatic->measure(&image, QSizeF(50, 50)), QSizeF(-1, -1));

        QScopedPointer<VPMLText> declared(makeText("Hello", kLatin + "fontSize:auto", QSizeF(30, 12)));
        QCOMPARE(declared->measure(&image, QSizeF(50, 50)), QSizeF(30, 12));
    }

    // Sizes of "Hello" at 12 pt after a turn or in vertical writing, taken
    // from the plain size.
    void measureTurnsAndSwaps_data()
    {
        // swapped tells whether the turned measure must equal the plain size with width and height
        // exchanged.
        QTest::addColumn<QString>("css");
        QTest::addColumn<bool>("swapped");
        QTest::newRow("quarter turn") << "rotation:90" << true;
        // A turn this close to zero is treated as no turn, so the size is not swapped.
        QTest::newRow("tiny turn ignored") << "rotation:0.00005" << false;
        QTest::newRow("vertical") << "orientation:vertical" << true;
    }

    void measureTurnsAndSwaps()
    {
        QFETCH(QString, css);
        QFETCH(bool, swapped);
        QImage image = canvas(QSize(10, 10));
        QScopedPointer<VPMLText> plain(makeText("Hello", kLatin + "fontSize:12"));
        // An offered size of (-1, -1) leaves the text unconstrained, so it measures as one line.
        const QSizeF base = plain->measure(&image, QSizeF(-1, -1));
        // About 12 pt high and wider than high.
        QVERIFY(base.height() > 12 * VPMLElement::MillimetresPerPoint);
        QVERIFY(base.height() < 2 * 12 * VPMLElement::MillimetresPerPoint);
        QVERIFY(base.width() > base.height());

        QScopedPointer<VPMLText> turned(makeText("Hello", kLatin + "fontSize:12;" + css));
        const QSizeF size = turned->measure(&image, QSizeF(-1, -1));
        // Only the exact swap is accepted, within 1e-9 mm, for the quarter turn and for vertical
        // writing alike.
        const QSizeF expected = swapped ? base.transposed() : base;
        QVERIFY2(std::abs(size.width() - expected.width()) < 1e-9
                     && std::abs(size.height() - expected.height()) < 1e-9,
                 qPrintable(QString("%1x%2").arg(size.width()).arg(size.height())));

        // The first measured size stays.
        applyCss(*turned, "fontSize:40");
        // Compares against the size measured at 12 pt, so measure returns its earlier result even
        // after the style moves to 40 pt.
        QCOMPARE(turned->measure(&image, QSizeF(-1, -1)), size);
    }

    void measureWrapsAtDeclaredWidth()
    {
        QImage image = canvas(QSize(10, 10));
        const QString words = QStringLiteral("one two three four five six seven");
        QScopedPointer<VPMLText> line(makeText(words, kLatin + "fontSize:12"));
        // A declared size of (20, 0) fixes only the width, which forces the seven words onto
        // several lines.
        QScopedPointer<VPMLText> wrapped(makeText(words, kLatin + "fontSize:12", QSizeF(20, 0)));
        const QSizeF one = line->measure(&image, QSizeF(-1, -1));
        const QSizeF many = wrapped->measure(&image, QSizeF(-1, -1));
        QVERIFY(one.width() > 20);
        QVERIFY(many.width() <= 20);
        // More than twice the one-line height means at least three lines at 20 mm.
        QVERIFY(many.height() > 2 * one.height());

        QScopedPointer<VPMLText> offered(makeText(words, kLatin + "fontSize:12"));
        // Without a declared width the room the container offers wraps it,
        // and the text takes what its lines need of that room.
        const QSizeF inOffered = offered->measure(&image, QSizeF(20, -1));
        // The same 20 mm limit gives the same height whether it is declared or offered. The width
        // may come out below 20, since the text takes only what its longest line needs, but it
        // stays above 15.
        QCOMPARE(inOffered.height(), many.height());
        QVERIFY(inOffered.width() <= many.width() && inOffered.width() > 15);
        // Vertical writing lays its lines along the offered height.
        QScopedPointer<VPMLText> vertical(makeText(words, kLatin + "fontSize:12;orientation:vertical"));
        // Offering 20 mm of height to vertical text gives exactly the horizontal result with width
        // and height exchanged.
        QCOMPARE(vertical->measure(&image, QSizeF(-1, 20)), inOffered.transposed());
    }

    // Measured height of two lines against the same without a line height.
    void lineHeight_data()
    {
        // The bounds are the allowed ratio of the styled height to the plain height for two lines.
        QTest::addColumn<QString>("css");
        QTest::addColumn<double>("lowRatio");
        QTest::addColumn<double>("highRatio");
        QTest::newRow("150%") << "lineHeight:150%" << 1.4 << 1.6;
        // A fixed height smaller than the font's natural line leaves the lines unchanged, so the
        // ratio is exactly 1.
        QTest::newRow("2 mm is below the font") << "lineHeight:2" << 1.0 << 1.0;
        QTest::newRow("10 mm fixed") << "lineHeight:10" << 1.5 << 3.0;
    }

    void lineHeight()
    {
        QFETCH(QString, css);
        QFETCH(double, lowRatio);
        QFETCH(double, highRatio);
        QImage image = canvas(QSize(10, 10));
        // The line break makes two lines, so the line height counts between them and not only on a
        // single line.
        QScopedPointer<VPMLText> plain(makeText("first\nsecond", kLatin + "fontSize:12"));
        QScopedPointer<VPMLText> spaced(makeText("first\nsecond", kLatin + "fontSize:12;" + css));
        const double ratio =
            spaced->measure(&image, QSizeF(-1, -1)).height() / plain->measure(&image, QSizeF(-1, -1)).height();
        // The 1e-9 slack lets the exact ratio of 1 in the 2 mm row pass despite rounding.
        QVERIFY2(ratio >= lowRatio - 1e-9 && ratio <= highRatio + 1e-9, qPrintable(QString::number(ratio)));
    }

    void letterSpacing_data()
    {
        // wider says whether the width must grow by the spacing; zero and negative spacing must
        // leave it as it is, so a negative value does not narrow the text.
        QTest::addColumn<QString>("css");
        QTest::addColumn<bool>("wider");
        QTest::newRow("2 pt") << "letterSpacing:2" << true;
        QTest::newRow("150%") << "letterSpacing:150%" << true;
        QTest::newRow("zero") << "letterSpacing:0" << false;
        QTest::newRow("negative") << "letterSpacing:-2" << false;
    }

    void letterSpacing()
    {
        QFETCH(QString, css);
        QFETCH(bool, wider);
        QImage image = canvas(QSize(10, 10));
        QScopedPointer<VPMLText> plain(makeText("spacing", kLatin + "fontSize:12"));
        QScopedPointer<VPMLText> spaced(makeText("spacing", kLatin + "fontSize:12;" + css));
        const double base = plain->measure(&image, QSizeF(-1, -1)).width();
        const double width = spaced->measure(&image, QSizeF(-1, -1)).width();
        // Qt adds the spacing to every character, in 1/64 px steps.
        const double perCharacter = css.contains('%') ? base * 0.5 / 7 : 2 * VPMLElement::MillimetresPerPoint;
        const double expected = wider ? base + 7 * perCharacter : base;
        // One 1/64 px step per character at 96 dpi: 7 * 25.4 / 96 / 64, about 0.029 mm.
        const double tolerance = 7 * 25.4 / 96 / 64;
        QVERIFY2(std::abs(width - expected) <= tolerance,
                 qPrintable(QString("%1 mm, expected %2 mm").arg(width).arg(expected)));
    }

    void extremeLengthsDrawAtOnce_data()
    {
        // Each row pushes one length far past any real layout: a huge declared width, spacing or
        // line height, or a font of 1e9 pt.
        QTest::addColumn<QString>("css");
        QTest::addColumn<QSizeF>("declared");
        QTest::newRow("declared width 1e7 mm") << "fontSize:12" << QSizeF(1e7, 0);
        QTest::newRow("letter spacing 1e300") << "fontSize:12;letterSpacing:1e300" << QSizeF(0, 0);
        QTest::newRow("letter spacing 1e300%") << "fontSize:12;letterSpacing:1e300%" << QSizeF(0, 0);
        QTest::newRow("line height 1.5e6 mm") << "fontSize:12;lineHeight:1.5e6" << QSizeF(0, 0);
        QTest::newRow("line height 2e6 mm") << "fontSize:12;lineHeight:2e6" << QSizeF(0, 0);
        QTest::newRow("line height 1e300%") << "fontSize:12;lineHeight:1e300%" << QSizeF(0, 0);
        QTest::newRow("font size 1e9 pt") << "fontSize:1e9" << QSizeF(0, 0);
    }

    // Lengths beyond what Qt's fixed-point layout holds are held to a range
    // in which the text measures as one line and draws without a stall.
    void extremeLengthsDrawAtOnce()
    {
        QFETCH(QString, css);
        QFETCH(QSizeF, declared);
        QImage image = canvas(QSize(100, 100));
        QScopedPointer<VPMLText> words(makeText("A B C D", kLatin + css, declared));
        QScopedPointer<VPMLText> letter(makeText("A", kLatin + css, declared));
        const QSizeF size = words->measure(&image, QSizeF(-1, -1));
        QVERIFY2(size.width() > 0 && size.height() > 0, qPrintable(QString("%1 x %2").arg(size.width()).arg(size.height())));
        // "A B C D" must measure as high as the single letter "A", which proves the extreme value
        // did not break the words onto separate lines.
        QCOMPARE(size.height(), letter->measure(&image, QSizeF(-1, -1)).height());
        // The call has to return for the test to go on; the 5 mm rectangle is far smaller than the
        // measured size.
        drawAt(image, *words, QRectF(0, 0, 5, 5));

        // In a 5 mm box the words wrap, each line as high as the value allows.
        QScopedPointer<VPMLText> boxed(makeText("A B C D", kLatin + css, QSizeF(5, 0)));
        // The 5 mm declared width makes the words wrap, and the result must still have a positive
        // height.
        QVERIFY(boxed->measure(&image, QSizeF(-1, -1)).height() > 0);
        drawAt(image, *boxed, QRectF(0, 0, 5, 5));
    }

    // The laid-out document is kept: drawing the same texts again lays
    // nothing out and paints the same pixels.
    void secondDrawLaysNothingOut()
    {
        // Six style mixes that cover automatic size, right-to-left, vertical writing, rotation,
        // proportional and fixed line height and letter spacing, each with a 40x20 mm declared
        // size.
        const QStringList styles = {"fontSize:12",
                                    "fontSize:auto;align:center;valign:middle",
                                    "fontSize:10;direction:rtl",
                                    "fontSize:10;orientation:vertical",
                                    "fontSize:10;rotation:30;lineHeight:150%;letterSpacing:1",
                                    "fontSize:10;lineHeight:6"};
        std::vector<std::unique_ptr<VPMLText>> texts;
        for (const QString &style : styles)
            texts.emplace_back(makeText("Ship to the loading bay by noon", kLatin + style, QSizeF(40, 20)));
        // Texts are drawn 22 mm apart down one canvas. The height, 22 * kScale * 6, is about 498.9
        // and is truncated to 498 px; 160 px of width holds boxes that end at 41 mm, about 155 px.
        const auto drawAll = [&texts] {
            QImage image = canvas(QSize(160, 22 * kScale * int(texts.size())));
            for (std::size_t i = 0; i < texts.size(); ++i)
                drawAt(image, *texts[i], QRectF(1, 22 * double(i), 40, 20));
            return image;
        };
        const QImage first = drawAll();
        saveForInspection(first, "kept_layouts");
        // textLayouts() is read as a running count of layouts made, taken after the first pass has
        // prepared every text.
        const int prepared = VPMLText::textLayouts();
        const QImage second = drawAll();
        QCOMPARE(VPMLText::textLayouts(), prepared);
        // The second pass must not raise the count and must give a pixel-identical image, so the
        // kept layouts paint what fresh ones did.
        QVERIFY(second == first);

        // A new text or a new style lays out again.
        applyCss(*texts.front(), "fontColor:#ff0000");
        drawAll();
        // Restyling one text must raise the count by exactly one, so the other five keep their
        // layouts.
        QCOMPARE(VPMLText::textLayouts(), prepared + 1);
    }

    // Without a declared size a turned text is laid out in its own size and
    // then turned, within the turned box it measured.
    void turnedTextWithoutSizeStaysInItsBox_data()
    {
        // One angle per row; the plain size comes from the same text without a turn.
        QTest::addColumn<double>("rotation");
        QTest::newRow("quarter turn") << 90.0;
        QTest::newRow("half turn") << 180.0;
        QTest::newRow("slanted") << 30.0;
    }

    void turnedTextWithoutSizeStaysInItsBox()
    {
        QFETCH(double, rotation);
        QScopedPointer<VPMLText> plain(makeText("Hello World", kLatin + "fontSize:12"));
        QScopedPointer<VPMLText> text(
            makeText("Hello World", kLatin + "fontSize:12;rotation:" + QString::number(rotation)));
        QImage image = canvas(QSize(200, 300));
        const QSizeF line = plain->measure(&image, QSizeF(-1, -1));
        const QSizeF size = text->measure(&image, QSizeF(-1, -1));
        // The rectangle is the turned text's own measured size at (10, 10) mm, with no declared
        // size, which is the case this test covers.
        const QRectF rectMm(10, 10, size.width(), size.height());
        drawAt(image, *text, rectMm);
        saveForInspection(image, "turned_without_size_" + QString::number(rotation));

        const QRect painted = inkBounds(image);
        // One pixel of slack on each side allows for antialiased edges.
        const QRectF box = VPMLElement::scaledRect(rectMm, kScale).adjusted(-1, -1, 1, 1);
        QVERIFY2(box.contains(painted), qPrintable(QString("ink %1,%2 %3x%4")
                                                       .arg(painted.x()).arg(painted.y())
                                                       .arg(painted.width()).arg(painted.height())));
        // One line: the ink's extent along the turned line is the line's.
        const double along = std::hypot(painted.width(), painted.height());
        QVERIFY2(along > 0.8 * line.width() * kScale, qPrintable(QString::number(along)));
    }

    // "To:" and a value of automatic size in one row: the value takes what
    // the label leaves, ending at the row's end.
    void automaticSizeTakesTheRoomLeftInARow()
    {
        // An 80x6 mm row at the origin holding a fixed 9 pt label and a value of automatic size.
        VPMLLayout row;
        row.placeAt(QPointF(0, 0));
        row.setDeclaredSizeValue(QSizeF(80, 6));
        VPMLText *label = makeText("To:", kLatin + "fontSize:9");
        VPMLText *value = makeText("Zhang Wei +86 138 0013 8000", kLatin + "fontSize:auto");
        row.addElement(label);
        row.addElement(value);
        // The canvas is 90x10 mm, rounded up to whole pixels (341x38), so ink past the row's 80 mm
        // end would show.
        QImage image = canvas(QSize(qCeil(90 * kScale), qCeil(10 * kScale)));
        // arrangeTree has to run before geometry() is read, since it places the children.
        row.arrangeTree(&image);
        const QRectF labelBox = label->geometry(&image);
        const QRectF valueBox = value->geometry(&image);
        QVERIFY(labelBox.width() > 3 && labelBox.width() < 10);
        // The value must start exactly where the label ends and end at the row's 80 mm edge,
        // within 1e-9 mm.
        QVERIFY(std::abs(valueBox.left() - labelBox.right()) < 1e-9);
        QVERIFY2(std::abs(valueBox.right() - 80) < 1e-9,
                 qPrintable(QString("%1 .. %2").arg(valueBox.left()).arg(valueBox.right())));

        {
            // The painter lives in its own scope, so it is finished before the image is saved and
            // scanned.
            QPainter painter(&image);
            row.paint(painter, QPointF(0, 0), QRectF(0, 0, 90, 10), kScale, QPointF(0, 0));
        }
        saveForInspection(image, "auto_size_row");
        const QRect painted = inkBounds(image);
        QVERIFY2(painted.left() >= 0 && painted.right() < 80 * kScale,
                 qPrintable(QString("ink %1,%2 %3x%4").arg(painted.x()).arg(painted.y())
                                .arg(painted.width()).arg(painted.height())));
        // The value is painted in the room right of the label.
        QVERIFY(!inkBounds(image, QRect(qCeil(labelBox.right() * kScale) + 1, 0, 200, 30)).isEmpty());
    }

    void automaticSizeFits_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("css");
        QTest::addColumn<QSizeF>("box");
        // Boxes are in millimetres. Vertical writing gets a tall box, and fits() checks it against
        // the box with width and height exchanged.
        QTest::newRow("one line") << "Hello world" << "" << QSizeF(300, 60);
        QTest::newRow("wrapped words") << "one two three four five" << "" << QSizeF(150, 150);
        QTest::newRow("no wrap") << "one two three four five" << "wrap:false" << QSizeF(150, 150);
        QTest::newRow("vertical swaps the box") << "Hello world" << "orientation:vertical" << QSizeF(60, 300);
    }

    // The size is the largest that fits, or one below it when the search
    // stops early; a box nothing fits in keeps the smallest size.
    void automaticSizeFits()
    {
        QFETCH(QString, text);
        QFETCH(QString, css);
        QFETCH(QSizeF, box);
        QImage image = canvas(QSize(10, 10));
        // Vertical text lays out along the height, so the document it produces is checked against
        // the transposed box.
        const QSizeF target = css.contains("vertical") ? box.transposed() : box;

        QScopedPointer<VPMLText> automatic(makeText(text, kLatin + "fontSize:auto;" + css));
        QTextDocument document;
        // prepareDocument lays the text into the caller's document for the given box, and the
        // default font's point size shows the size it chose.
        automatic->prepareDocument(&image, document, QRectF(QPointF(0, 0), box));
        const int chosen = document.defaultFont().pointSize();
        QVERIFY(fits(document, target));

        int largest = 0;
        // Tries every fixed size from 4 to 99 pt and keeps the last one that fits. If none fits,
        // largest stays 0 and only a chosen size of 0 or -1 would pass.
        for (int size = 4; size < 100; ++size) {
            QScopedPointer<VPMLText> fixed(makeText(text, kLatin + "fontSize:" + QString::number(size) + ";" + css));
            QTextDocument sized;
            fixed->prepareDocument(&image, sized, QRectF(QPointF(0, 0), box));
            if (fits(sized, target))
                largest = size;
        }
        QVERIFY2(chosen == largest || chosen == largest - 1,
                 qPrintable(QString("chose %1, largest fitting %2").arg(chosen).arg(largest)));
    }

    // A 3x3 mm box fits nothing, and the chosen size stays at the smallest, 4 pt.
    void automaticSizeEdges()
    {
        QImage image = canvas(QSize(10, 10));
        QScopedPointer<VPMLText> automatic(makeText("Hello world", kLatin + "fontSize:auto"));
        QTextDocument tiny;
        automatic->prepareDocument(&image, tiny, QRectF(0, 0, 3, 3));
        QCOMPARE(tiny.defaultFont().pointSize(), 4);

        // No box to fit: the size stays unset.
        QTextDocument empty;
        automatic->prepareDocument(&image, empty, QRectF(0, 0, 0, 40));
        // A box of zero width leaves the default font's size unset, so its resolve mask lacks
        // SizeResolved.
        QVERIFY(!(empty.defaultFont().resolve() & QFont::SizeResolved));
    }

    void rotatedTextStaysInItsBox()
    {
        QImage image = canvas(QSize(400, 400));
        const QRectF boxMm(30, 40, 50, 15);
        // A yellow background and blue text let the check tell the filled box apart from the
        // glyphs.
        QScopedPointer<VPMLText> text(
            makeText("MMMMMMMM", kLatin + "fontSize:auto;rotation:30;backgroundColor:#ffff00;fontColor:#0000ff",
                     boxMm.size()));
        // The element is also placed at the box's corner, matching the rectangle it is drawn into.
        text->placeAt(boxMm.topLeft());
        drawAt(image, *text, boxMm);
        saveForInspection(image, "rotated");

        // The painter turns clockwise on screen, the corner helper the other
        // way: mirror the angle for the painted box.
        const QPolygonF painted = VPMLElement::rotatedCorners(VPMLElement::scaledRect(boxMm, kScale), -30);
        int blue = 0;
        for (const QPoint &point : ink(image)) {
            // Tests the pixel centre, then points 1.5 px away in four directions, so antialiased
            // edge pixels just outside the polygon still pass.
            const QPointF centre(point.x() + 0.5, point.y() + 0.5);
            bool inside = painted.containsPoint(centre, Qt::OddEvenFill);
            for (const QPointF &nudge : {QPointF(1.5, 0), QPointF(-1.5, 0), QPointF(0, 1.5), QPointF(0, -1.5)})
                inside = inside || painted.containsPoint(centre + nudge, Qt::OddEvenFill);
            QVERIFY2(inside, qPrintable(QString("ink at %1,%2").arg(point.x()).arg(point.y())));
            const QColor color = image.pixelColor(point);
            // Strongly blue pixels are glyph ink. More than 100 of them shows the text itself was
            // drawn, not only the background.
            if (color.blue() > 200 && color.red() < 60 && color.green() < 60)
                ++blue;
        }
        QVERIFY(blue > 100);
        // The turned box is filled out to its corners.
        const QPointF centre = painted.boundingRect().center();
        for (const QPointF &corner : painted)
            QCOMPARE(image.pixelColor((corner + (centre - corner) * 0.05).toPoint()), QColor(Qt::yellow));
    }

    void alphaScalesTheTextColour()
    {
        // A transparent canvas makes the painted alpha readable on its own, with no blend against
        // white.
        QImage image = canvas(QSize(200, 100), Qt::transparent);
        QScopedPointer<VPMLText> text(makeText("MW", kLatin + "fontSize:60;fontWeight:bold;alpha:0.3"));
        // The drawing rectangle is the whole 200x100 px image converted back to millimetres.
        drawAt(image, *text, QRectF(0, 0, 200 / kScale, 100 / kScale));
        int strongest = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                strongest = std::max(strongest, qAlpha(image.pixel(x, y)));
        // Solid glyph pixels carry the colour's alpha scaled by 0.3: 0.3 * 255 = 76.5, read back
        // as 76.
        QCOMPARE(strongest, 76);
    }

    void alignmentPlacesTheText_data()
    {
        QTest::addColumn<QString>("css");
        // 0 puts the ink against the box's start, 1 against its end and 0.5 in the middle, along
        // each axis.
        QTest::addColumn<QPointF>("expectedCentre"); // as a fraction of the box
        QTest::newRow("centre middle") << "align:center;valign:middle" << QPointF(0.5, 0.5);
        QTest::newRow("right bottom") << "align:right;valign:bottom" << QPointF(1, 1);
        QTest::newRow("left top") << "" << QPointF(0, 0);
    }

    void alignmentPlacesTheText()
    {
        QFETCH(QString, css);
        QFETCH(QPointF, expectedCentre);
        QImage image = canvas(QSize(300, 200));
        // A 60x40 mm box at 10 mm is about 227x151 px and ends at about 265 px, inside the 300x200
        // canvas.
        const QRectF boxMm(10, 10, 60, 40);
        QScopedPointer<VPMLText> text(makeText("Box", kLatin + "fontSize:14;" + css, boxMm.size()));
        drawAt(image, *text, boxMm);
        const QRect bounds = inkBounds(image);
        const QRectF box = VPMLElement::scaledRect(boxMm, kScale);
        QVERIFY(box.contains(bounds));
        // The free room on either side matches the alignment.
        const double freeX = box.width() - bounds.width();
        const double freeY = box.height() - bounds.height();
        // The ink's offset from the box's edge must be the alignment's share of the free room,
        // within 20% of that room.
        QVERIFY(std::abs(bounds.left() - box.left() - freeX * expectedCentre.x()) < 0.2 * freeX);
        QVERIFY(std::abs(bounds.top() - box.top() - freeY * expectedCentre.y()) < 0.2 * freeY);
    }

    void verticalLatinTextIsTurned()
    {
        QImage image = canvas(QSize(200, 300));
        const QRectF boxMm(10, 10, 20, 60);
        // The declared 20x60 mm box is tall and narrow, so the Latin line has to run downward.
        QScopedPointer<VPMLText> text(makeText("Latin text", kLatin + "fontSize:16;orientation:vertical", boxMm.size()));
        drawAt(image, *text, boxMm);
        saveForInspection(image, "vertical_latin");
        const QRect bounds = inkBounds(image);
        // Ink more than twice as tall as wide shows the line was turned to run down the page.
        QVERIFY(bounds.height() > 2 * bounds.width());
        QVERIFY(VPMLElement::scaledRect(boxMm, kScale).contains(bounds));
    }

    void pageIndexFillsTheFormat()
    {
        VPMLPageIndex index;
        // The format holds the two placeholder words, which are replaced by the numbers passed in.
        index.setFormat(QStringLiteral("currentPageNumber of totalPageNumber"));
        // Until page numbers are set the text is empty, not the raw format.
        QVERIFY(index.text().isEmpty());
        index.setPageNumbers(QStringLiteral("1"), QStringLiteral("3"));
        QCOMPARE(index.text(), QStringLiteral("1 of 3"));
        // Setting the numbers again replaces them, so the text follows the current page.
        index.setPageNumbers(QStringLiteral("2"), QStringLiteral("3"));
        QCOMPARE(index.text(), QStringLiteral("2 of 3"));

        VPMLPageIndex slashed;
        slashed.setFormat(QStringLiteral("currentPageNumber/totalPageNumber (currentPageNumber)"));
        slashed.setPageNumbers(QStringLiteral("2"), QStringLiteral("5"));
        // Each occurrence of a placeholder is replaced, here currentPageNumber twice.
        QCOMPARE(slashed.text(), QStringLiteral("2/5 (2)"));
    }

    void splitRuns_data()
    {
        // texts and kinds list the expected runs in order. The kinds come from the VerticalText
        // namespace: Other, Cjk, Digit and Space.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QList<int>>("kinds");
        QTest::newRow("latin han digits")
            << QString::fromUtf8("ab汉字12") << QStringList{"ab", QString::fromUtf8("汉字"), "12"}
            << QList<int>{Other, Cjk, Digit};
        // A tab becomes four spaces. The carriage return and line feed become one Space run of a
        // space followed by U+2028, the Unicode line separator.
        QTest::newRow("tab and line breaks")
            << "a\tb\r\nc" << QStringList{"a", "    ", "b", QString(" ") + QChar(0x2028), "c"}
            << QList<int>{Other, Space, Other, Space, Other};
        // Full-width digits count as Digit and the ideographic space as Space; kana and Hangul
        // group with Han as Cjk.
        QTest::newRow("full-width digits and ideographic space")
            << QString::fromUtf8("１２\u3000かナ한") << QStringList{QString::fromUtf8("１２"), QString::fromUtf8("\u3000"), QString::fromUtf8("かナ한")}
            << QList<int>{Digit, Space, Cjk};
        // Full-width punctuation joins the surrounding Cjk run, while ASCII punctuation such as
        // "!" is Other.
        QTest::newRow("full-width punctuation stands with cjk")
            << QString::fromUtf8("：汉，。！ab") << QStringList{QString::fromUtf8("：汉，。！"), "ab"}
            << QList<int>{Cjk, Other};
        QTest::newRow("ascii punctuation is other")
            << QString::fromUtf8("汉!") << QStringList{QString::fromUtf8("汉"), "!"} << QList<int>{Cjk, Other};
    }

    void splitRuns()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, texts);
        QFETCH(QList<int>, kinds);
        // splitRuns is static and needs no element or painter.
        const QList<TextRun> runs = VPMLText::splitRuns(text);
        QStringList gotTexts;
        QList<int> gotKinds;
        for (const TextRun &run : runs) {
            gotTexts << run.text;
            gotKinds << run.kind;
        }
        QCOMPARE(gotTexts, texts);
        QCOMPARE(gotKinds, kinds);
    }

    void layoutColumns_data()
    {
        QTest::addColumn<QString>("text");
        // The box height is given in heights of one Han character, so rows are independent of the
        // font's exact metrics.
        QTest::addColumn<double>("boxHeightInChars");
        // One entry per column: its segments' texts, turned ones in [].
        QTest::addColumn<QStringList>("columns");
        // Rotated segments are shown in brackets: non-CJK runs such as Latin letters and digits
        // are turned, while Han glyphs stand upright in one column.
        QTest::newRow("mixed in one column")
            << QString::fromUtf8("ab汉字12") << 20.0 << QStringList{QString::fromUtf8("[ab]汉字[12]")};
        QTest::newRow("line feed starts a column")
            << QString::fromUtf8("汉\n字") << 20.0 << QStringList{QString::fromUtf8("汉"), QString::fromUtf8("字")};
        // Each line feed starts a new column, so two in a row leave an empty column between, and a
        // leading one leaves an empty first column.
        QTest::newRow("two line feeds leave an empty column")
            << QString::fromUtf8("汉\n\n字") << 20.0 << QStringList{QString::fromUtf8("汉"), "", QString::fromUtf8("字")};
        // Spaces just before a line feed are dropped rather than kept at the column's foot.
        QTest::newRow("spaces before a line feed are dropped")
            << QString::fromUtf8("汉  \n字") << 20.0 << QStringList{QString::fromUtf8("汉"), QString::fromUtf8("字")};
        QTest::newRow("leading line feed")
            << QString::fromUtf8("\n汉") << 20.0 << QStringList{"", QString::fromUtf8("汉")};
        // With room for 2.5 characters, each column takes two, and the Han run is cut across
        // columns.
        QTest::newRow("cjk run cut where the column ends")
            << QString::fromUtf8("汉汉汉汉汉") << 2.5
            << QStringList{QString::fromUtf8("汉汉"), QString::fromUtf8("汉汉"), QString::fromUtf8("汉")};
        // A word that does not fit what is left of a column moves whole to the next one rather
        // than being split.
        QTest::newRow("a word moves whole")
            << QString::fromUtf8("汉汉汉wording") << 5.0 << QStringList{QString::fromUtf8("汉汉汉"), "[wording]"};
        // In a box half a character high, each column still takes one character, which overruns
        // the box.
        QTest::newRow("a character taller than the box")
            << QString::fromUtf8("汉字") << 0.5 << QStringList{QString::fromUtf8("汉"), QString::fromUtf8("字")};
    }

    void layoutColumns()
    {
        QFETCH(QString, text);
        QFETCH(double, boxHeightInChars);
        QFETCH(QStringList, columns);
        QImage image = canvas(QSize(10, 10));
        QPainter painter(&image);
        QFont font(QStringLiteral("WenQuanYi Micro Hei"));
        font.setPointSize(12);
        painter.setFont(font);
        // A tall 1-unit-wide rectangle gives the height of one Han character on this painter
        // without limiting it.
        const double charHeight = painter.boundingRect(QRectF(0, 0, 1, 50000), QString::fromUtf8("汉"), QTextOption()).height();
        const QRectF box(0, 0, 200, charHeight * boxHeightInChars);

        const QList<TextColumn> result = VPMLText::layoutColumns(painter, VPMLText::splitRuns(text), box);
        QStringList got;
        for (const TextColumn &column : result) {
            QString description;
            for (const ColumnSegment &segment : column.segments)
                description += segment.rotated ? "[" + segment.text + "]" : segment.text;
            got << description;
            // Every column, even an empty one, must have a positive width.
            QVERIFY(column.width > 0);
        }
        QCOMPARE(got, columns);
        // Segments never run past the box, except a single forced character.
        if (boxHeightInChars >= 1) {
            for (const TextColumn &column : result) {
                double length = 0;
                for (const ColumnSegment &segment : column.segments)
                    length += segment.length;
                QVERIFY(length <= box.height() + 1e-9);
            }
        }
    }

    // Eight times the text costs about eight times the work; cutting each
    // column off by measuring the whole rest of the run made it 64 times.
    void verticalColumnsCostLinearTime()
    {
        QImage image = canvas(QSize(10, 10));
        QPainter painter(&image);
        QFont font(QStringLiteral("WenQuanYi Micro Hei"));
        font.setPointSize(10);
        painter.setFont(font);
        // Builds the given number of Han characters cycling through 64 code points, lays them out
        // into a 400x100 px box three times and keeps the fastest CPU time. It returns -1 if the
        // columns do not hold every character, which fails the check below.
        const auto cost = [&painter](int characters) {
            QString text;
            for (int i = 0; i < characters; ++i)
                text += QChar(0x6c49 + i % 64);
            const QList<TextRun> runs = VPMLText::splitRuns(text);
            qint64 best = std::numeric_limits<qint64>::max();
            for (int attempt = 0; attempt < 3; ++attempt) {
                // CPU time of this thread: a busy machine does not count.
                const qint64 start = threadCpuNanoseconds();
                const QList<TextColumn> columns = VPMLText::layoutColumns(painter, runs, QRectF(0, 0, 400, 100));
                best = std::min(best, threadCpuNanoseconds() - start);
                int laid = 0;
                for (const TextColumn &column : columns)
                    for (const ColumnSegment &segment : column.segments)
                        laid += segment.text.size();
                if (laid != characters)
                    return qint64(-1);
            }
            return best;
        };
        // 16,000 is eight times 2,000.
        const qint64 small = cost(2000);
        const qint64 large = cost(16000);
        QVERIFY(small > 0 && large > 0);
        // Allowing up to 16 times the cost leaves twice the slack of linear growth while still
        // failing far below the 64 times of quadratic growth.
        QVERIFY2(large < 16 * small, qPrintable(QString("2,000: %1 ms, 16,000: %2 ms")
                                                     .arg(small / 1e6).arg(large / 1e6)));
    }

    void emptyBoxHasNoColumns()
    {
        QImage image = canvas(QSize(10, 10));
        QPainter painter(&image);
        // A box of zero width has no room for any column.
        QVERIFY(VPMLText::layoutColumns(painter, VPMLText::splitRuns("abc"), QRectF(0, 0, 0, 100)).isEmpty());
        // A box that is no number has no room either (a word would move to
        // a fresh column forever: no column ever counts as fresh).
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const QList<TextRun> runs = VPMLText::splitRuns(QString::fromUtf8("汉字 words"));
        QVERIFY(VPMLText::layoutColumns(painter, runs, QRectF(0, 0, 100, nan)).isEmpty());
        QVERIFY(VPMLText::layoutColumns(painter, runs, QRectF(0, 0, nan, 100)).isEmpty());
    }

    // The first line of "汉字汉\n字" is the right-hand column; the second
    // follows to its left.
    void verticalColumnsRunRightToLeft()
    {
        // A 60 mm square box at 20 pt holds the three-character first line in one column and
        // leaves room for the second.
        QImage image = canvas(QSize(300, 300));
        const QRectF boxMm(10, 10, 60, 60);
        QScopedPointer<VPMLText> text(
            makeText(QString::fromUtf8("汉字汉\n字"), kCjk + "fontSize:20;orientation:vertical", boxMm.size()));
        drawAt(image, *text, boxMm);
        saveForInspection(image, "vertical_cjk");

        const QRectF box = VPMLElement::scaledRect(boxMm, kScale);
        const QRect all = inkBounds(image);
        QVERIFY(box.contains(all));
        // The right-hand column is flush with the box's right edge.
        QVERIFY(box.right() - all.right() < 6);
        // Splits the ink at its horizontal middle, so each half holds one column.
        const int split = (all.left() + all.right()) / 2;
        const QRect right = inkBounds(image, QRect(split, 0, image.width() - split, image.height()));
        const QRect left = inkBounds(image, QRect(0, 0, split, image.height()));
        // The right column holds three characters and the left one, hence more than 2.5 times the
        // height.
        QVERIFY(right.height() > 2.5 * left.height());
        QVERIFY(left.right() < right.left());
        // Both columns start from the same top, within 4 px.
        QVERIFY(std::abs(left.top() - right.top()) < 4);
    }

    // A fixed line height above the column width spaces the columns by it.
    void verticalLineHeightSpacesColumns()
    {
        const QString text = QString::fromUtf8("汉\n字");
        const QRectF boxMm(10, 10, 70, 40);
        // Draws the text with the given extra style and returns the x centre of the ink left of
        // the middle, which is the second column's position.
        const auto leftColumn = [&](const QString &css) {
            QImage image = canvas(QSize(400, 300));
            QScopedPointer<VPMLText> element(
                makeText(text, kCjk + "fontSize:12;orientation:vertical;" + css, boxMm.size()));
            drawAt(image, *element, boxMm);
            const QRect all = inkBounds(image);
            return inkBounds(image, QRect(0, 0, (all.left() + all.right()) / 2, image.height())).center().x();
        };
        QImage image = canvas(QSize(10, 10));
        QPainter painter(&image);
        QFont font(QStringLiteral("WenQuanYi Micro Hei"));
        font.setPointSize(12);
        painter.setFont(font);
        // Width of the first column at 12 pt from layoutColumns, taken on a painter set up like
        // the element's font.
        const double width = VPMLText::layoutColumns(painter, VPMLText::splitRuns(text), QRectF(0, 0, 100, 100))
                                 .first()
                                 .width;
        const double leading = QFontMetricsF(font, &image).leading();

        const double shift = leftColumn(QString()) - leftColumn("lineHeight:10mm");
        // A 10 mm line height is about 37.8 px. The second column moves by that pitch less the
        // column's natural width and the font's leading, which is the spacing it has without a
        // line height.
        const double expected = 10 * VPMLText::PixelsPerMillimetre96 - width - leading;
        // Guards the setup: a shift of more than 10 px makes the comparison meaningful.
        QVERIFY(expected > 10);
        // 1.5 px of slack covers rounding of the ink's centre.
        QVERIFY2(std::abs(shift - expected) <= 1.5, qPrintable(QString("%1 vs %2").arg(shift).arg(expected)));
        // A proportional line height does not move columns.
        QCOMPARE(leftColumn("lineHeight:300%"), leftColumn(QString()));
    }
};

// Generates main, which creates the application object that font and painting code need and then
// runs every private slot.
QTEST_MAIN(TestVpmlText)
#include "tst_vpml_text.moc"
