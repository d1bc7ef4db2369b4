/*
 * Tests a Zint-backed barcode painter by rendering symbols into images the way a page element does
 * and checking them by decoding them, by scanning their pixels, or both. Each case goes through
 * setUp(), which applies a page element's settings, then paint(), which turns a painter about a
 * box centre at 203 dpi and calls render(); the rendered QImage and the box it was given come back
 * together in a Label. Pixel helpers such as inkBounds() and paintedBounds() then measure what
 * landed where, and pictures are saved for inspection.
 */
#include "barcode_reader.h"
#include "qhaze_print_zint.h"

#include <QtTest>
#include <QImage>
#include <QPainter>

#include <thread>

using Zint::QHazePrintZint;

namespace {

constexpr qreal kDpi = 203;
// A 2D symbol gets whitespace 0 in setUp(), so these pixels are the only light border around it.
constexpr int kMarginPx = 24; // paper around the box: the quiet zone of 2D symbols
// Paper that shows where render() painted a white ground.
const QColor kGreyPaper(200, 200, 200);

qreal devicePx(qreal mm)
{
    // 25.4 mm to the inch, so 50 mm becomes 50 * 203 / 25.4 = 399.6 device pixels and 12 mm
    // becomes 95.9.
    return mm * kDpi / 25.4;
}

struct Label
{
    QImage image;
    // Only meaningful at rotation 0: for a turned call it still describes the unturned rectangle,
    // and the rotated rows never read it.
    QRect box; // where the unrotated box lands, in image pixels
};

// Paints the way a page element does: in device units at 203 dpi, the
// painter moved to the box centre and turned by the rotation.
Label paint(QHazePrintZint &zint, const QSizeF &mm, Qt::AspectRatioMode mode, qreal rotation = 0,
            const QColor &paper = Qt::white)
{
    // Centred on the origin so that the rotation in the painter turns the symbol about its own
    // middle.
    const QRectF target(-devicePx(mm.width()) / 2, -devicePx(mm.height()) / 2, devicePx(mm.width()),
                        devicePx(mm.height()));
    // The image is sized to the turned box's bounds: 50 x 12 mm at 90 degrees gives 95.9 x 399.6,
    // so the image is 96 + 48 by 400 + 48 pixels.
    const QRectF turned = QTransform().rotate(rotation).mapRect(target);
    QImage image(qCeil(turned.width()) + 2 * kMarginPx, qCeil(turned.height()) + 2 * kMarginPx,
                 QImage::Format_RGB32);
    image.fill(paper);
    QPainter painter(&image);
    // Translate before rotate: the painter first moves to the image centre, then turns, so
    // target's origin-centred rectangle lands in the middle of the margins.
    painter.translate(image.width() / 2.0, image.height() / 2.0);
    painter.rotate(rotation);
    zint.render(painter, target, mode);
    painter.end();
    // Same translation as the painter, applied to the unturned target and widened to whole pixels.
    const QRect box = target.translated(image.width() / 2.0, image.height() / 2.0).toAlignedRect();
    return {image, box};
}

void savePicture(const QImage &image, const QString &name)
{
    // Set ZR_TEST_OUTPUT to keep pictures somewhere other than the system temp directory.
    const QDir dir(qEnvironmentVariable("ZR_TEST_OUTPUT", QDir::tempPath()) + "/qhaze_print_zint");
    QDir().mkpath(dir.path());
    // Data tags contain spaces and are used as file names with underscores instead. A failed save
    // fails the current test, but QVERIFY only returns from this helper.
    QVERIFY(image.save(dir.filePath(QString(name).replace(' ', '_') + ".png")));
}

QString decodedText(const ZXing::Result &result)
{
    // fromStdString reads the decoder's text as UTF-8, which the latin-1 and Chinese rows depend
    // on.
    return QString::fromStdString(result.text());
}

bool isDark(QRgb pixel)
{
    // The grey paper has gray value 200, so it is never taken for ink; only pixels darker than
    // mid-grey count.
    return qGray(pixel) < 128;
}

// Bounding box of the dark pixels.
QRect inkBounds(const QImage &image)
{
    // A default QRect is empty, and unions with 1 x 1 rectangles grow it, so an image without a
    // dark pixel yields an empty rectangle; the failure tests rely on that.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (isDark(image.pixel(x, y)))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// Bounding box of what was painted over the paper, quiet zones included.
QRect paintedBounds(const QImage &image, const QColor &paper)
{
    // Compares exact colours, so the white ground painted under a symbol counts as well as its
    // dark modules.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != paper.rgb())
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

bool rowIsWhite(const QImage &image, int y, int left, int right)
{
    // Inclusive of right, and exact white only: an antialiased grey pixel makes the row not white.
    for (int x = left; x <= right; ++x)
        if (image.pixel(x, y) != qRgb(255, 255, 255))
            return false;
    return true;
}

QVector<QRgb> row(const QImage &image, int y, int left, int right)
{
    // Used to compare whole rows pixel for pixel, for instance the top and bottom of the bars.
    QVector<QRgb> pixels;
    for (int x = left; x <= right; ++x)
        pixels << image.pixel(x, y);
    return pixels;
}

bool isTwoDimensional(int symbology)
{
    // The numbers the data rows pair with MaxiCode, QR Code, Data Matrix, Aztec and HIBC Aztec;
    // they get different whitespace and input mode in setUp().
    return QList<int>{57, 58, 71, 92, 112}.contains(symbology);
}

// The set-up a page element makes before render().
void setUp(QHazePrintZint &zint, int symbology, const QString &text, const QSizeF &mm, bool hideText = true)
{
    zint.setSymbol(symbology);
    zint.setBorderType(QHazePrintZint::NoBorder);
    // The box width in device pixels, passed as a whole number, the same as a page element would
    // pass it.
    zint.setWidth(int(devicePx(mm.width())));
    // -1 is passed as the level when no level was chosen; optionOneIsTheErrorCorrectionLevel sets
    // real ones afterwards.
    zint.setSecurityLevel(-1);
    zint.setBgColor(Qt::white);
    zint.setText(text);
    zint.setHideText(hideText);
    if (isTwoDimensional(symbology)) {
        zint.setInputMode(0);
        // 2D symbols get no extra whitespace, leaving paint()'s margin as their quiet zone; linear
        // symbols get 5 below.
        zint.setWhitespace(0);
    } else {
        zint.setWhitespace(5);
    }
    // Only symbology 55, the PDF417 of the data rows, is given a height hint here.
    if (symbology == 55)
        zint.setHeight(int(devicePx(mm.height())));
    // Overrides the width set above, so these two symbologies go to render() without a width hint.
    if (symbology == 92 || symbology == 112)
        zint.setWidth(0);
}

} // namespace

class TestQHazePrintZint : public QObject
{
    Q_OBJECT

private slots:
    void rendersDecodableSymbols_data()
    {
        QTest::addColumn<int>("symbology");
        QTest::addColumn<int>("inputMode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QSizeF>("mm");
        // Cast to Qt::AspectRatioMode: 0 is IgnoreAspectRatio and 1 is KeepAspectRatio.
        QTest::addColumn<int>("aspect");
        QTest::addColumn<qreal>("rotation");
        QTest::addColumn<bool>("hideText");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("expected");

        const int code128 = int(ZXing::BarcodeFormat::Code128);
        const int qr = int(ZXing::BarcodeFormat::QRCode);
        const int dm = int(ZXing::BarcodeFormat::DataMatrix);
        const QString waybill = "ZR1234567890";
        // -1 in the input mode column leaves the mode setUp() chose; only the GS1 row changes it.
        QTest::newRow("code128 stretched") << 20 << -1 << waybill << QSizeF(50, 12) << 0 << 0.0 << true
                                           << code128 << waybill;
        QTest::newRow("code128 with text") << 20 << -1 << waybill << QSizeF(50, 15) << 1 << 0.0 << false
                                           << code128 << waybill;
        QTest::newRow("code128 turned 90") << 20 << -1 << waybill << QSizeF(50, 12) << 0 << 90.0 << true
                                           << code128 << waybill;
        // Characters outside ASCII but within latin-1 must reach Code 128 and decode back
        // unchanged.
        QTest::newRow("code128 latin-1") << 20 << -1 << QString("Größe-42") << QSizeF(50, 12) << 0 << 0.0
                                         << true << code128 << QString("Größe-42");
        QTest::newRow("code128b") << 60 << -1 << waybill << QSizeF(50, 12) << 0 << 0.0 << true << code128
                                  << waybill;
        QTest::newRow("qrcode") << 58 << -1 << QString("https://example.com/track?id=ZR1234567890")
                                << QSizeF(25, 25) << 1 << 0.0 << true << qr
                                << QString("https://example.com/track?id=ZR1234567890");
        QTest::newRow("qrcode utf-8 in a wide box") << 58 << -1 << QString("收件人：张三，北京市朝阳区")
                                                    << QSizeF(40, 20) << 1 << 0.0 << true << qr
                                                    << QString("收件人：张三，北京市朝阳区");
        QTest::newRow("pdf417") << 55 << -1 << QString("ZR1234567890 PDF417 waybill") << QSizeF(60, 20) << 1
                                << 0.0 << true << int(ZXing::BarcodeFormat::PDF417)
                                << QString("ZR1234567890 PDF417 waybill");
        QTest::newRow("datamatrix") << 71 << -1 << QString("ZR1234567890ABC") << QSizeF(15, 15) << 1 << 0.0
                                    << true << dm << QString("ZR1234567890ABC");
        // The literal is split after each \x1D because C and D are hex digits and would otherwise
        // be read into the escape.
        QTest::newRow("datamatrix gs separator") << 71 << -1 << QString("AB\x1D" "CD\x1D") << QSizeF(15, 15)
                                                 << 1 << 0.0 << true << dm << QString("AB\x1D" "CD\x1D");
        // Input mode 2 takes the bracketed application identifiers: the decoder gives the digits
        // without brackets, and the separators are stripped below.
        QTest::newRow("gs1 datamatrix") << 71 << 2 << QString("[01]09501101530003[10]AB12") << QSizeF(15, 15)
                                        << 1 << 0.0 << true << dm << QString("010950110153000310AB12");
        QTest::newRow("aztec") << 92 << -1 << waybill << QSizeF(20, 20) << 1 << 0.0 << true
                               << int(ZXing::BarcodeFormat::Aztec) << waybill;
    }

    void rendersDecodableSymbols()
    {
        QFETCH(int, symbology);
        QFETCH(int, inputMode);
        QFETCH(QString, text);
        QFETCH(QSizeF, mm);
        QFETCH(int, aspect);
        QFETCH(qreal, rotation);
        QFETCH(bool, hideText);
        QFETCH(int, format);
        QFETCH(QString, expected);

        QHazePrintZint zint;
        setUp(zint, symbology, text, mm, hideText);
        // Applied after setUp() so it replaces the input mode setUp() chose for 2D symbols.
        if (inputMode >= 0)
            zint.setInputMode(inputMode);
        const Label label = paint(zint, mm, Qt::AspectRatioMode(aspect), rotation);
        // Saved before the checks, so a picture exists even when decoding fails.
        savePicture(label.image, QTest::currentDataTag());

        QVERIFY2(zint.lastError().isEmpty(), qPrintable(zint.lastError()));
        const ZXing::Result result = readBarcode(label.image, ZXing::BarcodeFormat(format));
        QVERIFY2(result.isValid(), "the rendered symbol does not decode");
        QString decoded = decodedText(result);
        // GS1 data comes back with group separators between variable-length fields, which the
        // expected text leaves out.
        if (inputMode == 2)
            decoded.remove(QChar(0x1D)); // GS1 field separators
        QCOMPARE(decoded, expected);
    }

    void paintsEverySymbologyOfThePageMarkup_data()
    {
        QTest::addColumn<int>("symbology");
        QTest::addColumn<QString>("text");

        QTest::newRow("code 11") << 1 << "123-45";
        QTest::newRow("interleaved 2 of 5") << 3 << "12345678";
        QTest::newRow("code 39") << 8 << "ZR123";
        QTest::newRow("ean-8") << 13 << "1234567";
        QTest::newRow("ean-13") << 13 << "950110153000";
        QTest::newRow("gs1-128") << 16 << "[01]09501101530003";
        QTest::newRow("codabar") << 18 << "A123456B";
        QTest::newRow("code 93") << 25 << "ZR123";
        QTest::newRow("upc-a") << 34 << "72527270270";
        QTest::newRow("upc-e") << 37 << "123456";
        QTest::newRow("postnet") << 40 << "12345";
        QTest::newRow("maxicode") << 57 << "ZR1234";
        QTest::newRow("royal mail 4-state") << 70 << "ZR1234";
        QTest::newRow("itf-14") << 89 << "1234567890123";
        QTest::newRow("hibc aztec") << 112 << "ZR1234";
    }

    void paintsEverySymbologyOfThePageMarkup()
    {
        QFETCH(int, symbology);
        QFETCH(QString, text);

        const QSizeF mm(40, 20);
        QHazePrintZint zint;
        setUp(zint, symbology, text, mm, false);
        // Text is shown here, so the human-readable line must also fall inside the box.
        const Label label = paint(zint, mm, Qt::KeepAspectRatio);
        savePicture(label.image, QTest::currentDataTag());
        QVERIFY2(zint.lastError().isEmpty(), qPrintable(zint.lastError()));
        // Any dark pixel outside the box, in the margin, fails the row.
        QVERIFY(label.box.contains(inkBounds(label.image)));
    }

    void widthAndHeightAreOnlyHints()
    {
        // A Data Matrix does not change with the width it is painted at.
        const QString text = "ZR1234567890ABC";
        const QSizeF mm(100, 100);
        QHazePrintZint reference;
        setUp(reference, 71, text, mm);
        // The reference has no width hint at all; every hinted rendering below must match it pixel
        // for pixel.
        reference.setWidth(0);
        const QImage expected = paint(reference, mm, Qt::KeepAspectRatio).image;

        // Widths far below, near and far above the box's 799 device pixels.
        for (int width : {30, 800, 5000}) {
            QHazePrintZint zint;
            setUp(zint, 71, text, mm);
            zint.setWidth(width);
            zint.setHeight(width);
            const Label label = paint(zint, mm, Qt::KeepAspectRatio);
            QVERIFY2(zint.lastError().isEmpty(), qPrintable(zint.lastError()));
            QCOMPARE(label.image, expected);
            QCOMPARE(readBarcodeText(label.image, ZXing::BarcodeFormat::DataMatrix), text);
        }
        savePicture(expected, "datamatrix at a large width");

        // Option 2 is the symbol size: 30 is Data Matrix's 48 x 16 rectangle.
        QHazePrintZint sized;
        setUp(sized, 71, text, mm);
        sized.setOption2(30);
        const Label rectangular = paint(sized, mm, Qt::KeepAspectRatio);
        savePicture(rectangular.image, "datamatrix option 2 is 30");
        const QRect ink = inkBounds(rectangular.image);
        // 48 / 16 is 3; the 2.5 threshold leaves room for rounding at the edges while still
        // telling it from a square.
        QVERIFY2(ink.width() > 2.5 * ink.height(), "option 2 did not choose the rectangular size");
        QCOMPARE(readBarcodeText(rectangular.image, ZXing::BarcodeFormat::DataMatrix), text);
    }

    // Bars and rows take the box's whole height, and the width the largest
    // whole module that fits, whether or not size hints were given.
    void linearSymbolsFillTheirBox_data()
    {
        QTest::addColumn<int>("symbology");
        QTest::addColumn<bool>("hinted");
        QTest::addColumn<int>("format");
        QTest::newRow("code128") << 20 << false << int(ZXing::BarcodeFormat::Code128);
        QTest::newRow("code128 hinted") << 20 << true << int(ZXing::BarcodeFormat::Code128);
        QTest::newRow("pdf417") << 55 << false << int(ZXing::BarcodeFormat::PDF417);
        QTest::newRow("pdf417 hinted") << 55 << true << int(ZXing::BarcodeFormat::PDF417);
    }

    void linearSymbolsFillTheirBox()
    {
        QFETCH(int, symbology);
        QFETCH(bool, hinted);
        QFETCH(int, format);
        const QSizeF mm(60, 20);
        QHazePrintZint zint;
        setUp(zint, symbology, "ZR1234567890", mm);
        // A hint of 0 is no hint, so each symbology is checked both with and without the box's
        // size in device pixels.
        zint.setHeight(hinted ? int(devicePx(mm.height())) : 0);
        zint.setWidth(hinted ? int(devicePx(mm.width())) : 0);
        // Grey paper makes the white ground visible, so paintedBounds() measures the whole symbol,
        // quiet zones included.
        const Label filled = paint(zint, mm, Qt::KeepAspectRatio, 0, kGreyPaper);
        savePicture(filled.image, QString("filled ") + QTest::currentDataTag());
        const QRect painted = paintedBounds(filled.image, kGreyPaper);
        // One pixel of slack on each side covers rounding of the box to whole pixels.
        QVERIFY(filled.box.adjusted(-1, -1, 1, 1).contains(painted));
        QVERIFY2(painted.height() >= filled.box.height() - 1, "the symbol does not fill the box height");
        // A 60 mm box is 472.4 pixels wide; whole modules may leave up to a fifth of that, about
        // 94 pixels, unfilled.
        QVERIFY2(painted.width() >= 0.8 * filled.box.width(), "the symbol does not fill the box width");
        QCOMPARE(readBarcodeText(filled.image, ZXing::BarcodeFormat(format)), QString("ZR1234567890"));
    }

    // Square unless the box is clearly wide: stretched to the other shape a
    // Data Matrix would not scan, and letterboxed it would be tiny.
    void dataMatrixShapeFollowsTheBox_data()
    {
        QTest::addColumn<QSizeF>("mm");
        QTest::addColumn<bool>("square");
        QTest::newRow("square box") << QSizeF(15, 15) << true;
        // 20 x 15 mm is only 4:3, which does not count as clearly wide.
        QTest::newRow("a little wide") << QSizeF(20, 15) << true;
        QTest::newRow("wide box") << QSizeF(40, 12) << false;
    }

    void dataMatrixShapeFollowsTheBox()
    {
        QFETCH(QSizeF, mm);
        QFETCH(bool, square);
        const QString text = "773012345678-SZ07-0003";
        QHazePrintZint zint;
        setUp(zint, 71, text, mm);
        const Label label = paint(zint, mm, Qt::KeepAspectRatio);
        savePicture(label.image, QString("datamatrix ") + QTest::currentDataTag());
        const QRect ink = inkBounds(label.image);
        if (square)
            QCOMPARE(ink.width(), ink.height());
        else
            QVERIFY(ink.width() > 2 * ink.height());
        QCOMPARE(readBarcodeText(label.image, ZXing::BarcodeFormat::DataMatrix), text);
    }

    void optionOneIsTheErrorCorrectionLevel_data()
    {
        QTest::addColumn<int>("securityLevel");
        QTest::addColumn<int>("option1");
        QTest::addColumn<QString>("ecLevel");

        QTest::newRow("security level H") << 4 << 0 << "H";
        // Security level 4 is set first by setUp() order and option 1 after it; the later option 1
        // decides the level the decoder reports.
        QTest::newRow("option 1 wins when later") << 4 << 2 << "M";
        QTest::newRow("security level Q") << 3 << 0 << "Q";
    }

    void optionOneIsTheErrorCorrectionLevel()
    {
        QFETCH(int, securityLevel);
        QFETCH(int, option1);
        QFETCH(QString, ecLevel);

        QHazePrintZint zint;
        setUp(zint, 58, "ZR1234567890", QSizeF(25, 25));
        zint.setSecurityLevel(securityLevel);
        // 0 in the data means option 1 is left unset.
        if (option1 > 0)
            zint.setOption1(option1);
        const Label label = paint(zint, QSizeF(25, 25), Qt::KeepAspectRatio);
        const ZXing::Result result = readBarcode(label.image, ZXing::BarcodeFormat::QRCode);
        QVERIFY(result.isValid());
        QCOMPARE(QString::fromStdString(result.ecLevel()), ecLevel);
    }

    void negativeOptionsMeanAutomatic()
    {
        // Out of range for Aztec, which refuses to encode with them.
        QHazePrintZint zint;
        setUp(zint, 92, "ZR1234567890", QSizeF(20, 20));
        zint.setSecurityLevel(-3);
        zint.setOption2(-2);
        const Label label = paint(zint, QSizeF(20, 20), Qt::KeepAspectRatio);
        QVERIFY2(zint.lastError().isEmpty(), qPrintable(zint.lastError()));
        QCOMPARE(readBarcodeText(label.image, ZXing::BarcodeFormat::Aztec), QString("ZR1234567890"));
    }

    void textShownOrHidden()
    {
        const QSizeF mm(50, 15);
        for (bool hide : {true, false}) {
            QHazePrintZint zint;
            setUp(zint, 20, "ZR1234567890", mm, hide);
            const Label label = paint(zint, mm, Qt::IgnoreAspectRatio);
            savePicture(label.image, hide ? "code128 text hidden" : "code128 text shown");
            // Shrunk by a pixel on each side so antialiased edges of the box do not spoil the
            // white-row and equal-row tests.
            const QRect box = label.box.adjusted(1, 1, -1, -1);
            bool gapUnderBars = false;
            // Only the lower half is scanned: a fully white row there is the gap between the bars
            // and the text under them.
            for (int y = box.top() + box.height() / 2; y < box.bottom(); ++y)
                gapUnderBars |= rowIsWhite(label.image, y, box.left(), box.right());
            const bool barsReachBottom = row(label.image, box.top(), box.left(), box.right())
                                         == row(label.image, box.bottom(), box.left(), box.right());
            QCOMPARE(gapUnderBars, !hide);
            QCOMPARE(barsReachBottom, hide);
        }
    }

    void aspectModesAndBackground()
    {
        const QSizeF mm(40, 20);
        QHazePrintZint zint;
        setUp(zint, 58, "ZR1234567890", mm);

        // Kept: a centred square on a white ground as large as the symbol.
        const Label kept = paint(zint, mm, Qt::KeepAspectRatio, 0, kGreyPaper);
        const QRect ink = inkBounds(kept.image);
        // A QR symbol is square; two pixels allow for rounding of its edges.
        QVERIFY(qAbs(ink.width() - ink.height()) <= 2);
        QVERIFY(qAbs(ink.center().x() - kept.box.center().x()) <= 2);
        // Two pixels in from the left of the box, at mid height, lies outside the centred square,
        // so nothing was painted there.
        QCOMPARE(QColor(kept.image.pixel(kept.box.left() + 2, kept.box.center().y())), kGreyPaper);
        int white = 0;
        for (int y = 0; y < kept.image.height(); ++y)
            for (int x = 0; x < kept.image.width(); ++x)
                if (kept.image.pixel(x, y) == qRgb(255, 255, 255)) {
                    // Every white pixel lies within the symbol's ink bounds: the white ground
                    // covers the symbol only, not the whole box.
                    QVERIFY(ink.contains(x, y));
                    ++white;
                }
        QVERIFY(white > 0);

        // Stretching would break whole modules: the mode changes nothing.
        const Label stretched = paint(zint, mm, Qt::IgnoreAspectRatio, 0, kGreyPaper);
        // Pixel-equal images: IgnoreAspectRatio gives the same square as KeepAspectRatio for this
        // symbol.
        QCOMPARE(stretched.image, kept.image);

        // A transparent ground leaves the paper as it was.
        zint.setBgColor(Qt::transparent);
        const Label clear = paint(zint, mm, Qt::KeepAspectRatio, 0, kGreyPaper);
        for (int y = 0; y < clear.image.height(); ++y)
            for (int x = 0; x < clear.image.width(); ++x)
                QVERIFY(clear.image.pixel(x, y) != qRgb(255, 255, 255));
    }

    void boxBorder()
    {
        const QSizeF mm(50, 12);
        QHazePrintZint zint;
        setUp(zint, 20, "ZR1234567890", mm);
        zint.setBorderType(QHazePrintZint::Box);
        const Label label = paint(zint, mm, Qt::IgnoreAspectRatio);
        savePicture(label.image, "code128 box border");
        const QRect ink = inkBounds(label.image);
        QVERIFY(label.box.contains(ink));
        for (int x = ink.left(); x <= ink.right(); ++x)
            QVERIFY(isDark(label.image.pixel(x, ink.top())) && isDark(label.image.pixel(x, ink.bottom())));
        QCOMPARE(readBarcodeText(label.image, ZXing::BarcodeFormat::Code128), QString("ZR1234567890"));
    }

    void primaryMessageIsBounded_data()
    {
        QTest::addColumn<QString>("primary");
        QTest::addColumn<QString>("expected");

        // 127 characters is the longest that passes unchanged.
        QTest::newRow("fits") << QString(127, 'A') << QString(127, 'A');
        QTest::newRow("too long") << QString(200, 'A') << QString(127, 'A');
        // Each of the two Chinese characters takes 3 UTF-8 bytes: 126 + 3 would be 129, past 127,
        // so the cut falls before the first and leaves 126 bytes.
        QTest::newRow("cut before a character") << QString(126, 'A') + "中文" << QString(126, 'A');
    }

    void primaryMessageIsBounded()
    {
        QFETCH(QString, primary);
        QFETCH(QString, expected);

        QHazePrintZint zint;
        // The warning is expected only when the text is cut; it gives the UTF-8 size before and
        // after, for example 200 and 127, or 132 and 126.
        if (primary != expected)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QString("primary message of %1 bytes cut to %2 bytes")
                                                        .arg(primary.toUtf8().size())
                                                        .arg(expected.size())));
        zint.setPrimaryMessage(primary);
        QCOMPARE(zint.primaryMessage(), expected);
    }

    void maxiCodeUsesThePrimaryMessage()
    {
        const QSizeF mm(28, 27);
        QHazePrintZint zint;
        setUp(zint, 57, "[)>\x1E" "01\x1D" "96ZR1234567890", mm);
        zint.setPrimaryMessage("152382802840001"); // postcode, country, service
        zint.setSecurityLevel(2);
        const Label label = paint(zint, mm, Qt::KeepAspectRatio);
        savePicture(label.image, "maxicode");
        QVERIFY2(zint.lastError().isEmpty(), qPrintable(zint.lastError()));
        QVERIFY(!inkBounds(label.image).isEmpty());
    }

    void failuresPaintNothing_data()
    {
        QTest::addColumn<int>("symbology");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("primary");

        QTest::newRow("letters in an EAN") << 13 << "ABCDEFG" << QString();
        QTest::newRow("empty data") << 20 << QString() << QString();
        QTest::newRow("maxicode primary too long") << 57 << "ZR1" << QString(60, '1');
    }

    void failuresPaintNothing()
    {
        QFETCH(int, symbology);
        QFETCH(QString, text);
        QFETCH(QString, primary);

        QHazePrintZint zint;
        setUp(zint, symbology, text, QSizeF(30, 20));
        zint.setSecurityLevel(2);
        zint.setPrimaryMessage(primary);
        // Registered before paint(), as QTest matches a warning when it is emitted; each row must
        // emit exactly this warning.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Barcode of symbology \\d+ not drawn: .+"));
        const Label label = paint(zint, QSizeF(30, 20), Qt::KeepAspectRatio);
        QVERIFY(!zint.lastError().isEmpty());
        // A refused symbol leaves the paper without a single dark pixel.
        QVERIFY(inkBounds(label.image).isEmpty());
    }

    void boxesBeyondTheDeviceAreRefused_data()
    {
        QTest::addColumn<QRectF>("box");
        // Boxes whose size or position lies far outside any pixel range the image could hold.
        QTest::newRow("too wide") << QRectF(0, 0, 1.3e97, 20);
        QTest::newRow("too tall") << QRectF(0, 0, 50, 4e10);
        QTest::newRow("far right") << QRectF(1e12, 0, 50, 20);
        QTest::newRow("far above") << QRectF(0, -3e9, 50, 20);
    }

    void boxesBeyondTheDeviceAreRefused()
    {
        QFETCH(QRectF, box);
        QHazePrintZint zint;
        setUp(zint, 20, "ZR123456", QSizeF(30, 20));
        // A small image is enough: a refused box must leave it all white.
        QImage image(120, 80, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Barcode of symbology 20 not drawn: .+"));
        // Called directly, without paint(), so the huge box reaches render() unchanged.
        zint.render(painter, box, Qt::IgnoreAspectRatio);
        painter.end();
        QVERIFY(!zint.lastError().isEmpty());
        QVERIFY(inkBounds(image).isEmpty());
    }

    void objectsOnSeveralThreadsShareNothing()
    {
        const QSizeF mm(30, 30);
        // Each call builds its own object, so nothing is shared between calls but the read-only
        // size.
        const auto render = [&](int symbology) {
            QHazePrintZint zint;
            setUp(zint, symbology, "ZR1234567890 thread", mm);
            return paint(zint, mm, Qt::KeepAspectRatio).image;
        };
        const QList<int> symbologies = {20, 55, 58, 71};
        QList<QImage> expected;
        // Reference images are made on this thread before any worker starts.
        for (int symbology : symbologies)
            expected << render(symbology);

        QAtomicInt mismatches;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                // 4 threads, 10 rounds and 4 symbologies make 160 renderings, each compared pixel
                // for pixel with its reference.
                for (int round = 0; round < 10; ++round)
                    for (int i = 0; i < symbologies.size(); ++i)
                        if (render(symbologies.at(i)) != expected.at(i))
                            mismatches.ref();
            });
        for (std::thread &thread : threads)
            thread.join();
        // Read only after every thread has been joined, so all increments are visible.
        QCOMPARE(mismatches.loadRelaxed(), 0);
    }
};

// QTEST_MAIN creates the application that the painting and image code need, then runs every slot
// above.
QTEST_MAIN(TestQHazePrintZint)
#include "tst_qhaze_print_zint.moc"
