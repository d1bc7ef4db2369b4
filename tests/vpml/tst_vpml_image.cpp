#include "bomb_png.h"
#include "gzip_reader.h"
#include "log_capture.h"
#include "vpml_image.h"
#include "vpml_test_canvas.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QTextOption>
#include <QtTest>

using namespace VpmlTest;

namespace {

// A two-pixel picture: red on the left, blue on the right.
QByteArray redBluePng()
{
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixelColor(0, 0, Qt::red);
    image.setPixelColor(1, 0, Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

const QByteArray kRedSquareSvg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'>"
                                 "<rect width='10' height='10' fill='#ff0000'/></svg>";

QByteArray svgOfImage(const QByteArray &href)
{
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='10' "
           "height='10' viewBox='0 0 10 10'><image x='0' y='0' width='10' height='10' xlink:href='"
        + href + "'/><rect x='4' y='4' width='2' height='2' fill='#ff0000'/></svg>";
}

QByteArray svgDataUrl(const QByteArray &svg)
{
    return "data:image/svg+xml;base64," + svg.toBase64();
}

bool near(const QColor &actual, const QColor &expected, int tolerance = 3)
{
    return qAbs(actual.red() - expected.red()) <= tolerance && qAbs(actual.green() - expected.green()) <= tolerance
        && qAbs(actual.blue() - expected.blue()) <= tolerance;
}

void style(VPMLImage &image, const QString &css)
{
    applyStyle(image, css);
}

} // namespace

class TestVpmlImage : public QObject
{
    Q_OBJECT

private slots:
    void bitmapIsStretchedToTheBox()
    {
        VPMLImage image;
        image.setSource("https://cdn.test/a.png");
        image.setData(redBluePng());
        QImage painted = paintElement(image, QRectF(10, 5, 40, 10), QSizeF(60, 20), "image-stretched-png");
        QCOMPARE(at(painted, 20, 10), QColor(Qt::red));
        QCOMPARE(at(painted, 40, 10), QColor(Qt::blue));
        QCOMPARE(inkBounds(painted), QRectF(10, 5, 40, 10));
    }

    void svgKeepsItsProportionsOnEveryDraw()
    {
        VPMLImage image;
        image.setData(kRedSquareSvg);
        QVERIFY(image.hasSvg());
        for (int pass = 0; pass < 2; ++pass) {
            QImage painted = paintElement(image, QRectF(0, 0, 40, 10), QSizeF(40, 10), "image-fitted-svg");
            QCOMPARE(inkBounds(painted), QRectF(15, 0, 10, 10));
            QCOMPARE(at(painted, 20, 5), QColor(Qt::red));
        }
    }

    void rotationTurnsThePicture()
    {
        VPMLImage image;
        image.setData(redBluePng());
        style(image, "rotation:90");
        QImage probe = canvas(QSizeF(1, 1));
        image.setDeclaredSizeValue(QSizeF(40, 10));
        const QSizeF measured = image.measure(&probe, QSizeF(-1, -1));
        QVERIFY(qAbs(measured.width() - 10) < 1e-9 && qAbs(measured.height() - 40) < 1e-9);

        // Drawn stretched to its 10 x 40 box, then turned a quarter clockwise
        // about the box's centre (15, 30): the red half comes out on top.
        QImage painted = paintElement(image, QRectF(10, 10, 10, 40), QSizeF(40, 60), "image-rotated");
        QVERIFY(near(at(painted, 15, 27), Qt::red));
        QVERIFY(near(at(painted, 15, 33), Qt::blue));
        QCOMPARE(at(painted, 12, 15), QColor(Qt::white));
        QCOMPARE(at(painted, 30, 30), QColor(Qt::blue));
    }

    void fade_data()
    {
        QTest::addColumn<QString>("alpha");
        QTest::addColumn<QColor>("color");
        QTest::newRow("half") << "0.5" << QColor(255, 127, 127);
        QTest::newRow("none") << "0" << QColor(Qt::white);
        QTest::newRow("one: no mask") << "1" << QColor(Qt::red);
        QTest::newRow("below zero: no mask") << "-0.5" << QColor(Qt::red);
    }

    void fade()
    {
        QFETCH(QString, alpha);
        QFETCH(QColor, color);
        VPMLImage image;
        image.setData(kRedSquareSvg);
        style(image, "alpha:" + alpha);
        for (int pass = 0; pass < 2; ++pass) {
            QImage painted = paintElement(image, QRectF(0, 0, 10, 10), QSizeF(10, 10), "image-fade");
            QVERIFY2(near(at(painted, 5, 5), color), qPrintable(at(painted, 5, 5).name()));
        }
    }

    void onlyWebAndDataAddressesAreFetched_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("fetched");
        QTest::newRow("https") << "https://cdn.test/a.png" << true;
        QTest::newRow("http") << "http://cdn.test/a.png" << true;
        QTest::newRow("data") << "data:image/png;base64,iVBORw0KGgo=" << true;
        QTest::newRow("upper-case scheme") << "HTTPS://cdn.test/a.png" << true;
        QTest::newRow("local file") << "file:///etc/hostname" << false;
        QTest::newRow("Qt resource") << "qrc:/client/resources/no_photo.svg" << false;
        QTest::newRow("ftp") << "ftp://cdn.test/a.png" << false;
        QTest::newRow("relative path") << "/etc/hostname" << false;
    }

    void onlyWebAndDataAddressesAreFetched()
    {
        QFETCH(QString, source);
        QFETCH(bool, fetched);
        LogCapture log;
        VPMLImage image;
        image.setSource(source);
        QCOMPARE(image.url().isValid(), fetched);
        if (fetched)
            QCOMPARE(image.url(), QUrl(source, QUrl::TolerantMode));
        QCOMPARE(log.contains("Image address refused"), !fetched);
    }

    void drawingReadsNoLocalFile()
    {
        QTemporaryDir folder;
        QImage black(4, 4, QImage::Format_ARGB32);
        black.fill(Qt::black);
        const QString path = folder.filePath("secret.png");
        QVERIFY(black.save(path));
        const QByteArray svg = "<?xml-stylesheet href='file:///etc/x.css'?><svg xmlns='http://www.w3.org/2000/svg' "
                               "xmlns:xlink='http://www.w3.org/1999/xlink' viewBox='0 0 10 10'>"
                               "<image x='0' y='0' width='10' height='10' xlink:href='" + path.toUtf8() + "'/>"
                               "<image x='0' y='0' width='10' height='10' href='file://" + path.toUtf8() + "'/>"
                               "<rect x='4' y='4' width='2' height='2' fill='#ff0000'/></svg>";
        QVERIFY(!VPMLImage::svgWithoutExternalReferences(svg).contains("secret"));

        VPMLImage image;
        image.setData(svg);
        QVERIFY(image.hasSvg());
        QImage painted = paintElement(image, QRectF(0, 0, 10, 10), QSizeF(10, 10), "image-no-local-file");
        QCOMPARE(at(painted, 1, 1), QColor(Qt::white));
        QCOMPARE(at(painted, 5, 5), QColor(Qt::red));

        // A drawing's own data pictures stay.
        const QByteArray inline_ = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'>"
                                   "<image xlink:href='data:image/png;base64,AAAA'/></svg>";
        QVERIFY(VPMLImage::svgWithoutExternalReferences(inline_).contains("data:image/png;base64,AAAA"));
    }

    // A drawing given as a data URL inside the drawing is cleaned too, at
    // every depth: its own pictures draw, the local file does not.
    void nestedDrawingsReadNoLocalFile_data()
    {
        QTest::addColumn<int>("depth");
        QTest::newRow("one inside") << 1;
        QTest::newRow("three inside") << 3;
    }

    void nestedDrawingsReadNoLocalFile()
    {
        QFETCH(int, depth);
        QTemporaryDir folder;
        QImage black(4, 4, QImage::Format_ARGB32);
        black.fill(Qt::black);
        const QString path = folder.filePath("secret.png");
        QVERIFY(black.save(path));
        QByteArray svg = svgOfImage(path.toUtf8());
        for (int level = 0; level < depth; ++level)
            svg = svgOfImage(svgDataUrl(svg));

        VPMLImage image;
        image.setData(svg);
        QVERIFY(image.hasSvg());
        const QImage painted = paintElement(image, QRectF(0, 0, 10, 10), QSizeF(10, 10),
                                            QStringLiteral("image-nested-%1").arg(depth));
        QCOMPARE(at(painted, 1, 1), QColor(Qt::white));
        QCOMPARE(at(painted, 5, 5), QColor(Qt::red));
    }

    void nestedPicturesLeftOut_data()
    {
        QTest::addColumn<QByteArray>("href");
        QTest::newRow("bitmap above the pixel limit") << "data:image/png;base64," + bombPng(20000).toBase64();
        QTest::newRow("drawing claiming a huge size")
            << svgDataUrl("<svg xmlns='http://www.w3.org/2000/svg' width='50000' height='50000'/>");
        QTest::newRow("compressed drawing") << svgDataUrl(gzipBytes(svgOfImage("x")));
        QTest::newRow("data in capitals, a file to the loader") << QByteArray("DATA:x/../secret.png");
    }

    void nestedPicturesLeftOut()
    {
        QFETCH(QByteArray, href);
        const QByteArray cleaned = VPMLImage::svgWithoutExternalReferences(svgOfImage(href));
        QVERIFY(!cleaned.isEmpty());
        QVERIFY(!cleaned.contains("<image"));
        QVERIFY(cleaned.contains("<rect"));
    }

    // The header tells the size: a bomb is refused before it is decoded.
    void bitmapAboveThePixelLimitIsRefused()
    {
        LogCapture log;
        VPMLImage image;
        image.setSource("https://cdn.test/bomb.png");
        image.setData(bombPng(20000));
        QVERIFY(image.image().isNull());
        QVERIFY(!image.hasSvg());
        QCOMPARE(log.lines().filter("Image refused: 20000 x 20000 pixels").size(), 1);
        QVERIFY2(!log.contains("Failed to load resource"), qPrintable(log.lines().join('\n')));

        // Just within the limit: decoded.
        image.setData(bombPng(4096));
        QCOMPARE(image.image().size(), QSize(4096, 4096));
    }

    void missingPictureShowsTheAddressWithoutPassword()
    {
        VPMLImage image;
        image.setSource("https://label:s3cret@cdn.test/a.png?token=abc");
        QImage painted = paintElement(image, QRectF(0, 0, 60, 10), QSizeF(60, 10), "image-address");

        QImage expected = canvas(QSizeF(60, 10));
        QPainter painter(&expected);
        painter.drawText(QRectF(0, 0, 240, 40), "https://label:***@cdn.test/a.png?token=***", QTextOption());
        painter.end();
        QVERIFY(inkIn(painted, QRectF(0, 0, 60, 10)) > 0);
        QCOMPARE(painted, expected);
    }

    void fallbackAndBadBytes()
    {
        LogCapture log;
        VPMLImage image;
        image.setSource("https://cdn.test/broken.png");
        image.setFallback(kRedSquareSvg);
        image.setData("neither a drawing nor a bitmap");
        QVERIFY(log.contains("Failed to load resource https://cdn.test/broken.png"));
        QImage painted = paintElement(image, QRectF(0, 0, 10, 10), QSizeF(10, 10), "image-fallback");
        QCOMPARE(at(painted, 5, 5), QColor(Qt::red));

        // A drawing without area draws nothing rather than dividing by zero.
        VPMLImage flat;
        flat.setData("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 0 10'><rect width='1' height='1'/></svg>");
        QImage none = paintElement(flat, QRectF(0, 0, 10, 10), QSizeF(10, 10), "image-flat");
        QCOMPARE(inkIn(none, QRectF(0, 0, 10, 10)), 0);
    }
};

QTEST_MAIN(TestVpmlImage)
#include "tst_vpml_image.moc"
