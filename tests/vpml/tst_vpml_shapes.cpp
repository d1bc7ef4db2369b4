/*
 * Checks the VPML line, circle and rounded-rectangle elements: how length texts become geometry in
 * millimetres, how style strings set pens, borders and fills, and what each shape leaves on a
 * painted page. Each test builds an element from ref() texts and styles it with applyStyle(). It
 * then either reads the geometry and pens back, or paints the element with paintElement() and
 * samples pixels with at() or counts ink with inkIn(). Bare numbers are millimetres for positions
 * and sizes, but a bare lineWidth counts in points.
 */
#include "vpml_circle.h"
#include "vpml_line.h"
#include "vpml_round_rect.h"
#include "vpml_test_canvas.h"

#include <QPainter>
#include <QtTest>

using namespace VpmlTest;

namespace {

// Millimetres in one typographic point: "3pt" in a position and a bare lineWidth of 2 are both
// scaled by it.
const double pt = 0.35277777910232544;

} // namespace

class TestVpmlShapes : public QObject
{
    Q_OBJECT

private slots:
    void linePlacement()
    {
        VPMLLine line;
        // The first pair is (30, 20) and the second (10, 5); the position is the smaller corner
        // (10, 5), the box is 20 by 15, and line() runs from the first point to the second
        // relative to that corner, (20, 15) to (0, 0).
        line.setPoints(ref("30"), ref("20"), ref("10"), ref("5"));
        QVERIFY(!line.isAutoPlaced());
        QCOMPARE(line.position(), QPointF(10, 5));
        QCOMPARE(line.geometry(nullptr), QRectF(10, 5, 20, 15));
        QCOMPARE(line.line(), QLineF(20, 15, 0, 0));

        // Units mix freely: x is 3pt at both ends, and the y values 1 and 9mm give an 8 mm drop
        // from the position (3 * pt, 1).
        line.setPoints(ref("3pt"), ref("1"), ref("3pt"), ref("9mm"));
        QCOMPARE(line.position(), QPointF(3 * pt, 1));
        QCOMPARE(line.line(), QLineF(0, 0, 0, 8));
    }

    void lineStyle()
    {
        VPMLLine line;
        // An unstyled line is one point wide, 25.4 / 72 mm, solid and black.
        QCOMPARE(line.pen().width(), 25.4 / 72);
        QCOMPARE(line.pen().style(), int(Qt::SolidLine));
        QCOMPARE(line.pen().color(), QColor(Qt::black));

        // A bare lineWidth counts in points, so 2 becomes 2 * pt.
        applyStyle(line, "lineWidth:2;lineType:dotted;lineColor:rgb(0,0,255);width:9");
        QCOMPARE(line.pen().width(), 2 * pt);
        QCOMPARE(line.pen().style(), int(Qt::DotLine));
        QCOMPARE(line.pen().color(), QColor(Qt::blue));
        // With an mm unit the width is taken as is; "double" has no Qt pen style and ends up
        // solid.
        applyStyle(line, "lineWidth:2mm;lineType:double");
        QCOMPARE(line.pen().width(), 2.0);
        QCOMPARE(line.pen().style(), int(Qt::SolidLine));
    }

    void lineDrawsTheSegmentOnThePage()
    {
        VPMLLine line;
        line.setPoints(ref("30"), ref("20"), ref("10"), ref("5"));
        applyStyle(line, "lineWidth:1mm;lineColor:red");
        const QImage image = paintElement(line, QSizeF(40, 30), "vpml_shapes_line");
        // (20, 12.5) is the midpoint from (10, 5) to (30, 20), and (29.5, 19.6) lies on the
        // segment since y = 5 + 0.75 * (x - 10); the white points sit off it on either side.
        QCOMPARE(at(image, 20, 12.5), QColor(Qt::red));
        QCOMPARE(at(image, 29.5, 19.6), QColor(Qt::red));
        QCOMPARE(at(image, 25, 5), QColor(Qt::white));
        QCOMPARE(at(image, 12, 18), QColor(Qt::white));
        // The leftmost end is at x = 10, so a band ending at 9 leaves room for the pen's half
        // width and must stay blank.
        QCOMPARE(inkIn(image, QRectF(0, 0, 9, 30)), 0);
    }

    void straightLineHasAZeroSide()
    {
        VPMLLine line;
        // Both ends share y = 10, so the box is 20 mm wide and 0 high; the element must still
        // paint.
        line.setPoints(ref("10"), ref("10"), ref("30"), ref("10"));
        applyStyle(line, "lineWidth:1mm");
        QCOMPARE(line.position(), QPointF(10, 10));
        const QImage image = paintElement(line, QSizeF(40, 20), "vpml_shapes_line_horizontal");
        QCOMPARE(at(image, 20, 10), QColor(Qt::black));
        // The 1 mm pen reaches only half a millimetre either side of y = 10, and not a full
        // millimetre past the end at x = 30.
        QCOMPARE(at(image, 20, 11), QColor(Qt::white));
        QCOMPARE(at(image, 31, 10), QColor(Qt::white));
    }

    void zeroWidthLineDrawsNothing()
    {
        VPMLLine line;
        line.setPoints(ref("10"), ref("10"), ref("30"), ref("10"));
        applyStyle(line, "lineWidth:0");
        const QImage image = paintElement(line, QSizeF(40, 20), "vpml_shapes_line_zero_width");
        // A Qt pen of width 0 would draw a one-pixel cosmetic line; a lineWidth of 0 must leave
        // the page blank instead.
        QCOMPARE(inkIn(image, QRectF(0, 0, 40, 20)), 0);
    }

    void circle()
    {
        VPMLCircle circle;
        // Centre (20, 20) and radius 5 give the 10 by 10 box from (15, 15).
        circle.setCircle(ref("20"), ref("20"), ref("5"));
        QCOMPARE(circle.geometry(nullptr), QRectF(15, 15, 10, 10));
        // Defaults are a one-point border and an invalid fill colour, meaning no fill.
        QCOMPARE(circle.outline().border().width(), pt);
        QVERIFY(!circle.outline().fillColor().isValid());

        applyStyle(circle, "borderWidth:1mm;borderColor:blue;fillColor:#ff0000;borderStyle:dashed");
        QCOMPARE(circle.outline().border().style(), int(Qt::DashLine));
        // Setting borderStyle again replaces the dash, so the sampled ring is solid blue.
        applyStyle(circle, "borderStyle:solid");
        const QImage image = paintElement(circle, QSizeF(40, 40), "vpml_shapes_circle");
        QCOMPARE(at(image, 20, 20), QColor(Qt::red));
        // x = 15.1 and y = 24.9 lie just inside the circle's left and bottom edges, on the 1 mm
        // border.
        QCOMPARE(at(image, 15.1, 20), QColor(Qt::blue));
        QCOMPARE(at(image, 20, 24.9), QColor(Qt::blue));
        QCOMPARE(at(image, 15.5, 15.5), QColor(Qt::white)); // outside the circle, inside its box
    }

    void circleWithoutRadiusDrawsNothing()
    {
        VPMLCircle circle;
        // A radius of "x" does not parse, and the circle paints nothing.
        circle.setCircle(ref("20"), ref("20"), ref("x"));
        const QImage image = paintElement(circle, QSizeF(40, 40), "vpml_shapes_circle_no_radius");
        QCOMPARE(inkIn(image, QRectF(0, 0, 40, 40)), 0);
    }

    void circleWithoutBorder()
    {
        VPMLCircle circle;
        circle.setCircle(ref("20"), ref("20"), ref("5"));
        // With no border the red fill itself reaches the edge at x = 15.1.
        applyStyle(circle, "borderWidth:0;fillColor:red");
        const QImage image = paintElement(circle, QSizeF(40, 40), "vpml_shapes_circle_fill_only");
        QCOMPARE(at(image, 20, 20), QColor(Qt::red));
        QCOMPARE(at(image, 15.1, 20), QColor(Qt::red));
        // The circle's top is at y = 15, so the band down to 14.8 stays empty.
        QCOMPARE(inkIn(image, QRectF(0, 0, 40, 14.8)), 0);
    }

    void roundRectCornersHaveTheRadiusInMillimetres()
    {
        VPMLRoundRect shape;
        shape.setDeclaredSize(ref("40"), ref("20"));
        shape.setPositionText(ref("10"), ref("10"));
        // A bare radius is taken as millimetres, so radius() reads back 5.0.
        shape.setRadius(ref("5"));
        applyStyle(shape, "fillColor:red;borderWidth:0");
        QCOMPARE(shape.radius(), 5.0);
        const QImage image = paintElement(shape, QSizeF(60, 40), "vpml_shapes_round_rect");
        // Both corners are quarter circles of 5 mm about (15, 15) and (45, 25).
        QCOMPARE(at(image, 10.5, 10.5), QColor(Qt::white));
        // (12, 12) is about 4.24 mm from the corner centre (15, 15), inside the arc, while (10.5,
        // 10.5) at about 6.36 mm is cut off; (48, 28) and (49.5, 29.5) mirror this about (45, 25).
        QCOMPARE(at(image, 12, 12), QColor(Qt::red));
        QCOMPARE(at(image, 11.2, 14), QColor(Qt::red));
        QCOMPARE(at(image, 49.5, 29.5), QColor(Qt::white));
        QCOMPARE(at(image, 48, 28), QColor(Qt::red));
        QCOMPARE(at(image, 30, 10.2), QColor(Qt::red));
    }

    void roundRectDeclaredSizeWinsOverTheBox()
    {
        VPMLRoundRect shape;
        shape.setDeclaredSize(ref("40"), ref("20"));
        applyStyle(shape, "fillColor:red");
        // The box handed to paintElement is only 5 by 5 at (10, 10), yet the declared 40 by 20
        // shape fills (45, 25), far outside it.
        const QImage image =
            paintElement(shape, QRectF(10, 10, 5, 5), QSizeF(60, 40), "vpml_shapes_round_rect_box");
        QCOMPARE(at(image, 45, 25), QColor(Qt::red));
        QCOMPARE(at(image, 10.05, 20), QColor(Qt::black)); // the border
    }

    void roundRectWithoutSizeHasSquareCorners()
    {
        VPMLRoundRect shape;
        // With both sizes empty the shape takes its size from the 20 by 20 box passed to
        // paintElement.
        shape.setDeclaredSize(ref(""), ref(""));
        shape.setRadius(ref("5"));
        applyStyle(shape, "fillColor:red;borderWidth:0");
        const QImage image =
            paintElement(shape, QRectF(10, 10, 20, 20), QSizeF(40, 40), "vpml_shapes_round_rect_unsized");
        // (10.2, 10.2) is about 6.8 mm from (15, 15), outside a 5 mm arc, so red there shows the
        // corners stay square.
        QCOMPARE(at(image, 10.2, 10.2), QColor(Qt::red));
        QCOMPARE(at(image, 29.8, 29.8), QColor(Qt::red));
        QCOMPARE(inkIn(image, QRectF(0, 0, 40, 9.8)), 0);
    }
};

// QTEST_MAIN provides main(); the moc include that follows is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_MAIN(TestVpmlShapes)
#include "tst_vpml_shapes.moc"
