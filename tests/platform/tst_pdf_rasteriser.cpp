/*
 * Checks PdfRasteriser on a three-page test PDF in which page i is black in the i-th of three
 * vertical stripes. Each page is drawn into a white RGBA image whose proportions differ from the
 * page's, and the stripe centres and two corners are compared. Drawing past the last page fails,
 * and so does opening bytes that are not a whole PDF.
 */
#include "pdf_rasteriser.h"
#include "striped_pdf.h"
#include "test_pictures.h"

#include <QtTest>

class TestPdfRasteriser : public QObject
{
    Q_OBJECT

private slots:
    void pagesScaleToTheImage()
    {
        const auto pdf = PdfRasteriser::open(stripedPdf(3));
        QVERIFY(pdf);
        QCOMPARE(pdf->pageCount(), 3);
        // Not the page's own proportions: the page is stretched to fit.
        const QSize size(799, 1198);
        for (int index = 0; index < 3; ++index) {
            QImage image(size, QImage::Format_RGBA8888);
            image.fill(Qt::white);
            QVERIFY(pdf->renderPage(index, image));
            QCOMPARE(image.size(), size);
            QCOMPARE(image.format(), QImage::Format_RGBA8888);
            TestPictures::saveImage(image, QStringLiteral("pdf_rasteriser_%1").arg(index));
            for (int stripe = 0; stripe < 3; ++stripe) {
                // Centre of each third: for width 799, x is 133, 399 and 665.
                const QPoint centre((2 * stripe + 1) * size.width() / 6, size.height() / 2);
                const QRgb expected = stripe == index ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
                QCOMPARE(image.pixel(centre), expected);
            }
            // The page reaches every edge of the image.
            const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255);
            // Only page 0 blackens the left stripe, and only page 2 the right one, so the corners
            // show the page reaching both edges.
            QCOMPARE(image.pixel(0, 0), index == 0 ? black : white);
            QCOMPARE(image.pixel(size.width() - 1, size.height() - 1), index == 2 ? black : white);
        }
        QImage image(size, QImage::Format_RGBA8888);
        // Index 3 is one past the last of three pages.
        QVERIFY(!pdf->renderPage(3, image));
    }

    void unreadableBytesGiveNull_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("<page width=\"100\" height=\"150\"/>");
        QTest::newRow("cut short") << stripedPdf(1).left(200);
    }

    void unreadableBytesGiveNull()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!PdfRasteriser::open(bytes));
    }
};

QTEST_MAIN(TestPdfRasteriser)
#include "tst_pdf_rasteriser.moc"
