/*
 * Tests the static parsers and geometry helpers of VPMLElement, plus the sizing and placing state
 * of an element. Most checks are data-driven: a *_data slot fills rows and the matching slot
 * fetches each row and compares the helper's result. The rows cover normal input and also empty,
 * blank, wrong-case, non-finite and overflowing text, and the fallback each reader returns for it.
 * Lengths are compared bit for bit, and geometry with a 1e-9 tolerance.
 */
#include "vpml_element.h"

#include <QtTest>

#include <limits>

namespace {

// Millimetres per point as parseLength yields it. pointFactorIsSinglePrecision shows it carries
// single-precision rounding, so it differs from 25.4 / 72 in double.
const double kPoint = 0.35277777910232544;

// The QStringRef does not own the text, so the QString passed in must outlive every use of the
// result.
QStringRef ref(const QString &text)
{
    return QStringRef(&text);
}

// Lengths must match to the last bit: later pages are cut where they add up.
bool sameDouble(double a, double b)
{
    // NaN never equals itself, so two NaNs are accepted as a match; any other pair must be exactly
    // equal.
    return a == b || (std::isnan(a) && std::isnan(b));
}

} // namespace

// Needed so the enum can be a QTest column and be read back with QFETCH.
Q_DECLARE_METATYPE(VPMLElement::Unit)

class TestVpmlValues : public QObject
{
    Q_OBJECT

private slots:
    // A unit suffix overrides the default unit, and a bare number takes the default: "12" with
    // Point gives 12 * kPoint. Suffixes are case-sensitive. Blanks around the number and before
    // the unit are allowed. Anything not read as a finite number gives 0, including "1e309", which
    // overflows. "1e308" is still finite.
    void length_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<VPMLElement::Unit>("unit");
        QTest::addColumn<double>("expected");

        const auto mm = VPMLElement::Millimetre;
        const auto pt = VPMLElement::Point;
        QTest::newRow("12pt") << "12pt" << mm << 12 * kPoint;
        QTest::newRow("12mm") << "12mm" << mm << 12.0;
        QTest::newRow("bare in mm") << "12" << mm << 12.0;
        QTest::newRow("bare in pt") << "12" << pt << 12 * kPoint;
        QTest::newRow("mm with pt default") << "12mm" << pt << 12.0;
        QTest::newRow("upper-case PT") << "12PT" << mm << 0.0;
        QTest::newRow("upper-case MM") << "12MM" << mm << 0.0;
        QTest::newRow("empty") << "" << mm << 0.0;
        QTest::newRow("unit only") << "pt" << mm << 0.0;
        QTest::newRow("blanks around") << " 12.5 " << mm << 12.5;
        QTest::newRow("blank before unit") << "12 pt" << mm << 12 * kPoint;
        QTest::newRow("sign and exponent") << "-3.5e1mm" << mm << -35.0;
        QTest::newRow("decimal comma") << "1,5" << mm << 0.0;
        QTest::newRow("percentage") << "50%" << mm << 0.0;
        QTest::newRow("word") << "abc" << mm << 0.0;
        QTest::newRow("inf") << "inf" << mm << 0.0;
        QTest::newRow("-inf pt") << "-infpt" << mm << 0.0;
        QTest::newRow("nan") << "nan" << pt << 0.0;
        QTest::newRow("overflow") << "1e309" << mm << 0.0;
        QTest::newRow("largest finite") << "1e308" << mm << 1e308;
    }

    void length()
    {
        QFETCH(QString, text);
        QFETCH(VPMLElement::Unit, unit);
        QFETCH(double, expected);
        const double actual = VPMLElement::parseLength(ref(text), unit);
        // Printing 17 significant digits makes a last-bit difference visible in the failure
        // message.
        QVERIFY2(sameDouble(actual, expected),
                 qPrintable(QString("%1 != %2").arg(actual, 0, 'g', 17).arg(expected, 0, 'g', 17)));
    }

    // 12pt comes out as 4.233333349227905 mm, which is not the exact double 12 * 25.4 / 72.
    void pointFactorIsSinglePrecision()
    {
        const QString twelve = "12pt";
        const double mm = VPMLElement::parseLength(ref(twelve), VPMLElement::Millimetre);
        QCOMPARE(QString::number(mm, 'g', 16), QStringLiteral("4.233333349227905"));
        QVERIFY(mm != 12 * 25.4 / 72);
    }

    void sizeAndPoints()
    {
        const QString w = "10pt", h = "", fontSize = "10.5pt", bare = "9", junk = "nan";
        // An empty height gives 0 while the width is still parsed.
        QCOMPARE(VPMLElement::parseSize(ref(w), ref(h)), QSizeF(10 * kPoint, 0));
        // parsePoints gives the number in points, so "10.5pt" stays 10.5 and a bare "9" gives 9.0.
        // Text that is not a number, such as "nan", gives 0.
        QCOMPARE(VPMLElement::parsePoints(ref(fontSize)), 10.5);
        QCOMPARE(VPMLElement::parsePoints(ref(bare)), 9.0);
        QCOMPARE(VPMLElement::parsePoints(ref(junk)), 0.0);
    }

    // Only lower-case "true" and "false" are read. An empty text keeps the fallback. "True", "1"
    // and " true" with a leading blank all come back false when the fallback is false.
    void boolean_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<bool>("expected");
        QTest::newRow("true") << "true" << false << true;
        QTest::newRow("false") << "false" << true << false;
        QTest::newRow("True") << "True" << false << false;
        QTest::newRow("1") << "1" << false << false;
        QTest::newRow("empty keeps true") << "" << true << true;
        QTest::newRow("blank") << " true" << false << false;
    }

    void boolean()
    {
        QFETCH(QString, text);
        QFETCH(bool, fallback);
        QTEST(VPMLElement::parseBool(ref(text), fallback), "expected");
    }

    // rgb() must be lower-case, with no blanks inside and components from 0 to 255. Blanks around
    // it are trimmed. In #aarrggbb the alpha comes first, so "#80ff0000" is red at alpha 0x80. A
    // four-digit hex string, an rgba() form or an unknown word gives an invalid colour.
    void color_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("expected");
        const QColor red(255, 0, 0);
        QTest::newRow("rgb") << "rgb(255,0,0)" << red;
        QTest::newRow("rgb trimmed") << "  rgb(0,128,255) " << QColor(0, 128, 255);
        QTest::newRow("rgb with blanks") << "rgb(255, 0, 0)" << QColor();
        QTest::newRow("upper-case RGB") << "RGB(255,0,0)" << QColor();
        QTest::newRow("rgb above 255") << "rgb(256,0,0)" << QColor();
        QTest::newRow("rgb beyond int") << "rgb(99999999999,0,0)" << QColor();
        QTest::newRow("rgba form") << "rgba(255,0,0,1)" << QColor();
        QTest::newRow("#rgb") << "#f00" << red;
        QTest::newRow("#rrggbb") << "#ff0000" << red;
        QTest::newRow("#aarrggbb") << "#80ff0000" << QColor(255, 0, 0, 0x80);
        QTest::newRow("keyword") << "red" << red;
        QTest::newRow("transparent") << "transparent" << QColor(0, 0, 0, 0);
        QTest::newRow("empty") << "" << QColor();
        QTest::newRow("unknown word") << "reddish" << QColor();
        QTest::newRow("bad hex") << "#ff00" << QColor();
    }

    void color()
    {
        QFETCH(QString, text);
        QFETCH(QColor, expected);
        const QColor actual = VPMLElement::parseColor(ref(text));
        // Validity is compared first. rgba() is compared only for valid colours, because an
        // invalid result only has to be invalid.
        QCOMPARE(actual.isValid(), expected.isValid());
        if (expected.isValid())
            QCOMPARE(actual.rgba(), expected.rgba());
    }

    // Each reader returns a plain int. Unknown or wrong-case words fall back per reader: alignment
    // gives 0, orientation gives Horizontal, and lineStyle gives SolidLine. fontWeight gives 50
    // for an unknown word, and "700" counts as unknown, while "true" maps to bold's 75.
    void vocabulary_data()
    {
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("expected");
        const QList<std::tuple<const char *, const char *, int>> rows = {
            {"alignment", "left", Qt::AlignLeft},       {"alignment", "right", Qt::AlignRight},
            {"alignment", "center", Qt::AlignHCenter},  {"alignment", "top", Qt::AlignTop},
            {"alignment", "bottom", Qt::AlignBottom},   {"alignment", "middle", Qt::AlignVCenter},
            {"alignment", "left top", 0},               {"alignment", "Left", 0},
            {"direction", "ltr", Qt::LeftToRight},      {"direction", "rtl", Qt::RightToLeft},
            {"direction", "auto", Qt::LayoutDirectionAuto},
            {"orientation", "vertical", Qt::Vertical},  {"orientation", "horizontal", Qt::Horizontal},
            {"orientation", "", Qt::Horizontal},        {"orientation", "Vertical", Qt::Horizontal},
            {"lineStyle", "solid", Qt::SolidLine},      {"lineStyle", "dashed", Qt::DashLine},
            {"lineStyle", "dotted", Qt::DotLine},       {"lineStyle", "double", Qt::SolidLine},
            {"fontWeight", "normal", 50},               {"fontWeight", "light", 25},
            {"fontWeight", "bold", 75},                 {"fontWeight", "true", 75},
            {"fontWeight", "700", 50},
        };
        for (const auto &row : rows)
            QTest::addRow("%s %s", std::get<0>(row), std::get<1>(row))
                << std::get<0>(row) << std::get<1>(row) << std::get<2>(row);
    }

    void vocabulary()
    {
        QFETCH(QString, reader);
        QFETCH(QString, word);
        // The reader column of every row must name a key here, so that value() finds a function to
        // call.
        const QHash<QString, int (*)(const QStringRef &)> readers = {
            {"alignment", &VPMLElement::parseAlignment},   {"direction", &VPMLElement::parseDirection},
            {"orientation", &VPMLElement::parseOrientation}, {"lineStyle", &VPMLElement::parseLineStyle},
            {"fontWeight", &VPMLElement::parseFontWeight},
        };
        QTEST(readers.value(reader)(ref(word)), "expected");
    }

    // The values expand like a four-side shorthand. One value fills all four sides, and two give
    // a,b,a,b. Three give a,b,c,b, with the second value repeated last. Values past the fourth are
    // dropped. Text that is empty or only blanks gives no values at all.
    void edgeValues_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("one") << "1" << QStringList{"1", "1", "1", "1"};
        QTest::newRow("two") << "1 2" << QStringList{"1", "2", "1", "2"};
        QTest::newRow("three") << "1 2 3" << QStringList{"1", "2", "3", "2"};
        QTest::newRow("four") << "1 2 3 4" << QStringList{"1", "2", "3", "4"};
        QTest::newRow("five") << "1 2 3 4 5" << QStringList{"1", "2", "3", "4"};
        QTest::newRow("extra blanks") << "  1pt   2mm " << QStringList{"1pt", "2mm", "1pt", "2mm"};
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("blanks only") << "   " << QStringList{};
    }

    void edgeValues()
    {
        QFETCH(QString, text);
        QStringList actual;
        for (const QStringRef &piece : VPMLElement::expandEdgeValues(ref(text)))
            actual << piece.toString();
        QTEST(actual, "expected");
    }

    // The result is the bounding box of the rotated 10 x 20 size. At 45° each side is (10 + 20) /
    // √2 ≈ 21.21. Angles of 90° and -90° swap the sides, and 180° keeps them.
    void rotation_data()
    {
        QTest::addColumn<double>("angle");
        QTest::addColumn<QSizeF>("expected");
        QTest::newRow("none") << 0.0 << QSizeF(10, 20);
        QTest::newRow("below threshold") << 0.00005 << QSizeF(10, 20);
        QTest::newRow("quarter") << 90.0 << QSizeF(20, 10);
        QTest::newRow("half") << 180.0 << QSizeF(10, 20);
        QTest::newRow("45") << 45.0 << QSizeF(30 / std::sqrt(2.0), 30 / std::sqrt(2.0));
        QTest::newRow("-90") << -90.0 << QSizeF(20, 10);
    }

    void rotation()
    {
        QFETCH(double, angle);
        QFETCH(QSizeF, expected);
        const QSizeF actual = VPMLElement::rotatedSize(QSizeF(10, 20), angle);
        // Below the threshold the size must come back exactly as given. Otherwise sine and cosine
        // rounding makes results like 90° only near 20 x 10, hence the tolerance.
        if (std::abs(angle) < 0.0001) {
            QVERIFY(actual.width() == expected.width() && actual.height() == expected.height());
        } else {
            QVERIFY2(std::abs(actual.width() - expected.width()) < 1e-9
                         && std::abs(actual.height() - expected.height()) < 1e-9,
                     qPrintable(QString("%1 x %2").arg(actual.width()).arg(actual.height())));
        }
    }

    // The rectangle's centre is (15, 20). After a quarter turn about it, the corners span 20 mm
    // across and their box keeps the same centre.
    void rotatedCornersTurnAboutTheCentre()
    {
        const QRectF rect(10, 10, 10, 20);
        const QPolygonF corners = VPMLElement::rotatedCorners(rect, 90);
        QCOMPARE(corners.size(), 4);
        const QRectF bounds = corners.boundingRect();
        QVERIFY(std::abs(bounds.center().x() - rect.center().x()) < 1e-9);
        QVERIFY(std::abs(bounds.center().y() - rect.center().y()) < 1e-9);
        QVERIFY(std::abs(bounds.width() - 20) < 1e-9);
    }

    void scaledRect()
    {
        // Position and size are both multiplied: (1, 2, 3, 4) at 2.5 gives (2.5, 5, 7.5, 10).
        QCOMPARE(VPMLElement::scaledRect(QRectF(1, 2, 3, 4), 2.5), QRectF(2.5, 5, 7.5, 10));
    }

    // The conversion truncates toward zero, and NaN gives 0. Values beyond the int range clamp to
    // its limits, infinities included. 2147483647.5 gives max, while 2147483646.9 truncates to
    // 2147483646.
    void toInt_data()
    {
        const double inf = std::numeric_limits<double>::infinity();
        const int max = std::numeric_limits<int>::max();
        const int min = std::numeric_limits<int>::min();
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("truncates up") << 1.9 << 1;
        QTest::newRow("truncates down") << -1.9 << -1;
        QTest::newRow("nan") << std::nan("") << 0;
        QTest::newRow("inf") << inf << max;
        QTest::newRow("-inf") << -inf << min;
        QTest::newRow("1e308") << 1e308 << max;
        QTest::newRow("-1e308") << -1e308 << min;
        QTest::newRow("just above max") << 2147483647.5 << max;
        QTest::newRow("just below min") << -2147483648.5 << min;
        QTest::newRow("just inside") << 2147483646.9 << 2147483646;
    }

    void toInt()
    {
        QFETCH(double, value);
        QTEST(VPMLElement::toInt(value), "expected");
    }

    void geometryAndPlacing()
    {
        const QString ten = "10", twenty = "20", empty;
        VPMLElement element;
        element.setDeclaredSize(ref(ten), ref(twenty));
        QCOMPARE(element.declaredSize(), QSizeF(10, 20));
        QVERIFY(element.isAutoPlaced());
        // While the element is auto-placed, its geometry is the empty rectangle at the origin,
        // even with a declared size.
        QCOMPARE(element.geometry(nullptr), QRectF(0, 0, 0, 0));

        // With one coordinate empty, the element stays auto-placed and its position stays (0, 0).
        element.setPositionText(ref(ten), ref(empty));
        QVERIFY(element.isAutoPlaced());
        QCOMPARE(element.position(), QPointF(0, 0));

        // Once both coordinates are given, the element is placed, and its geometry joins the
        // position to the declared size.
        element.setPositionText(ref(ten), ref(twenty));
        QVERIFY(!element.isAutoPlaced());
        QCOMPARE(element.geometry(nullptr), QRectF(10, 20, 10, 20));

        // The first measure caches the declared size; an assigned size wins.
        element.setDeclaredSizeValue(QSizeF(1, 1));
        QCOMPARE(element.measure(nullptr, QSizeF(-1, -1)), QSizeF(10, 20));
        element.setSize(QSizeF(3, 4));
        QCOMPARE(element.geometry(nullptr), QRectF(10, 20, 3, 4));

        VPMLElement placed;
        // placeAt also clears auto-placement. setPosition then moves the element without restoring
        // it.
        placed.placeAt(QPointF(1, 2));
        QVERIFY(!placed.isAutoPlaced());
        placed.setPosition(QPointF(5, 6));
        QCOMPARE(placed.position(), QPointF(5, 6));
    }

    void unsetDimensionIsNotMeasured()
    {
        // A 0 in either dimension counts as not measured, so the declared
        // size is looked at again.
        VPMLElement element;
        element.setSize(QSizeF(5, 0));
        element.setDeclaredSizeValue(QSizeF(7, 8));
        QCOMPARE(element.measure(nullptr, QSizeF(-1, -1)), QSizeF(7, 8));
    }
};

// The values here are checked without painting, so a core application is enough.
QTEST_GUILESS_MAIN(TestVpmlValues)
#include "tst_vpml_values.moc"
