/*
 * Renders the waybill markup from the ZR_TEST_DATA folder at 203 and 300 dpi. It checks the page
 * count, the absence of external resources, the fonts used and the image size. It also checks that
 * each known part of the label left dark pixels in its area, and that the bottom strip stayed
 * blank.
 */
#include "vpml_test_canvas.h"
#include "vpml_test_render.h"

#include <QFile>
#include <QtTest>

namespace {

QByteArray waybillMarkup()
{
    QFile file(qEnvironmentVariable("ZR_TEST_DATA") + "/waybill_100x150.xml");
    // A missing or unreadable file gives an empty array, which fails the next check.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Dark pixels in an area given in mm.
int darkIn(const QImage &image, const QRectF &mm, double dpi)
{
    // Device pixels per mm: 300 dpi gives about 11.81. Areas are rounded to whole pixels and
    // clipped to the image.
    const double dots = dpi / 25.4;
    const QRect area = QRect(qRound(mm.x() * dots), qRound(mm.y() * dots), qRound(mm.width() * dots),
                             qRound(mm.height() * dots))
                           .intersected(image.rect());
    int dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
    return dark;
}

} // namespace

class TestVpmlWaybill : public QObject
{
    Q_OBJECT

private slots:
    void rendersAShippingLabel_data()
    {
        QTest::addColumn<double>("dpi");
        QTest::newRow("203 dpi") << 203.0;
        QTest::newRow("300 dpi") << 300.0;
    }

    void rendersAShippingLabel()
    {
        QFETCH(double, dpi);
        const QByteArray markup = waybillMarkup();
        QVERIFY(!markup.isEmpty());
        VpmlRender::Label label = VpmlRender::render(markup, dpi);
        QVERIFY(label.root);
        QCOMPARE(label.pageCount, 1);
        QVERIFY(label.resources.isEmpty()); // the logo is inline
        QCOMPARE(label.fonts, (QSet<QString>{"DejaVu Sans", "DejaVu Sans Mono"}));
        const double dots = dpi / 25.4;
        // A 100 x 150 mm label is 799 x 1199 pixels at 203 dpi and 1181 x 1772 pixels at 300 dpi.
        QCOMPARE(label.image.size(), QSize(qRound(100 * dots), qRound(150 * dots)));
        VpmlTest::saveForInspection(label.image, QStringLiteral("waybill-%1dpi").arg(int(dpi)));

        const struct {
            const char *what;
            QRectF mm;
        } parts[] = {
            {"logo", QRectF(3, 2, 11, 12)},        {"carrier", QRectF(30, 2, 44, 7)},
            {"addressee", QRectF(3, 40, 60, 7)},  {"code 128", QRectF(8, 70, 84, 20)},
            {"routing", QRectF(3, 101, 62, 10)},  {"table", QRectF(3, 114, 62, 12)},
            {"qr code", QRectF(69, 102, 28, 28)}, {"separator", QRectF(0, 98.8, 100, 0.4)},
        };
        // At least a twentieth of each area's pixels must be dark. The 11 x 12 mm logo at 300 dpi
        // needs more than about 921 pixels.
        for (const auto &part : parts)
            QVERIFY2(darkIn(label.image, part.mm, dpi) > part.mm.width() * part.mm.height() * dots * dots / 20,
                     part.what);
        // Nothing is painted outside the label's content.
        QCOMPARE(darkIn(label.image, QRectF(0, 147.5, 100, 2.5), dpi), 0);
    }
};

QTEST_MAIN(TestVpmlWaybill)
#include "tst_vpml_waybill.moc"
