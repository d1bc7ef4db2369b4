/*
 * Tests PrintLanguageConvertor, which turns a rendered page into TSPL and ZPL label programs.
 * Pages become packed 1-bit rows through imageToBitmapByte, with dark bits set for ZPL and light
 * bits set for TSPL. ZPL data then goes through toHex and compressZPL, which write each hex run as
 * count letters from zplRepeatCode followed by the digit. The local expandZPL undoes that coding
 * so whole programs can be checked against the bitmap. Speed, density and offset from
 * PrintingConfig show up as extra program lines.
 */
#include "configuration.h"
#include "print_language_convertor.h"
#include "printing_config.h"
#include "temp_program_folder.h"

#include <QImage>
#include <QRandomGenerator>
#include <QtTest>

namespace {

// 100 x 150 mm at 203 dpi, as the render base paints it.
constexpr double Factor203 = 7.992125988006592;

// 7992 dots per metre is about 203 dpi.
QImage whitePage(int width, int height, int dotsPerMetre = 7992)
{
    QImage image(width, height, QImage::Format_RGBA8888_Premultiplied);
    image.fill(Qt::white);
    image.setDotsPerMeterX(dotsPerMetre);
    image.setDotsPerMeterY(dotsPerMetre);
    return image;
}

// Expands run-length coded hex back into plain hex; empty when a count is
// not followed by a character.
QByteArray expandZPL(const QByteArray &coded)
{
    QByteArray hex;
    int count = 0;
    for (const char c : coded) {
        // G to Y count 1 to 19 and g to z count 20 to 400 in steps of 20; letters add up, so zG is
        // 401.
        if (c >= 'G' && c <= 'Y') {
            count += c - 'G' + 1;
        } else if (c >= 'g' && c <= 'z') {
            count += (c - 'g' + 1) * 20;
        } else {
            // A digit with no count before it is not the run form compressZPL writes.
            if (count == 0)
                return QByteArray();
            hex.append(QByteArray(count, c));
            count = 0;
        }
    }
    // Trailing count letters without a digit also give empty; JFG0, for example, expands to FFFF0.
    return count == 0 ? hex : QByteArray();
}

QByteArray tsplFor(const QImage &image, const PrintingConfig &config)
{
    return PrintLanguageConvertor::toTSPLPrintLanguage(image, config, Factor203);
}

QByteArray zplFor(const QImage &image, const PrintingConfig &config)
{
    return PrintLanguageConvertor::toZPLPrintLanguage(image, config, Factor203);
}

} // namespace

class TestPrintLanguageConvertor : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;

    PrintingConfig config(const QString &name)
    {
        return PrintingConfig(name, Configuration::instance()->settings());
    }

private slots:
    void labelProgramsOfAWhitePage()
    {
        const PrintingConfig plain = config(QStringLiteral("Plain"));
        // 799 pixels pack into 100 bytes per row, the last one padded, and 1199 rows give 119900
        // bytes.
        const QImage page = whitePage(799, 1199);

        // 799 and 1199 dots over Factor203 come to about 100 and 150 mm.
        const QByteArray header = "SIZE 100 mm,150 mm\r\nREFERENCE 0,0\r\nCLS\r\nBITMAP 0,0,100,1199,1,";
        const QByteArray tspl = tsplFor(page, plain);
        // White is 0xFF in TSPL, since there set bits mark light dots.
        QCOMPARE(tspl, header + QByteArray(119900, '\xFF') + "\r\nPRINT 1,1\r\n");

        // 239800 hex zeros: 599 runs of 400 and one of 200.
        const QByteArray zpl = zplFor(page, plain);
        // White is zero hex in ZPL, and p codes 200; with no speed set, an empty line stands where
        // ^PR would be.
        QCOMPARE(zpl, "~DGR:task.GRF,119900,100," + QByteArray(599, 'z') + "p0\r\n"
                          + "^XA\r\n^PW799\r\n^LL1199\r\n\r\n^FO0,0\r\n^XGR:task.GRF,1,1\r\n^FS\r\n^XZ\r\n");
    }

    void speedDensityAndOffsetInThePrograms()
    {
        PrintingConfig tuned = config(QStringLiteral("Tuned"));
        tuned.setPrintSpeed(QStringLiteral("4"));
        tuned.setPrintDensity(QStringLiteral("8"));
        // Offsets in mm become dots by truncation: 2 x 7.99 = 15.98 gives 15, and 0.5 x 7.99 =
        // 3.996 gives 3.
        tuned.setOffset(QPointF(2, 0.5));
        const QImage page = whitePage(799, 1199);

        QVERIFY(tsplFor(page, tuned).startsWith("SIZE 100 mm,150 mm\r\nSPEED 4\r\nDENSITY 8\r\nREFERENCE 15,3\r\nCLS\r\n"));
        const QByteArray zpl = zplFor(page, tuned);
        // Density goes before the graphic download as ~SD, while speed goes inside the format as
        // ^PR.
        QVERIFY(zpl.startsWith("~SD8\r\n~DGR:task.GRF,119900,100,"));
        QVERIFY(zpl.endsWith("\r\n^XA\r\n^PW799\r\n^LL1199\r\n^PR4\r\n^FO15,3\r\n^XGR:task.GRF,1,1\r\n^FS\r\n^XZ\r\n"));
    }

    void greysBecomeDots_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<int>("zplByte");
        QTest::addColumn<int>("tsplByte");
        // The channel mean picks the class: below 64 dark, 64 to 191 medium, 192 and up light;
        // each TSPL byte is the inverse of the ZPL one.
        QTest::newRow("medium grey") << QColor(128, 128, 128) << 0x55 << 0xAA;
        QTest::newRow("63 is dark") << QColor(63, 63, 63) << 0xFF << 0x00;
        QTest::newRow("64 is medium") << QColor(64, 64, 64) << 0x55 << 0xAA;
        QTest::newRow("191 is medium") << QColor(191, 191, 191) << 0x55 << 0xAA;
        QTest::newRow("192 is light") << QColor(192, 192, 192) << 0x00 << 0xFF;
        QTest::newRow("light grey") << QColor(200, 200, 200) << 0x00 << 0xFF;
        QTest::newRow("dark grey") << QColor(50, 50, 50) << 0xFF << 0x00;
        // The mean of the three channels counts.
        QTest::newRow("red") << QColor(255, 0, 0) << 0x55 << 0xAA;
    }

    void greysBecomeDots()
    {
        QFETCH(QColor, colour);
        // 8 pixels by 2 rows give one byte per row; ZPL is read in the first row, TSPL in the
        // second.
        QImage image = whitePage(8, 2);
        image.fill(colour);
        QTEST(int(uchar(PrintLanguageConvertor::imageToBitmapByte(image, true).at(0))), "zplByte");
        QTEST(int(uchar(PrintLanguageConvertor::imageToBitmapByte(image, false).at(1))), "tsplByte");
    }

    void rowsPadWithLightBits()
    {
        // 10 pixels wide: the first and the last dark in the top row.
        QImage image = whitePage(10, 2);
        image.setPixelColor(0, 0, Qt::black);
        image.setPixelColor(9, 0, Qt::black);
        // Pixel 0 sets the top bit of byte 0 and pixel 9 the second bit of byte 1; the six padding
        // bits and the white row stay 0 in ZPL but are 1 in TSPL.
        QCOMPARE(PrintLanguageConvertor::imageToBitmapByte(image, true), QByteArray::fromHex("80400000"));
        QCOMPARE(PrintLanguageConvertor::imageToBitmapByte(image, false), QByteArray::fromHex("7FBFFFFF"));
        // Other pixel formats are read by their colour too.
        QCOMPARE(PrintLanguageConvertor::imageToBitmapByte(image.convertToFormat(QImage::Format_RGB888), true),
                 QByteArray::fromHex("80400000"));
    }

    void repeatLetters_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("code");
        // Up to 400 goes as a multiple of 20 in lowercase, the rest in uppercase: 399 is y (380)
        // plus Y (19), 1000 is zzp, and zero needs no letters.
        QTest::newRow("0") << 0 << QByteArray();
        QTest::newRow("1") << 1 << QByteArray("G");
        QTest::newRow("19") << 19 << QByteArray("Y");
        QTest::newRow("20") << 20 << QByteArray("g");
        QTest::newRow("21") << 21 << QByteArray("gG");
        QTest::newRow("399") << 399 << QByteArray("yY");
        QTest::newRow("400") << 400 << QByteArray("z");
        QTest::newRow("401") << 401 << QByteArray("zG");
        QTest::newRow("1000") << 1000 << QByteArray("zzp");
    }

    void repeatLetters()
    {
        QFETCH(int, count);
        QTEST(PrintLanguageConvertor::zplRepeatCode(count), "code");
    }

    void hexAndItsRuns()
    {
        // toHex writes uppercase digits.
        QCOMPARE(PrintLanguageConvertor::toHex(QByteArray::fromHex("00ab7fff")), QByteArray("00AB7FFF"));
        // Every run carries a count, even a single digit: J is 4 and G is 1.
        QCOMPARE(PrintLanguageConvertor::compressZPL("FFFF0"), QByteArray("JFG0"));
        QCOMPARE(PrintLanguageConvertor::compressZPL(""), QByteArray());
        // Hex first, then runs: FFFF0F becomes JF, G0, GF.
        QCOMPARE(PrintLanguageConvertor::toZPLCompressedHex(QByteArray::fromHex("ffff0f")), QByteArray("JFG0GF"));
        // Every digit a run of its own: the most letters bytes can take.
        QCOMPARE(PrintLanguageConvertor::toZPLCompressedHex(QByteArray(1000, '\x1E')), QByteArray("G1GE").repeated(1000));
    }

    void compressedHexExpandsToTheBitmap()
    {
        // Noise, solid bands and greys, 203 pixels wide so rows end inside a byte.
        QRandomGenerator random(40);
        QImage image = whitePage(203, 300);
        for (int y = 0; y < image.height(); ++y) {
            // Rows cycle in bands of 30 through random grey, black and grey 128.
            const int band = (y / 30) % 3;
            for (int x = 0; x < image.width(); ++x) {
                const int grey = band == 0 ? int(random.bounded(256)) : band == 1 ? 0 : 128;
                image.setPixelColor(x, y, QColor(grey, grey, grey));
            }
        }
        const QByteArray bitmap = PrintLanguageConvertor::imageToBitmapByte(image, true);
        // 203 pixels need 26 bytes per row, the last with 5 padding bits, and 26 x 300 = 7800.
        QCOMPARE(bitmap.size(), 26 * 300);
        const QByteArray coded = PrintLanguageConvertor::toZPLCompressedHex(bitmap);
        // Shorter than plain hex, which takes two digits per byte.
        QVERIFY(coded.size() < bitmap.size() * 2);
        QCOMPARE(QByteArray::fromHex(expandZPL(coded)), bitmap);

        // The same data inside the whole program.
        const QByteArray zpl = zplFor(image, config(QStringLiteral("Noise")));
        // 7800 bytes in all and 26 per row, as counted above.
        const QByteArray download = "~DGR:task.GRF,7800,26,";
        QVERIFY(zpl.startsWith(download));
        // The graphic data runs up to the first line break, which ends the ~DG command.
        const int dataEnd = zpl.indexOf("\r\n");
        QCOMPARE(QByteArray::fromHex(expandZPL(zpl.mid(download.size(), dataEnd - download.size()))), bitmap);
    }
};

QTEST_MAIN(TestPrintLanguageConvertor)
#include "tst_print_language_convertor.moc"
