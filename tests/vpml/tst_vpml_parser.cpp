/*
 * Tests for VPMLParser that feed it XML markup and check the tree it returns, the fonts it
 * collects, the warnings it logs and the remote resources it records. Each test runs markup
 * through the read helper, which owns the returned root, then inspects direct children with the
 * elementsOf, layoutsOf and textsOf helpers. Resources build up on one parser across calls, so
 * tests that check them read the parser after every call. The image tests also call
 * readImageContent directly on a reader already placed on the image start tag.
 */
#include "log_capture.h"
#include "vpml_barcode.h"
#include "vpml_image.h"
#include "vpml_page.h"
#include "vpml_page_header_footer.h"
#include "vpml_parser.h"
#include "vpml_rect.h"
#include "vpml_table.h"
#include "vpml_table_cell.h"
#include "vpml_table_header.h"
#include "vpml_text.h"

#include <QPainter>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

namespace {

// Result of one parse: the root, owned here so each test frees it, and the font families that
// loadXml added to the set.
struct Read {
    std::unique_ptr<VPMLLayout> root;
    QSet<QString> fonts;
};

// The fallback bytes default to empty and are passed through unchanged; loadXml returns a raw
// pointer that the unique_ptr takes over, and a null return leaves root empty.
Read read(VPMLParser &parser, const QString &markup, QByteArray fallback = QByteArray())
{
    Read result;
    QXmlStreamReader reader(markup);
    result.root.reset(parser.loadXml(reader, result.fonts, fallback));
    return result;
}

template <typename T>
QList<T *> elementsOf(VPMLLayout *layout)
{
    QList<T *> found;
    for (VPMLElement *element : layout->elements()) {
        if (auto *typed = dynamic_cast<T *>(element))
            found << typed;
    }
    return found;
}

// Text values of the layout's direct text elements in document order, so a test can compare a
// whole list at once.
QStringList textsOf(VPMLLayout *layout)
{
    QStringList texts;
    for (VPMLText *text : elementsOf<VPMLText>(layout))
        texts << text->text();
    return texts;
}

template <typename T>
QList<T *> layoutsOf(VPMLLayout *layout)
{
    QList<T *> found;
    for (VPMLLayout *child : layout->layouts()) {
        if (auto *typed = dynamic_cast<T *>(child))
            found << typed;
    }
    return found;
}

// URLs of every resource the parser holds, in its order, as strings for easy comparison.
QStringList resourceUrls(const VPMLParser &parser)
{
    QStringList urls;
    for (RemoteResource *resource : parser.resources())
        urls << resource->url().toString();
    return urls;
}

// Builds depth opening tags followed by as many closing tags; nested(2) gives
// "<layout><layout></layout></layout>" and nested(0) gives an empty string.
QString nested(int depth)
{
    return QString("<layout>").repeated(depth) + QString("</layout>").repeated(depth);
}

} // namespace

class TestVpmlParser : public QObject
{
    Q_OBJECT

private slots:
    void rootLayoutAndAttributes()
    {
        VPMLParser parser;
        // The comment and XML declaration come before the root; top='2mm' is expected to read as
        // 2, and the padded " B " content is expected to come back as "B".
        Read r = read(parser, "<?xml version='1.0'?><!-- label --><layout id='body' ref='slot' left='1' top='2mm' "
                              "width='30' height='40' orientation='vertical' splitable='true' "
                              "style='backgroundColor:red'>"
                              "<text value='A' width='10' height='5' style='fontFamily:DejaVu Sans'/>"
                              "<text width='10' height='5' style='fontFamily:Odd:Name'> B </text>"
                              "<text value='' style='fontFamily:'/></layout>");
        QVERIFY(r.root);
        // A plain layout root leaves page() null.
        QVERIFY(!parser.page());
        QCOMPARE(r.root->id(), QStringLiteral("body"));
        QCOMPARE(r.root->ref(), QStringLiteral("slot"));
        QCOMPARE(r.root->position(), QPointF(1, 2));
        QCOMPARE(r.root->declaredSize(), QSizeF(30, 40));
        QCOMPARE(r.root->orientation(), int(Qt::Vertical));
        QVERIFY(r.root->isSplitable());
        QCOMPARE(r.root->backgroundColor(), QColor(Qt::red));
        // An empty value attribute still yields a text element, but its empty font family is not
        // added to fonts.
        QCOMPARE(textsOf(r.root.get()), (QStringList{"A", "B", ""}));
        // A value may hold ':'; only the first one splits.
        QCOMPARE(r.fonts, (QSet<QString>{"DejaVu Sans", "Odd:Name"}));
    }

    void pageElementsInOrder()
    {
        VPMLParser parser;
        Read r = read(parser, "<page width='100' height='150' margins='2' splitable='false'>"
                              "<header height='10'><pageIndex format='currentPageNumber/totalPageNumber' "
                              "width='20' height='5'/></header>"
                              "<rect left='1' top='1' width='5' height='5'/><line startX='0' startY='0' endX='9' endY='0'/>"
                              "<circle centerX='5' centerY='5' radius='2'/><roundrect left='1' top='1' width='4' "
                              "height='4' radius='1'/><richtext width='20' height='5'><![CDATA[<b>x</b>]]></richtext>"
                              "<barcode type='code128' width='30' height='10'>ZR123</barcode>"
                              "<footer height='8'/></page>");
        QVERIFY(r.root);
        // With a page root, page() points at the same object the caller now owns.
        QCOMPARE(parser.page(), r.root.get());
        QCOMPARE(parser.page()->pageSize(), QSizeF(100, 150));
        QVERIFY(parser.page()->header());
        QCOMPARE(parser.page()->header()->declaredSize().height(), 10.0);
        QVERIFY(parser.page()->footer());
        // Six body elements: rect, line, circle, roundrect, richtext and barcode; the header, its
        // page index and the footer are not counted among them.
        QCOMPARE(r.root->elements().size(), 6);
        QCOMPARE(elementsOf<VPMLBarcode>(r.root.get()).value(0)->value(), QStringLiteral("ZR123"));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("markup");
        QTest::addColumn<QString>("warning");
        // Each row pairs failing markup with a fragment of the expected warning; only page or
        // layout may be the root.
        QTest::newRow("text as root") << "<text value='x'/>" << "Top element is not page or layout: text";
        QTest::newRow("table as root") << "<table/>" << "Top element is not page or layout: table";
        QTest::newRow("mismatched tags") << "<page><layout></page>" << "Error occurs while parsing XML:";
        QTest::newRow("content after the root") << "<layout/><layout/>" << "Error occurs while parsing XML:";
        QTest::newRow("premature end") << "<page width='10' height='10'><layout>" << "Error occurs while parsing XML:";
        // Fifty thousand levels must be refused with the depth warning rather than read all the
        // way down.
        QTest::newRow("deep nesting") << nested(50000) << "nested deeper than 256 levels";
        // Nesting inside an image drawing is held to the same depth limit; here the layout tags
        // become g tags, 300 levels deep.
        QTest::newRow("deep drawing") << "<page><image>" + nested(300).replace("layout", "g") + "</image></page>"
                                      << "nested deeper than 256 levels";
    }

    void failures()
    {
        QFETCH(QString, markup);
        QFETCH(QString, warning);
        LogCapture log;
        VPMLParser parser;
        Read r = read(parser, markup);
        // Every failure must leave no root, no page and no resources behind, so a broken parse
        // cannot leak partial state.
        QVERIFY(!r.root);
        QVERIFY(!parser.page());
        QVERIFY(parser.resources().isEmpty());
        // On failure the message lists every captured log line to show what was logged.
        QVERIFY2(log.contains(warning), qPrintable(log.lines().join('\n')));
    }

    void nestingUpToTheLimitIsRead()
    {
        VPMLParser parser;
        // Exactly MaximumDepth levels must still be read, which marks the limit as inclusive.
        Read r = read(parser, nested(VPMLParser::MaximumDepth));
        QVERIFY(r.root);
        QCOMPARE(r.root->layouts().size(), 1);
    }

    void unknownElementEndsCharacterContent()
    {
        VPMLParser parser;
        Read r = read(parser, "<layout><text>before<b>bold</b>after</text><text></text>"
                              "<text value='kept'>ignored</text></layout>");
        QVERIFY(r.root);
        // Content after an unknown child's end tag is lost ("after"), an empty text gives "", and
        // a value attribute wins over content.
        QCOMPARE(textsOf(r.root.get()), (QStringList{"beforebold", "", "kept"}));
    }

    void styleQuirks_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<double>("rotation");
        QTest::addColumn<double>("alpha");
        // Each row gives a style string and the rotation and alpha expected; the defaults shown
        // are rotation 0 and alpha 1.
        QTest::newRow("later value wins") << "rotation:10;rotation:20" << 20.0 << 1.0;
        // The blank before the second "alpha" keeps it from matching, so 0.5 stands.
        QTest::newRow("blank after semicolon") << "alpha:0.5; alpha:0.1" << 0.0 << 0.5;
        QTest::newRow("blank after colon") << "alpha: 0.25" << 0.0 << 0.25;
        QTest::newRow("empty pieces") << ";;rotation:30;;" << 30.0 << 1.0;
        // A trailing bare key with no colon brings rotation back to 0, not 30.
        QTest::newRow("piece without colon") << "rotation:30;rotation" << 0.0 << 1.0;
        // A piece that starts with a colon is ignored, so the earlier 30 stays.
        QTest::newRow("piece starting with colon") << "rotation:30;:rotation:40" << 30.0 << 1.0;
        QTest::newRow("keys are case-sensitive") << "Rotation:30;ALPHA:0.5" << 0.0 << 1.0;
        // A rotation of exactly 180 is expected to read back as 180.1.
        QTest::newRow("half turn nudged") << "rotation:180" << 180.1 << 1.0;
    }

    void styleQuirks()
    {
        QFETCH(QString, style);
        QFETCH(double, rotation);
        QFETCH(double, alpha);
        VPMLParser parser;
        Read r = read(parser, "<layout><image width='10' height='10' style='" + style + "'/></layout>");
        QVERIFY(r.root);
        const VPMLImage *image = elementsOf<VPMLImage>(r.root.get()).value(0);
        QVERIFY(image);
        QCOMPARE(image->rotation(), rotation);
        QCOMPARE(image->alpha(), alpha);
    }

    void rowsCountOnlyAfterACell_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QList<int>>("cellRows");
        // The expected row indices are listed for each cell in order.
        QTest::newRow("one row per tr") << "<tr><td/><td/></tr><tr><td/></tr>" << QList<int>{0, 0, 1};
        // An empty tr that comes after a cell still advances the row, so the cells land on rows 0
        // and 2.
        QTest::newRow("empty row after a cell counts") << "<tr><td/></tr><tr></tr><tr><td/></tr>" << QList<int>{0, 2};
        // A tr seen before any cell does not advance the row, so the first cell is on row 0, not
        // 1.
        QTest::newRow("tr before any cell") << "<tr></tr><tr><td/></tr><tr><td/></tr>" << QList<int>{0, 1};
        // Cells without a tr all stay on row 0.
        QTest::newRow("cells without tr") << "<td/><td/>" << QList<int>{0, 0};
    }

    void rowsCountOnlyAfterACell()
    {
        QFETCH(QString, rows);
        QFETCH(QList<int>, cellRows);
        VPMLParser parser;
        Read r = read(parser, "<layout><table width='40'>" + rows + "</table></layout>");
        QVERIFY(r.root);
        VPMLTable *table = layoutsOf<VPMLTable>(r.root.get()).value(0);
        QVERIFY(table);
        QList<int> found;
        for (VPMLTableCell *cell : layoutsOf<VPMLTableCell>(table))
            found << cell->row();
        QCOMPARE(found, cellRows);
    }

    void laterPageStartsOver()
    {
        LogCapture log;
        VPMLParser parser;
        // A page nested inside the body discards what came before it ("old"); the result takes the
        // later page's size and the text that follows it.
        Read r = read(parser, "<page width='50' height='30'><text value='old'/><layout>"
                              "<page width='60' height='40'><text value='new'/></page>"
                              "<text value='after'/></layout><text value='last'/></page>");
        QVERIFY(r.root);
        QCOMPARE(parser.page(), r.root.get());
        QCOMPARE(parser.page()->pageSize(), QSizeF(60, 40));
        QCOMPARE(textsOf(r.root.get()), (QStringList{"new", "after", "last"}));
        // The layout that held the inner page does not remain as a child layout.
        QVERIFY(r.root->layouts().isEmpty());
    }

    void headerWithoutPageIsDropped()
    {
        VPMLParser parser;
        Read r = read(parser, "<layout><header height='5'><text value='gone'/></header><text value='kept'/></layout>");
        QVERIFY(r.root);
        // A header with no page is dropped along with its text, and no child layout is left.
        QCOMPARE(textsOf(r.root.get()), QStringList{"kept"});
        QVERIFY(r.root->layouts().isEmpty());

        LogCapture log;
        // A footer as root returns null yet logs neither the root warning nor a parse error,
        // unlike the failures rows.
        Read band = read(parser, "<footer height='5'><text value='gone'/></footer>");
        QVERIFY(!band.root);
        QVERIFY(!log.contains("Top element"));
        QVERIFY(!log.contains("Error occurs"));
    }

    void laterHeaderReplacesEarlier()
    {
        VPMLParser parser;
        // Three headers, the third nested in the second; the innermost, declared last, is the one
        // kept.
        Read r = read(parser, "<page width='50' height='30'><header height='5'><text value='first'/></header>"
                              "<header height='6'><text value='second'/><header height='7'/>"
                              "<text value='inner'/></header><text value='body'/></page>");
        QVERIFY(r.root);
        QCOMPARE(parser.page()->header()->declaredSize().height(), 7.0);
        // Texts inside any header stay out of the page body.
        QCOMPARE(textsOf(r.root.get()), QStringList{"body"});
    }

    void nestedTableRestoresOuterTable()
    {
        VPMLParser parser;
        Read r = read(parser, "<layout><table width='60'><th width='20'/><th width='40'/>"
                              "<tr><td><table width='20'><tr><td/></tr><tr><td/></tr></table></td><td/></tr>"
                              "<tr><td/><td/></tr></table><text value='after'/></layout>");
        QVERIFY(r.root);
        VPMLTable *outer = layoutsOf<VPMLTable>(r.root.get()).value(0);
        QVERIFY(outer);
        QCOMPARE(layoutsOf<VPMLTableHeader>(outer).size(), 2);
        QList<QPair<int, int>> anchors;
        for (VPMLTableCell *cell : layoutsOf<VPMLTableCell>(outer))
            anchors << qMakePair(cell->row(), cell->column());
        // The inner table's rows must not move the outer counters: outer cells are still anchored
        // (0,0), (0,1), (1,0), (1,1).
        QCOMPARE(anchors, (QList<QPair<int, int>>{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
        QCOMPARE(outer->rowCount(), 2);
        QCOMPARE(outer->columnCount(), 2);

        // cellAt(0, 0) gives the cell that holds the nested table, whose own rows start again at
        // 0.
        VPMLTable *inner = layoutsOf<VPMLTable>(outer->cellAt(0, 0)).value(0);
        QVERIFY(inner);
        QList<int> innerRows;
        for (VPMLTableCell *cell : layoutsOf<VPMLTableCell>(inner))
            innerRows << cell->row();
        QCOMPARE(innerRows, (QList<int>{0, 1}));
        QCOMPARE(textsOf(r.root.get()), QStringList{"after"});
    }

    void tablePartOutsideATableIsSkipped()
    {
        LogCapture log;
        VPMLParser parser;
        // th and td inside a plain layout are skipped with a warning, but the children of th still
        // land in the enclosing layout.
        Read r = read(parser, "<page width='50' height='30'><layout id='a'><th width='10'><text value='in th'/></th>"
                              "<td/><text value='in a'/></layout><text value='in page'/></page>");
        QVERIFY(r.root);
        VPMLLayout *a = r.root->layouts().value(0);
        QVERIFY(a);
        QCOMPARE(a->id(), QStringLiteral("a"));
        // "in th" joins layout a's own text instead of forming a cell.
        QCOMPARE(textsOf(a), (QStringList{"in th", "in a"}));
        QVERIFY(a->layouts().isEmpty());
        QCOMPARE(textsOf(r.root.get()), QStringList{"in page"});
        QVERIFY(log.contains("Table cell outside a table skipped: th"));
        QVERIFY(log.contains("Table cell outside a table skipped: td"));
    }

    void imageContent_data()
    {
        QTest::addColumn<QString>("markup");
        QTest::addColumn<QString>("captured");
        // Inline SVG is written back with double quotes and without the whitespace between
        // elements.
        QTest::newRow("inline SVG") << "<image> <svg viewBox='0 0 2 1'>\n <rect width='1' height='1'/> </svg> </image>"
                                    << "<svg viewBox=\"0 0 2 1\"><rect width=\"1\" height=\"1\"/></svg>";
        QTest::newRow("CDATA before the drawing") << "<image><![CDATA[https://cdn.test/a.png]]></image>"
                                                  << "https://cdn.test/a.png";
        // CDATA after plain text replaces that text rather than being added to it.
        QTest::newRow("later CDATA replaces") << "<image>x<![CDATA[data:,1]]></image>" << "data:,1";
        // CDATA inside the drawing is kept as CDATA in the written markup.
        QTest::newRow("CDATA inside the drawing") << "<image><svg><style><![CDATA[rect{fill:red}]]></style></svg></image>"
                                                  << "<svg><style><![CDATA[rect{fill:red}]]></style></svg>";
        QTest::newRow("text") << "<image>https://cdn.test/b.png</image>" << "https://cdn.test/b.png";
        QTest::newRow("empty") << "<image/>" << "";
    }

    void imageContent()
    {
        QFETCH(QString, markup);
        QFETCH(QString, captured);
        QXmlStreamReader reader(markup);
        // readImageContent expects the reader on the image start tag and must leave it on the
        // matching end tag without error.
        QVERIFY(reader.readNextStartElement());
        VPMLParser parser;
        QCOMPARE(parser.readImageContent(reader, "image"), captured);
        QVERIFY(reader.isEndElement());
        QVERIFY(!reader.hasError());
    }

    void imageContentSetsTheSource()
    {
        VPMLParser parser;
        // Content text takes the place of the src attribute, so src.png is never listed.
        Read r = read(parser, "<layout><image src='https://cdn.test/src.png'>https://cdn.test/content.png</image>"
                              "<image width='4' height='2'><svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 2 1'>"
                              "<rect width='2' height='1'/></svg></image><image src='https://cdn.test/kept.png'/></layout>");
        QVERIFY(r.root);
        const QList<VPMLImage *> images = elementsOf<VPMLImage>(r.root.get());
        QCOMPARE(images.size(), 3);
        // The second image keeps its inline SVG and no URL.
        QVERIFY(images[1]->hasSvg());
        QVERIFY(!images[1]->url().isValid());
        // Inline drawings are not downloaded.
        QCOMPARE(resourceUrls(parser), (QStringList{"https://cdn.test/content.png", "https://cdn.test/kept.png"}));
    }

    void imageInsideDrawingEndsCaptureEarly()
    {
        VPMLParser parser;
        // A nested image inside the drawing cuts the capture short; what follows is read as
        // ordinary markup, so the rect becomes a VPML rect.
        Read r = read(parser, "<layout><image width='4' height='4'><svg viewBox='0 0 4 4'><g><image href='x'/></g>"
                              "<rect left='1' top='1' width='2' height='2'/><ellipse/></svg></image>"
                              "<text value='after'/></layout>");
        QVERIFY(r.root);
        QCOMPARE(elementsOf<VPMLImage>(r.root.get()).size(), 1);
        // After the cut the outer image carries no SVG.
        QVERIFY(!elementsOf<VPMLImage>(r.root.get())[0]->hasSvg());
        QCOMPARE(elementsOf<VPMLRect>(r.root.get()).size(), 1);
        QCOMPARE(textsOf(r.root.get()), QStringList{"after"});
    }

    void onlyImagesOfTheReturnedTreeAreResources()
    {
        VPMLParser parser;
        // The first header is replaced by the second, so its image must not be listed; the file
        // URL and the image without a source add nothing.
        Read first = read(parser, "<page width='50' height='50'>"
                                  "<header height='5'><image src='https://cdn.test/dropped-header.png'/></header>"
                                  "<image src='https://cdn.test/body-1.png'/>"
                                  "<header height='5'><image src='https://cdn.test/header.png'/></header>"
                                  "<footer height='5'><image src='https://cdn.test/footer.png'/></footer>"
                                  "<layout><image src='https://cdn.test/body-2.png'/></layout>"
                                  "<image src='file:///etc/hostname'/><image/></page>");
        QVERIFY(first.root);
        // The old-page image is discarded when the page starts over, the page-less header is
        // dropped, and the first footer is replaced by the second.
        Read second = read(parser, "<layout><image src='https://cdn.test/old-page.png'/><header height='5'>"
                                   "<image src='https://cdn.test/no-page.png'/></header>"
                                   "<page width='50' height='50'><image src='https://cdn.test/page-2.png'/>"
                                   "<footer height='5'><image src='https://cdn.test/f1.png'/></footer>"
                                   "<footer height='5'><image src='https://cdn.test/f2.png'/></footer></page></layout>");
        QVERIFY(second.root);
        // A broken parse adds no resources to those already held.
        Read broken = read(parser, "<layout><image src='https://cdn.test/broken.png'/>");
        QVERIFY(!broken.root);

        // Reading order, over all calls; every resource is alive to be asked.
        QCOMPARE(resourceUrls(parser),
                 (QStringList{"https://cdn.test/body-1.png", "https://cdn.test/header.png", "https://cdn.test/footer.png",
                              "https://cdn.test/body-2.png", "https://cdn.test/page-2.png", "https://cdn.test/f2.png"}));
        // None of these images set allowFailure, so none are optional.
        for (RemoteResource *resource : parser.resources())
            QVERIFY(!resource->optional);
    }

    void allowedFailureGetsTheFallback()
    {
        VPMLParser parser;
        const QByteArray fallback = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 1 1'><rect width='1' height='1'/></svg>";
        // allowFailure matches only the lowercase "true"; "True" leaves the resource required.
        Read r = read(parser, "<layout><image src='https://cdn.test/a.png' allowFailure='true'/>"
                              "<image src='https://cdn.test/b.png' allowFailure='True'/>"
                              "<image imageType='2' imageCode='not-listed' width='5' height='5'/></layout>",
                      fallback);
        QVERIFY(r.root);
        const QList<RemoteResource *> resources = parser.resources();
        QCOMPARE(resources.size(), 2);
        QVERIFY(resources[0]->optional);
        QVERIFY(!resources[1]->optional);
        // An unknown code: no address, nothing to fetch, the fallback shows.
        VPMLImage *dynamic = elementsOf<VPMLImage>(r.root.get()).value(2);
        // The unlisted code produces no resource, yet the image is marked optional, which lets it
        // draw the fallback.
        QVERIFY(dynamic->optional);
        QImage canvas(20, 20, QImage::Format_ARGB32);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        dynamic->draw(painter, QRectF(0, 0, 5, 5), 4);
        painter.end();
        // The fallback rect gives no fill colour, so it renders black at the centre pixel checked
        // here.
        QCOMPARE(canvas.pixelColor(10, 10), QColor(Qt::black));
    }
};

// Provides main for the test run; the moc include supplies the meta-object code that the private
// slots require.
QTEST_MAIN(TestVpmlParser)
#include "tst_vpml_parser.moc"
