/*
 * Exercises VPMLLayout through its public calls: style strings for margins, paddings, overflow,
 * colour, zIndex and borders, then arranging auto-placed children, measuring content, settling
 * nested sizes, painting with z-order and clipping, splitting against a page window, and the id
 * and ref merge helpers. The anonymous-namespace helpers build styled and placed layouts and
 * swatches, and render onto a white ARGB image at kScale pixels per millimetre, so every pixel
 * probe through at() is written in millimetres. Painting tests also save their image under
 * ZR_TEST_OUTPUT, or the temp folder, for a person to look at.
 */
#include "vpml_layout.h"
#include "vpml_test_swatch.h"

#include <QPainter>
#include <QtTest>

namespace {

// QStringRef only points at the QString, so the string must outlive the ref; every caller here
// passes a string that lives until its call returns.
QStringRef ref(const QString &text)
{
    return QStringRef(&text);
}

// Lets tests pass plain literals as key and value; each becomes a temporary QString that lives
// until setStyle returns.
void style(VPMLElement &element, const QString &key, const QString &value)
{
    element.setStyle(ref(key), ref(value));
}

using VpmlTest::Swatch;

// Placing the swatch keeps it out of a parent's auto-placed children, as
// arrangeSkipsPlacedChildrenAndAddsMargins checks, so arrangement leaves its rect alone.
Swatch *placedSwatch(const QRectF &rect, const QColor &color)
{
    auto *swatch = new Swatch(rect.size(), color);
    swatch->placeAt(rect.topLeft());
    return swatch;
}

// css is a list of key:value pairs split on semicolons, with empty pairs skipped; section(':', 1)
// keeps everything after the first colon as the value. For example "backgroundColor:red;zIndex:2"
// makes two style calls on the new layout.
VPMLLayout *placedLayout(const QRectF &rect, const QString &css = QString())
{
    auto *layout = new VPMLLayout;
    layout->placeAt(rect.topLeft());
    layout->setDeclaredSizeValue(rect.size());
    for (const QString &pair : css.split(';', Qt::SkipEmptyParts))
        style(*layout, pair.section(':', 0, 0), pair.section(':', 1));
    return layout;
}

// A 40 mm canvas is therefore 160 pixels wide.
const double kScale = 4; // device pixels per mm

QImage canvas(const QSizeF &mm)
{
    // Unpainted pixels stay white, which the tests compare against to show that nothing was drawn
    // there.
    QImage image((mm * kScale).toSize(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    return image;
}

QColor at(const QImage &image, double xMm, double yMm)
{
    // Coordinates are truncated, not rounded: at(image, 9.7, 20) reads pixel (38, 80), since 9.7 ×
    // 4 = 38.8.
    return image.pixelColor(int(xMm * kScale), int(yMm * kScale));
}

void saveForInspection(const QImage &image, const QString &name)
{
    // The environment variable overrides the temp folder, and mkpath creates the folder when
    // missing. A failed save is recorded through QVERIFY, which inside this helper only returns
    // from the helper, so the calling test still runs its checks.
    const QString folder = qEnvironmentVariable("ZR_TEST_OUTPUT", QDir::tempPath());
    QDir().mkpath(folder);
    QVERIFY(image.save(folder + "/vpml_layout_" + name + ".png"));
}

} // namespace

class TestVpmlLayout : public QObject
{
    Q_OBJECT

private slots:
    void styleKeys()
    {
        VPMLLayout layout;
        // Two values follow the CSS shorthand: the first is top and bottom, the second left and
        // right, giving QMarginsF(2, 1, 2, 1) in left, top, right, bottom order.
        style(layout, "margin", "1 2");
        QCOMPARE(layout.margins(), QMarginsF(2, 1, 2, 1));
        // The key names the left side, yet all four sides are set in top, right, bottom, left
        // order: "1 2 3 4" becomes QMarginsF(4, 1, 2, 3).
        style(layout, "marginLeft", "1 2 3 4");
        QCOMPARE(layout.margins(), QMarginsF(4, 1, 2, 3));
        // An empty value, a value of only spaces and a key with a leading space all leave the
        // margins as they were.
        style(layout, "margin", "");
        style(layout, "margin", "   ");
        style(layout, " margin", "9");
        QCOMPARE(layout.margins(), QMarginsF(4, 1, 2, 3));
        // Three values give top, left-and-right, bottom; the 2pt top becomes 2 ×
        // 0.35277777910232544 mm while unit-less values pass through as given.
        style(layout, "padding", "2pt 1 3");
        QCOMPARE(layout.paddings(), QMarginsF(1, 2 * 0.35277777910232544, 1, 3));

        // Overflow starts visible, and only the exact lower-case word restores it: "Visible" does
        // not.
        QVERIFY(layout.isOverflowVisible());
        style(layout, "overflow", "hidden");
        QVERIFY(!layout.isOverflowVisible());
        style(layout, "overflow", "Visible");
        QVERIFY(!layout.isOverflowVisible());
        style(layout, "overflow", "visible");
        QVERIFY(layout.isOverflowVisible());

        // With no backgroundColor set, the colour is an invalid QColor.
        QVERIFY(!layout.backgroundColor().isValid());
        style(layout, "backgroundColor", "#00ff00");
        QCOMPARE(layout.backgroundColor(), QColor(Qt::green));

        // zIndex takes a plain integer; "1e3" and a value beyond the int range both reset it to 0
        // rather than keeping the earlier 3.
        style(layout, "zIndex", "3");
        QCOMPARE(layout.zIndex(), 3);
        style(layout, "zIndex", "1e3");
        QCOMPARE(layout.zIndex(), 0);
        style(layout, "zIndex", "99999999999");
        QCOMPARE(layout.zIndex(), 0);

        // Splitable compares case-sensitively as well: "True" leaves it off, "true" turns it on.
        layout.setSplitable(ref(QStringLiteral("True")));
        QVERIFY(!layout.isSplitable());
        layout.setSplitable(ref(QStringLiteral("true")));
        QVERIFY(layout.isSplitable());
        // Orientation is stored as the int value of the Qt enum.
        layout.setOrientation(ref(QStringLiteral("vertical")));
        QCOMPARE(layout.orientation(), int(Qt::Vertical));
    }

    void borderKeys()
    {
        // Millimetres per point; unit-less border widths are read as points, while a value with mm
        // stays in millimetres.
        const double pt = 0.35277777910232544;
        VPMLLayout layout;
        // The reference stays bound to the layout's borders, so every later style call shows
        // through it without fetching again.
        const VPMLBorders &borders = layout.borders();
        // Until styled, each side has width 0 and is not visible.
        QCOMPARE(borders.top().width(), 0.0);
        QVERIFY(!borders.top().isVisible());

        // One value reaches all four sides: "1" is one point each.
        style(layout, "borderWidth", "1");
        for (const BorderSide *side : {&borders.left(), &borders.right(), &borders.top(), &borders.bottom()})
            QCOMPARE(side->width(), pt);

        // Only the ending counts: a key naming one side still sets all four.
        style(layout, "borderTopWidth", "1 2 3mm 4");
        // Four values go top, right, bottom, left, each with its own unit: 1, 2 and 4 are points,
        // while 3mm stays 3.0.
        QCOMPARE(borders.top().width(), pt);
        QCOMPARE(borders.right().width(), 2 * pt);
        QCOMPARE(borders.bottom().width(), 3.0);
        QCOMPARE(borders.left().width(), 4 * pt);

        // Two styles alternate: the first for top and bottom, the second for right and left.
        style(layout, "borderStyle", "dashed dotted");
        QCOMPARE(borders.top().style(), int(Qt::DashLine));
        QCOMPARE(borders.right().style(), int(Qt::DotLine));
        QCOMPARE(borders.bottom().style(), int(Qt::DashLine));
        QCOMPARE(borders.left().style(), int(Qt::DotLine));

        // A single colour reaches every side; the left one is checked here.
        style(layout, "borderColor", "red");
        QCOMPARE(borders.left().color(), QColor(Qt::red));

        // Neither a radius nor an empty width value changes the widths set above, so the top keeps
        // its one point.
        style(layout, "borderRadius", "5");
        style(layout, "borderWidth", "");
        QCOMPARE(borders.top().width(), pt);

        // pen() multiplies the side width by its argument: the bottom's 3 mm at 2 gives a 6.0 pen,
        // carrying the dashed style.
        const QPen pen = borders.bottom().pen(2);
        QCOMPARE(pen.widthF(), 6.0);
        QCOMPARE(pen.style(), Qt::DashLine);
    }

    void bordersDraw()
    {
        VPMLBorders borders;
        // Top and bottom get width 0, left and right 1 mm; no colour is set, and the checks below
        // find the sides black.
        style(borders, "borderWidth", "0 1mm");
        QImage image = canvas(QSizeF(40, 40));
        QPainter painter(&image);
        // The rect is in millimetres and kScale turns it into pixels. Each side's pen is centred
        // on the rect edge, so the left side covers 9.5 to 10.5 mm and the right one 29.5 to 30.5
        // mm.
        borders.draw(painter, QRectF(10, 10, 20, 20), kScale);
        painter.end();
        saveForInspection(image, "borders");

        QCOMPARE(at(image, 20, 10), QColor(Qt::white)); // top side has width 0
        QCOMPARE(at(image, 20, 30), QColor(Qt::white));
        QCOMPARE(at(image, 10.1, 20), QColor(Qt::black));
        QCOMPARE(at(image, 9.7, 20), QColor(Qt::black)); // half the pen lies outside
        QCOMPARE(at(image, 29.7, 20), QColor(Qt::black));
        // The inside of the rect is not filled.
        QCOMPARE(at(image, 20, 20), QColor(Qt::white));
    }

    void arrange_data()
    {
        // Each row gives the layout's orientation and declared size, the children's sizes, the
        // geometries expected after arrangeObjects, and an info message that must be logged, empty
        // for none.
        QTest::addColumn<QString>("orientation");
        QTest::addColumn<QSizeF>("declared");
        QTest::addColumn<QList<QSizeF>>("children");
        QTest::addColumn<QList<QRectF>>("expected");
        QTest::addColumn<QString>("message");

        // Two children 30 and 10 wide, 5 and 8 high, reused by the first three rows.
        const QList<QSizeF> wide = {QSizeF(30, 5), QSizeF(10, 8)};
        // With both sides declared, the width is shared in proportion: 100 × 30 / 40 = 75 and 100
        // × 10 / 40 = 25, and each child takes the full 20 mm height.
        QTest::newRow("shares the declared width")
            << "horizontal" << QSizeF(100, 20) << wide
            << QList<QRectF>{QRectF(0, 0, 75, 20), QRectF(75, 0, 25, 20)} << QString();
        // With nothing declared, the children keep their widths side by side and all take the
        // tallest height, 8.
        QTest::newRow("box from the content")
            << "horizontal" << QSizeF(0, 0) << wide
            << QList<QRectF>{QRectF(0, 0, 30, 8), QRectF(30, 0, 10, 8)} << QString();
        // A declared width alone is not shared out: the result equals the undeclared box.
        QTest::newRow("only the width declared")
            << "horizontal" << QSizeF(100, 0) << wide
            << QList<QRectF>{QRectF(0, 0, 30, 8), QRectF(30, 0, 10, 8)} << QString();
        // The same share-out along the height: 100 × 30 / 40 = 75 and 25, each child 20 wide.
        QTest::newRow("vertical")
            << "vertical" << QSizeF(20, 100) << QList<QSizeF>{QSizeF(5, 30), QSizeF(8, 10)}
            << QList<QRectF>{QRectF(0, 0, 20, 75), QRectF(0, 75, 20, 25)} << QString();
        // A lone child that declares no size fills the whole 50 × 40 box.
        QTest::newRow("single child takes the box")
            << "horizontal" << QSizeF(50, 40) << QList<QSizeF>{QSizeF(0, 0)}
            << QList<QRectF>{QRectF(0, 0, 50, 40)} << QString();
        // Declaring only its width is not enough to keep it; the lone child still fills the box.
        QTest::newRow("single child declaring one side")
            << "horizontal" << QSizeF(50, 40) << QList<QSizeF>{QSizeF(10, 0)}
            << QList<QRectF>{QRectF(0, 0, 50, 40)} << QString();
        // A lone child with both sides declared keeps its 10 × 10, in a declared box or not.
        QTest::newRow("single declared child keeps its size")
            << "horizontal" << QSizeF(50, 40) << QList<QSizeF>{QSizeF(10, 10)}
            << QList<QRectF>{QRectF(0, 0, 10, 10)} << QString();
        QTest::newRow("single child in an undeclared box")
            << "horizontal" << QSizeF(0, 0) << QList<QSizeF>{QSizeF(10, 10)}
            << QList<QRectF>{QRectF(0, 0, 10, 10)} << QString();
        // Widths of 0 and 0 leave nothing to divide by: the info message is logged and both
        // children keep a null QRectF.
        QTest::newRow("zero total width")
            << "horizontal" << QSizeF(100, 20) << QList<QSizeF>{QSizeF(0, 5), QSizeF(0, 8)}
            << QList<QRectF>{QRectF(), QRectF()} << "zero total width";
        // The vertical counterpart, failing on the zero total height.
        QTest::newRow("zero total height")
            << "vertical" << QSizeF(100, 20) << QList<QSizeF>{QSizeF(5, 0), QSizeF(8, 0)}
            << QList<QRectF>{QRectF(), QRectF()} << "zero total height";
    }

    void arrange()
    {
        QFETCH(QString, orientation);
        QFETCH(QSizeF, declared);
        QFETCH(QList<QSizeF>, children);
        QFETCH(QList<QRectF>, expected);
        QFETCH(QString, message);

        // A 1 × 1 mm image serves only as the paint device for measuring.
        QImage device = canvas(QSizeF(1, 1));
        VPMLLayout layout;
        layout.setOrientation(ref(orientation));
        layout.setDeclaredSizeValue(declared);
        QList<VPMLElement *> leaves;
        for (const QSizeF &size : children) {
            // Swatches made without placeAt are auto-placed, and the list checked below keeps the
            // order in which they were added.
            leaves << new Swatch(size);
            layout.addElement(leaves.last());
        }
        QCOMPARE(layout.autoPlacedChildren(), leaves);

        // ignoreMessage both expects the info message and keeps it out of the log; the test fails
        // if the message is never emitted.
        if (!message.isEmpty())
            QTest::ignoreMessage(QtInfoMsg, qPrintable(message));
        layout.arrangeObjects(&device);

        // geometry() returns each child's rect in the layout, in millimetres.
        for (int i = 0; i < leaves.size(); ++i)
            QCOMPARE(leaves[i]->geometry(&device), expected[i]);
        // Only a completed share-out empties the list.
        const bool sharedOut = leaves.size() > 1 && message.isEmpty();
        // Lone children and rows that log a message keep their entries; the "zero total width"
        // row, for example, still lists both swatches.
        QCOMPARE(layout.autoPlacedChildren().isEmpty(), sharedOut);
    }

    void arrangeSkipsPlacedChildrenAndAddsMargins()
    {
        QImage device = canvas(QSizeF(1, 1));
        VPMLLayout layout;
        layout.setDeclaredSizeValue(QSizeF(40, 10));
        // Placed, so arrangement skips it and it is not in the auto-placed list.
        auto *fixed = placedSwatch(QRectF(1, 1, 5, 5), Qt::red);
        auto *child = new VPMLLayout;
        child->setDeclaredSizeValue(QSizeF(10, 6));
        // Margin 2 on every side makes the child's margin box 10 + 2 + 2 = 14 wide.
        style(*child, "margin", "2");
        auto *leaf = new Swatch(QSizeF(6, 10));
        layout.addElement(fixed);
        layout.addLayout(child);
        layout.addElement(leaf);
        QCOMPARE(layout.autoPlacedChildren(), (QList<VPMLElement *>{child, leaf}));

        layout.arrangeObjects(&device);
        // The child's margin box (14 wide) and the leaf (6) share 40 mm.
        QCOMPARE(child->position(), QPointF(2, 2));
        QCOMPARE(child->measure(&device, QSizeF(-1, -1)), QSizeF(28, 10));
        // The leaf follows at x = 28 with its 12 mm share at the layout's full height.
        QCOMPARE(leaf->geometry(&device), QRectF(28, 0, 12, 10));
        // The placed swatch keeps its rect untouched.
        QCOMPARE(fixed->geometry(&device), QRectF(1, 1, 5, 5));
    }

    void measureFromContent()
    {
        QImage device = canvas(QSizeF(1, 1));
        VPMLLayout layout;
        layout.placeAt(QPointF(10, 5));
        style(layout, "padding", "1");
        style(layout, "margin", "2");
        // far reaches to (15, 16) in the layout; near lies inside that and adds nothing.
        auto *far = placedSwatch(QRectF(5, 6, 10, 10), Qt::red);
        auto *near = placedSwatch(QRectF(0, 0, 3, 3), Qt::red);
        layout.addElement(far);
        layout.addElement(near);

        // Content size is the farthest child edge plus both paddings: 15 + 1 + 1 = 17 wide and 16
        // + 1 + 1 = 18 high, at the layout's own position.
        QCOMPARE(layout.contentRect(&device, QSizeF(100, 50)), QRectF(10, 5, 17, 18));
        // The room offered to children leaves out the position and the paddings.
        QCOMPARE(far->lastOffered, QSizeF(88, 43));
        // measure() adds the margins around the content: 17 + 2 + 2 = 21 and 18 + 2 + 2 = 22.
        QCOMPARE(layout.measure(&device, QSizeF(-1, -1)), QSizeF(21, 22));

        VPMLLayout empty;
        style(empty, "padding", "1 2");
        empty.setDeclaredSizeValue(QSizeF(50, 0));
        // Without children, a declared width is kept as it is, while the undeclared height is just
        // the paddings: 1 + 1 = 2.
        QCOMPARE(empty.contentRect(&device, QSizeF(-1, -1)), QRectF(0, 0, 50, 2));
    }

    void arrangeTreeSettlesNestedSizes()
    {
        QImage device = canvas(QSizeF(1, 1));
        VPMLLayout root;
        root.setDeclaredSizeValue(QSizeF(60, 0));
        auto *inner = new VPMLLayout;
        inner->addElement(new Swatch(QSizeF(20, 7)));
        inner->addElement(new Swatch(QSizeF(10, 9)));
        root.addLayout(inner);
        root.arrangeTree(&device);
        // arrangeTree writes measured sizes back as declared sizes: inner becomes 20 + 10 = 30
        // wide and max(7, 9) = 9 high, is placed at the origin and stops being auto-placed. root,
        // with only its width declared, takes its height of 9 from inner.
        QCOMPARE(inner->declaredSize(), QSizeF(30, 9));
        QCOMPARE(inner->position(), QPointF(0, 0));
        QVERIFY(!inner->isAutoPlaced());
        QCOMPARE(root.declaredSize(), QSizeF(60, 9));
    }

    void paintOrder()
    {
        QImage image = canvas(QSizeF(80, 80));
        VPMLLayout root;
        root.placeAt(QPointF(0, 0));
        root.setDeclaredSizeValue(QSizeF(80, 80));
        // Root background, seen wherever no child paints.
        style(root, "backgroundColor", "#ffffe0");
        // Added first, yet leaves lie above every child layout.
        root.addElement(placedSwatch(QRectF(35, 35, 4, 4), Qt::magenta));
        // Red and blue overlap between 20 and 40 mm; the higher zIndex wins regardless of the
        // order of adding.
        root.addLayout(placedLayout(QRectF(10, 10, 30, 30), "backgroundColor:red;zIndex:2"));
        root.addLayout(placedLayout(QRectF(20, 20, 30, 30), "backgroundColor:blue;zIndex:1"));
        // Green and yellow have no zIndex and overlap from 55 to 70 mm across and 15 to 30 mm
        // down; the one added later wins.
        root.addLayout(placedLayout(QRectF(50, 10, 20, 20), "backgroundColor:#00ff00"));
        root.addLayout(placedLayout(QRectF(55, 15, 20, 20), "backgroundColor:yellow"));

        QPainter painter(&image);
        // The clip rect covers the whole 80 × 80 mm canvas, and the last point adds no
        // translation.
        root.paint(painter, QPointF(0, 0), QRectF(0, 0, 80, 80), kScale, QPointF(0, 0));
        painter.end();
        saveForInspection(image, "paint_order");

        QCOMPARE(at(image, 5, 5), QColor("#ffffe0"));
        QCOMPARE(at(image, 15, 15), QColor(Qt::red));
        QCOMPARE(at(image, 45, 45), QColor(Qt::blue));
        QCOMPARE(at(image, 30, 30), QColor(Qt::red));     // zIndex 2 over zIndex 1
        QCOMPARE(at(image, 52, 12), QColor(Qt::green));
        QCOMPARE(at(image, 60, 20), QColor(Qt::yellow));  // equal zIndex: document order
        QCOMPARE(at(image, 37, 37), QColor(Qt::magenta)); // leaf over both layouts
    }

    void overflowHiddenClipsLeavesOnly()
    {
        QImage image = canvas(QSizeF(80, 80));
        // The box spans 10 to 50 mm each way; hidden overflow clips its content to that square,
        // and its 2 mm border is centred on the edges.
        VPMLLayout *box = placedLayout(QRectF(10, 10, 40, 40), "overflow:hidden;borderWidth:2mm");
        // Its own leaf spans 40 to 60 mm in page terms, so half of it lies outside the box.
        box->addElement(placedSwatch(QRectF(30, 30, 20, 20), Qt::green));
        // The nested layout spans 45 to 65 mm across and 10 to 20 mm down, reaching past the box's
        // right edge.
        VPMLLayout *nested = placedLayout(QRectF(35, 0, 20, 10), "backgroundColor:blue");
        // Its leaf spans 47 to 62 mm across and 15 to 20 mm down.
        nested->addElement(placedSwatch(QRectF(2, 5, 15, 5), Qt::red));
        box->addLayout(nested);
        VPMLLayout root;
        root.placeAt(QPointF(0, 0));
        root.setDeclaredSizeValue(QSizeF(80, 80));
        root.addLayout(box);

        QPainter painter(&image);
        root.paint(painter, QPointF(0, 0), QRectF(0, 0, 80, 80), kScale, QPointF(0, 0));
        painter.end();
        saveForInspection(image, "overflow_hidden");

        QCOMPARE(at(image, 45, 45), QColor(Qt::green)); // own leaf, inside
        QCOMPARE(at(image, 55, 55), QColor(Qt::white)); // own leaf, clipped
        QCOMPARE(at(image, 60, 12), QColor(Qt::blue));  // nested background, not clipped
        QCOMPARE(at(image, 48, 17), QColor(Qt::red));   // nested leaf, inside
        QCOMPARE(at(image, 58, 17), QColor(Qt::blue));  // nested leaf, clipped by the outer box
        // The 2 mm border covers 49 to 51 mm on the edge at 50 and 9 to 11 mm on the edge at 10;
        // both probes lie outside the clip square.
        QCOMPARE(at(image, 50.7, 30), QColor(Qt::black)); // border, outer half unclipped
        QCOMPARE(at(image, 9.3, 30), QColor(Qt::black));
    }

    void paddingAndTranslation()
    {
        QImage image = canvas(QSizeF(40, 40));
        VPMLLayout *root = placedLayout(QRectF(0, 0, 30, 30), "padding:5");
        root->addElement(placedSwatch(QRectF(0, 0, 20, 20), Qt::green));
        QPainter painter(&image);
        // The last argument shifts the drawing 10 mm down; root has no parent, so the test deletes
        // it once painted.
        root->paint(painter, QPointF(0, 0), QRectF(0, 0, 40, 40), kScale, QPointF(0, 10));
        painter.end();
        delete root;
        saveForInspection(image, "padding");

        // The leaf starts at the content corner and loses the paddings from its size.
        QCOMPARE(at(image, 6, 16), QColor(Qt::green));
        QCOMPARE(at(image, 14, 24), QColor(Qt::green));
        // Above the shifted content, and past its 15 mm edge, nothing is drawn.
        QCOMPARE(at(image, 6, 6), QColor(Qt::white));
        QCOMPARE(at(image, 16, 16), QColor(Qt::white));
    }

    void splitSingle_data()
    {
        // Each row places a 50 mm wide layout at top with the given height, optionally holding one
        // leaf, and splits it against a 90 mm window that begins at windowTop, starting from
        // carryIn; status and carry are the expected results.
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("height");
        QTest::addColumn<bool>("hasLeaf");
        QTest::addColumn<double>("windowTop");
        QTest::addColumn<double>("carryIn");
        QTest::addColumn<int>("status");
        QTest::addColumn<double>("carry");

        const int current = VPMLLayout::CurrentPage, next = VPMLLayout::NextPage;
        // A bottom exactly on the window bottom, 50 + 40 = 90, still fits.
        QTest::newRow("bottom on the window bottom") << 50.0 << 40.0 << true << 0.0 << 0.0 << current << 0.0;
        // A top exactly on the window bottom belongs to the next page and leaves the carry
        // unchanged.
        QTest::newRow("top on the window bottom") << 90.0 << 10.0 << true << 0.0 << 0.0 << next << 0.0;
        // The window runs from 100 to 190, so 150 + 40 = 190 fits again.
        QTest::newRow("lower window") << 150.0 << 40.0 << true << 100.0 << 0.0 << current << 0.0;
        // Taller than the whole window and holding only a leaf, it stays on the current page
        // instead of being pushed on.
        QTest::newRow("tall leaf-only straddler") << 50.0 << 200.0 << true << 0.0 << 0.0 << current << 0.0;
        // Straddling 80 to 120, it moves on and sets the carry to 90 − 80 = 10.
        QTest::newRow("short straddler carries") << 80.0 << 40.0 << true << 0.0 << 0.0 << next << 10.0;
        // The carry only grows: an incoming 15 beats this layout's 10.
        QTest::newRow("larger carry stays") << 80.0 << 40.0 << true << 0.0 << 15.0 << next << 15.0;
        // Straddling with nothing in it gives NothingLeft and leaves the carry alone.
        QTest::newRow("empty straddler") << 80.0 << 40.0 << false << 0.0 << 0.0 << int(VPMLLayout::NothingLeft)
                                         << 0.0;
    }

    void splitSingle()
    {
        QFETCH(double, top);
        QFETCH(double, height);
        QFETCH(bool, hasLeaf);
        QFETCH(double, windowTop);
        QFETCH(double, carryIn);

        VPMLLayout target;
        VPMLLayout *layout = placedLayout(QRectF(0, top, 50, height));
        if (hasLeaf)
            layout->addElement(placedSwatch(QRectF(0, 0, 5, 5), Qt::red));
        double carry = carryIn;
        // carry is passed by reference and updated by split.
        const int status = layout->split(90, &target, windowTop, carry);
        QTEST(status, "status");
        QTEST(carry, "carry");
        // Only a CurrentPage result puts the layout into the target's layouts, and no result makes
        // it auto-placed there.
        QCOMPARE(target.layouts().contains(layout), status == VPMLLayout::CurrentPage);
        QVERIFY(target.autoPlacedChildren().isEmpty());
        // Layouts left out of the target are still the test's to free.
        if (status != VPMLLayout::CurrentPage)
            delete layout;
    }

    void splitMovesLeavesAndFittingChildren()
    {
        // outer covers 50 to 150 mm on the page and carries zIndex 3, which the part split off
        // must copy.
        VPMLLayout *outer = placedLayout(QRectF(0, 50, 80, 100), "zIndex:3");
        // One auto-placed and one placed leaf; both move to the part.
        auto *autoLeaf = new Swatch(QSizeF(5, 5));
        auto *fixedLeaf = placedSwatch(QRectF(0, 80, 5, 5), Qt::red);
        outer->addElement(autoLeaf);
        outer->addElement(fixedLeaf);
        // In outer's coordinates the window ends at 40.
        VPMLLayout *fits = placedLayout(QRectF(0, 0, 80, 20));
        fits->addElement(placedSwatch(QRectF(0, 0, 1, 1), Qt::red));
        // straddles covers 30 to 50 and stays; it sets the carry to 40 − 30 = 10.
        VPMLLayout *straddles = placedLayout(QRectF(0, 30, 80, 20));
        straddles->addElement(placedSwatch(QRectF(0, 0, 1, 1), Qt::red));
        // empty straddles too but holds nothing, and ends up in neither outer nor the part.
        VPMLLayout *empty = placedLayout(QRectF(0, 35, 80, 20));
        // later starts past 40 and stays.
        VPMLLayout *later = placedLayout(QRectF(0, 60, 80, 20));
        later->addElement(placedSwatch(QRectF(0, 0, 1, 1), Qt::red));
        // A nested box is cut too: its window ends at 30 in its own coordinates.
        VPMLLayout *nested = placedLayout(QRectF(0, 10, 80, 60));
        VPMLLayout *nestedFits = placedLayout(QRectF(0, 0, 80, 20));
        nestedFits->addElement(placedSwatch(QRectF(0, 0, 1, 1), Qt::red));
        VPMLLayout *nestedLater = placedLayout(QRectF(0, 40, 80, 20));
        nestedLater->addElement(placedSwatch(QRectF(0, 0, 1, 1), Qt::red));
        nested->addLayout(nestedFits);
        nested->addLayout(nestedLater);
        for (VPMLLayout *child : {fits, straddles, empty, later, nested})
            outer->addLayout(child);

        VPMLLayout page;
        double carry = 0;
        // Split means part of outer went to the page and the rest stayed.
        QCOMPARE(outer->split(90, &page, 0, carry), VPMLLayout::Split);
        QCOMPARE(carry, 10.0);
        QVERIFY(outer->elements().isEmpty());
        QCOMPARE(outer->layouts(), (QList<VPMLLayout *>{straddles, later, nested}));
        // outer keeps its position and declared size for the next window.
        QCOMPARE(outer->position(), QPointF(0, 50));
        QCOMPARE(outer->declaredSize(), QSizeF(80, 100));

        QCOMPARE(page.layouts().size(), 1);
        // The page receives a new layout that copies outer's position, size and zIndex, is not
        // auto-placed, and adds nothing to the page's auto-placed list.
        VPMLLayout *part = page.layouts().first();
        QVERIFY(part != outer);
        QCOMPARE(part->position(), QPointF(0, 50));
        QCOMPARE(part->declaredSize(), QSizeF(80, 100));
        QCOMPARE(part->zIndex(), 3);
        QVERIFY(!part->isAutoPlaced());
        QVERIFY(page.autoPlacedChildren().isEmpty());
        QCOMPARE(part->elements(), (QList<VPMLElement *>{autoLeaf, fixedLeaf}));
        // Auto-placement follows each leaf into the part.
        QCOMPARE(part->autoPlacedChildren(), (QList<VPMLElement *>{autoLeaf}));
        QCOMPARE(part->layouts().size(), 2);
        QCOMPARE(part->layouts().first(), fits);
        VPMLLayout *nestedPart = part->layouts().last();
        QCOMPARE(nestedPart->layouts(), (QList<VPMLLayout *>{nestedFits}));
        QCOMPARE(nested->layouts(), (QList<VPMLLayout *>{nestedLater}));

        // The rest is cut again against the next window, which starts at the carry.
        VPMLLayout nextPage;
        carry = 0;
        // The next window begins at 90 − 10 = 80 and runs to 170; outer's remaining content ends
        // at 150, so outer itself now goes to the page whole.
        QCOMPARE(outer->split(90, &nextPage, 80, carry), VPMLLayout::CurrentPage);
        QCOMPARE(nextPage.layouts(), (QList<VPMLLayout *>{outer}));
    }

    void splitWithEverythingFittingLeavesNothing()
    {
        VPMLLayout *outer = placedLayout(QRectF(0, 50, 80, 100));
        VPMLLayout *child = placedLayout(QRectF(0, 0, 80, 20));
        child->addElement(placedSwatch(QRectF(0, 0, 1, 1), Qt::red));
        outer->addLayout(child);
        VPMLLayout page;
        double carry = 0;
        // Everything with content fits, so the part takes child, outer keeps no layouts and the
        // result is NothingLeft; outer is not in the page, so the test deletes it.
        QCOMPARE(outer->split(90, &page, 0, carry), VPMLLayout::NothingLeft);
        QVERIFY(outer->layouts().isEmpty());
        QCOMPARE(page.layouts().size(), 1);
        QCOMPARE(page.layouts().first()->layouts(), (QList<VPMLLayout *>{child}));
        delete outer;
    }

    void mergeHelpers()
    {
        // The constructor argument is the layout's id; first and second share the id x.
        VPMLLayout root("root");
        auto *first = new VPMLLayout("x");
        auto *second = new VPMLLayout("x");
        first->addLayout(second);
        root.addLayout(first);
        auto *placeholder = new VPMLLayout;
        placeholder->setRef("r1");
        auto *hidden = new VPMLLayout;
        hidden->setRef("r2");
        placeholder->addLayout(hidden);
        root.addLayout(placeholder);
        auto *plain = new VPMLLayout;
        auto *deep = new VPMLLayout;
        deep->setRef("r3");
        plain->addLayout(deep);
        root.addLayout(plain);

        QHash<QString, VPMLLayout *> ids;
        // Layouts without an id are skipped, and of the two x layouts the hash keeps the nested
        // second one.
        root.collectIds(ids);
        QCOMPARE(ids.size(), 2);
        QCOMPARE(ids.value("root"), &root);
        QCOMPARE(ids.value("x"), second);

        QList<VPMLLayout *> refs;
        // A layout with a ref is collected without looking inside it, so r2 under placeholder is
        // missed, while plain, which has no ref, is searched and yields deep; the list keeps
        // document order.
        root.collectRefLayouts(refs);
        QCOMPARE(refs, (QList<VPMLLayout *>{placeholder, deep}));

        VPMLLayout source;
        source.setSplitable(ref(QStringLiteral("true")));
        auto *sourceLayout = new VPMLLayout;
        auto *sourceLeaf = new Swatch(QSizeF(1, 1));
        source.addLayout(sourceLayout);
        source.addElement(sourceLeaf);
        placeholder->setDeclaredSizeValue(QSizeF(30, 40));
        // absorb appends source's layouts after placeholder's own and takes its elements, leaving
        // source empty. Absorbed children do not join the auto-placed list, which still holds only
        // hidden. A splitable source clears the declared height from 40 to 0, and the ref is
        // cleared too.
        placeholder->absorb(&source);
        QCOMPARE(placeholder->layouts(), (QList<VPMLLayout *>{hidden, sourceLayout}));
        QCOMPARE(placeholder->elements(), (QList<VPMLElement *>{sourceLeaf}));
        QVERIFY(placeholder->autoPlacedChildren().size() == 1); // only hidden, from before
        QVERIFY(source.layouts().isEmpty() && source.elements().isEmpty());
        QVERIFY(source.autoPlacedChildren().isEmpty());
        QCOMPARE(placeholder->declaredSize(), QSizeF(30, 0));
        QVERIFY(placeholder->ref().isEmpty());

        VPMLLayout fixedSource;
        deep->setDeclaredSizeValue(QSizeF(30, 40));
        // A source that is not splitable leaves the declared 30 × 40 as it was.
        deep->absorb(&fixedSource);
        QCOMPARE(deep->declaredSize(), QSizeF(30, 40));
    }

    void unusableNumbersStayHarmless()
    {
        // Enormous lengths add up to infinity; nothing may fail or crash.
        QImage image = canvas(QSizeF(20, 20));
        VPMLLayout root;
        // Margins and paddings of 1e308 on both sides add past the double range to infinity, and
        // the horizontal padding is negative. The test passes when arrangement, painting and
        // saving all complete.
        style(root, "margin", "1e308");
        style(root, "padding", "1e308 -1e308");
        style(root, "backgroundColor", "red");
        style(root, "borderWidth", "1e308");
        // The swatch sizes reach the same range.
        root.addElement(new Swatch(QSizeF(1e308, 1e308), Qt::blue));
        root.addElement(new Swatch(QSizeF(1e308, 1), Qt::blue));
        root.arrangeTree(&image);
        QPainter painter(&image);
        root.paint(painter, QPointF(0, 0), QRectF(0, 0, 20, 20), kScale, QPointF(0, 0));
        painter.end();
        saveForInspection(image, "huge_values");
    }
};

QTEST_MAIN(TestVpmlLayout)
#include "tst_vpml_layout.moc"
