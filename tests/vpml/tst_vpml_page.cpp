/*
 * Tests VPMLPage: turning width, height, margin and splitable strings into a page layout, sizing
 * pages from their content, and splitting a flowing page into printed pages that share the header
 * and footer, number themselves through a page index and carry tables across page breaks. layout()
 * returns the pages to print, either the page itself or new pages that take over its child
 * layouts. Printed pages are painted at kScale pixels per millimetre and probed by millimetre
 * position, some from several threads at once, where shared headers and footers must still come
 * out as when painted alone. The last test fills ref placeholders from another layout tree.
 */
#include "vpml_page.h"
#include "vpml_page_header_footer.h"
#include "vpml_page_index.h"
#include "vpml_table.h"
#include "vpml_table_cell.h"
#include "vpml_table_header.h"
#include "vpml_test_canvas.h"
#include "vpml_test_swatch.h"

#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>
#include <atomic>
#include <chrono>
#include <thread>

using namespace VpmlTest;

namespace {

// All four settings are strings as they would come from markup; an empty width or height leaves
// that side to the content, as contentSizedPage shows.
VPMLPage *newPage(const QString &width, const QString &height, const QString &margins = QString(),
                  const QString &splitable = QString())
{
    auto *page = new VPMLPage;
    page->setPageLayout(ref(width), ref(height), ref(margins), ref(splitable));
    return page;
}

// A layout at rect whose lone swatch declares the same size, so arrangement keeps it and the whole
// rect paints in one colour.
VPMLLayout *block(const QRectF &rect, const QColor &color)
{
    auto *layout = new VPMLLayout;
    layout->placeAt(rect.topLeft());
    layout->setDeclaredSizeValue(rect.size());
    layout->addElement(new Swatch(rect.size(), color));
    return layout;
}

// Bands are shared pointers because every printed page split from one page refers to the same
// band.
std::shared_ptr<VPMLPageHeaderFooter> band(const QSizeF &size, const QColor &color)
{
    auto band = std::make_shared<VPMLPageHeaderFooter>();
    band->setDeclaredSizeValue(size);
    band->addElement(new Swatch(size, color));
    return band;
}

// Six distinct colours, so each block of a split can be recognised by its pixels.
const QColor kBlockColors[] = {Qt::red, Qt::darkRed, Qt::cyan, Qt::darkCyan, Qt::magenta, Qt::darkMagenta};

// An 80 x 100 mm flowing page with a 5 mm header and a 5 mm footer (a 90 mm
// body) over six 40 mm blocks, one under another; the footer numbers the page.
struct SixBlocks {
    // The footer holds a 20 mm green mark at the left and a 60 mm page index after it;
    // addPageIndex registers the index with the footer, whose text then reads "2 of 3" while page
    // 2 of 3 is drawn.
    SixBlocks()
        : page(newPage("80", "100", "", "true"))
    {
        page->setHeader(band(QSizeF(80, 5), Qt::blue));
        auto footer = std::make_shared<VPMLPageHeaderFooter>();
        footer->setDeclaredSizeValue(QSizeF(80, 5));
        auto *mark = new Swatch(QSizeF(20, 5), Qt::green);
        mark->placeAt(QPointF(0, 0));
        footer->addElement(mark);
        pageIndex = new VPMLPageIndex;
        pageIndex->setFormat("currentPageNumber of totalPageNumber");
        pageIndex->placeAt(QPointF(20, 0));
        pageIndex->setDeclaredSizeValue(QSizeF(60, 5));
        footer->addElement(pageIndex);
        footer->addPageIndex(pageIndex);
        page->setFooter(footer);
        for (int i = 0; i < 6; ++i) {
            // Block i covers 40 i to 40 i + 40 mm, so the six stack to 240 mm.
            blocks << block(QRectF(0, 40 * i, 80, 40), kBlockColors[i]);
            page->addLayout(blocks.last());
        }
    }

    // The scoped pointer frees the page; blocks and pageIndex are plain pointers kept to compare
    // identities and to read the index text.
    QScopedPointer<VPMLPage> page;
    QList<VPMLLayout *> blocks;
    VPMLPageIndex *pageIndex = nullptr;
};

// The canvas matches the printed area, paintSize(), in millimetres.
QImage drawPage(VPMLPage *page)
{
    QImage image = canvas(page->paintSize());
    QPainter painter(&image);
    page->draw(painter, kScale);
    return image;
}

// Header content that notes how many threads paint it at once.
class ExclusiveSwatch : public Swatch
{
public:
    ExclusiveSwatch(const QSizeF &size, const QColor &color, std::atomic<int> &inside, std::atomic<int> &most)
        : Swatch(size, color)
        , m_inside(inside)
        , m_most(most)
    {
    }

    // Counts the threads inside draw and raises m_most to the highest count seen;
    // compare_exchange_weak reloads most on failure, so the loop ends once most is at least now or
    // the swap succeeds. The 2 ms pause keeps each call inside long enough for an overlap to be
    // caught.
    void draw(QPainter &painter, const QRectF &rect, double scale) override
    {
        const int now = ++m_inside;
        int most = m_most;
        while (now > most && !m_most.compare_exchange_weak(most, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Swatch::draw(painter, rect, scale);
        --m_inside;
    }

private:
    std::atomic<int> &m_inside;
    std::atomic<int> &m_most;
};

// A table of two 20 mm columns under an 8 mm header of blue, with rows of
// 10 mm whose first cell shows the row's colour.
VPMLTable *stripedTable(int rows, const QString &css = QString(), VPMLElement *headerContent = nullptr)
{
    // headerContent, when given, replaces the first column's header swatch; finish() runs only
    // after every header and cell is added.
    auto *table = new VPMLTable;
    applyStyle(*table, css);
    for (int c = 0; c < 2; ++c) {
        auto *header = new VPMLTableHeader;
        header->setDeclaredSize(ref("20"), ref("8"));
        header->addElement(c == 0 && headerContent ? headerContent : new Swatch(QSizeF(20, 8), Qt::blue));
        table->addHeader(header);
    }
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < 2; ++c) {
            auto *cell = new VPMLTableCell;
            cell->setDeclaredSize(ref(""), ref("10"));
            cell->addElement(new Swatch(QSizeF(5, 5), r % 2 ? Qt::yellow : Qt::magenta));
            table->addCell(r, cell);
        }
    }
    table->finish();
    return table;
}

} // namespace

class TestVpmlPage : public QObject
{
    Q_OBJECT

private slots:
    void setUp_data()
    {
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("height");
        QTest::addColumn<QString>("margins");
        QTest::addColumn<QString>("splitable");
        QTest::addColumn<QSizeF>("paper");
        QTest::addColumn<QRectF>("paint"); // in the paper
        QTest::addColumn<QSizeF>("declared");
        QTest::addColumn<int>("orientation");
        // Margin "5" applies on all sides: 76 − 10 = 66 by 130 − 10 = 120 inside the paper,
        // starting at (5, 5).
        QTest::newRow("label with margins") << "76" << "130" << "5" << "" << QSizeF(76, 130) << QRectF(5, 5, 66, 120)
                                           << QSizeF(66, 120) << 0;
        // Four margins go top, right, bottom, left: the paint rect starts at (4, 1) and is 76 − 2
        // − 4 = 70 by 130 − 1 − 3 = 126.
        QTest::newRow("four margins") << "76" << "130" << "1 2 3 4" << "false" << QSizeF(76, 130) << QRectF(4, 1, 70, 126)
                                      << QSizeF(70, 126) << 0;
        // Width greater than height gives orientation 1, and the mm suffix is accepted; equal
        // sides, as in the square row, count as 0.
        QTest::newRow("landscape") << "100mm" << "60" << "" << "" << QSizeF(100, 60) << QRectF(0, 0, 100, 60)
                                   << QSizeF(100, 60) << 1;
        QTest::newRow("square") << "50" << "50" << "" << "" << QSizeF(50, 50) << QRectF(0, 0, 50, 50) << QSizeF(50, 50) << 0;
        // A splitable page declares height 0, leaving the height to its content; "True" in
        // capitals does not count as splitable.
        QTest::newRow("splitable") << "76" << "130" << "5" << "true" << QSizeF(76, 130) << QRectF(5, 5, 66, 120) << QSizeF(66, 0)
                                   << 0;
        QTest::newRow("splitable in capitals") << "76" << "130" << "5" << "True" << QSizeF(76, 130) << QRectF(5, 5, 66, 120)
                                               << QSizeF(66, 120) << 0;
    }

    void setUp()
    {
        QFETCH(QString, width);
        QFETCH(QString, height);
        QFETCH(QString, margins);
        QFETCH(QString, splitable);
        QFETCH(QSizeF, paper);
        QFETCH(QRectF, paint);
        QFETCH(QSizeF, declared);
        QFETCH(int, orientation);
        QScopedPointer<VPMLPage> page(newPage(width, height, margins, splitable));
        QCOMPARE(page->pageSize(), paper);
        QCOMPARE(page->pageLayout().paintRect(), paint);
        QCOMPARE(page->paintSize(), paint.size());
        QCOMPARE(page->declaredSize(), declared);
        QCOMPARE(page->orientation(), orientation);
        QCOMPARE(page->pageLayout().units(), QPageLayout::Millimeter);
        QCOMPARE(page->position(), QPointF(0, 0));
        // A new page sits at the origin and is not auto-placed.
        QVERIFY(!page->isAutoPlaced());

        // Splitable pages lay out differently; the later tests cover them.
        if (page->isSplitable())
            return;
        QImage device = canvas(QSizeF(1, 1));
        // A page that cannot split returns itself as its only printed page, numbered 1 of 1, with
        // its paper unchanged.
        QCOMPARE(page->layout(&device), QVector<VPMLPage *>{page.data()});
        QCOMPARE(page->pageSize(), paper);
        QCOMPARE(page->pageNumber(), 1);
        QCOMPARE(page->pageCount(), 1);
    }

    void contentSizedPage_data()
    {
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("height");
        QTest::addColumn<QString>("margins");
        QTest::addColumn<QSizeF>("declared");
        QTest::addColumn<QSizeF>("paper");
        QTest::addColumn<QSizeF>("paint");
        QTest::addColumn<int>("orientation");
        // Empty sizes take the 60 × 40 block's size, and width above height makes the page
        // landscape (1). With margins "5 4", top-bottom then left-right, the paper grows to 60 + 8
        // = 68 by 40 + 10 = 50 while the painted area stays 60 × 40. A given width of 80 declares
        // 80 − 8 = 72 and stays the paper width.
        QTest::newRow("no margins") << "" << "" << "" << QSizeF(0, 0) << QSizeF(60, 40) << QSizeF(60, 40) << 1;
        // Qt drops the margins of paper without a size; they come back with it.
        QTest::newRow("margins") << "" << "" << "5 4" << QSizeF(0, 0) << QSizeF(68, 50) << QSizeF(60, 40) << 1;
        // A length that is given stays the paper's, margins included.
        QTest::newRow("width only") << "80" << "" << "5 4" << QSizeF(72, 0) << QSizeF(80, 50) << QSizeF(72, 40) << 1;
        // The given 70 declares 70 − 10 = 60 of height; the paper is 68 × 70, higher than wide, so
        // portrait.
        QTest::newRow("height only") << "" << "70" << "5 4" << QSizeF(0, 60) << QSizeF(68, 70) << QSizeF(60, 60) << 0;
        // A height of 0 acts like none: with margin 5 the paper becomes 80 by 40 + 10 = 50.
        QTest::newRow("zero height") << "80" << "0" << "5" << QSizeF(70, 0) << QSizeF(80, 50) << QSizeF(70, 40) << 1;
    }

    void contentSizedPage()
    {
        QFETCH(QString, width);
        QFETCH(QString, height);
        QFETCH(QString, margins);
        QFETCH(QSizeF, declared);
        QFETCH(QSizeF, paper);
        QFETCH(QSizeF, paint);
        QImage device = canvas(QSizeF(1, 1));
        QScopedPointer<VPMLPage> page(newPage(width, height, margins));
        QCOMPARE(page->declaredSize(), declared);
        page->addLayout(block(QRectF(0, 0, 60, 40), Qt::red));
        QCOMPARE(page->layout(&device), QVector<VPMLPage *>{page.data()});
        QCOMPARE(page->pageSize(), paper);
        QCOMPARE(page->paintSize(), paint);
        QTEST(page->orientation(), "orientation");
    }

    void splitableShortPageStaysWhole()
    {
        QImage device = canvas(QSizeF(1, 1));
        QScopedPointer<VPMLPage> page(newPage("80", "100", "", "true"));
        page->addLayout(block(QRectF(0, 0, 80, 50), Qt::red));
        // 50 mm of content fits the 100 mm body, so the page is returned itself with its full 80 ×
        // 100 declared size and its one layout.
        QCOMPARE(page->layout(&device), QVector<VPMLPage *>{page.data()});
        QCOMPARE(page->declaredSize(), QSizeF(80, 100));
        QCOMPARE(page->layouts().size(), 1);
    }

    void splitableWithHeaderAlwaysSplits()
    {
        QImage device = canvas(QSizeF(1, 1));
        QScopedPointer<VPMLPage> page(newPage("80", "100", "", "true"));
        page->setHeader(band(QSizeF(80, 10), Qt::blue));
        VPMLLayout *content = block(QRectF(0, 0, 80, 20), Qt::red);
        page->addLayout(content);
        // With a header present the page is split even for 20 mm of content: a new page takes the
        // content and shares the header and page layout, and the original keeps no layouts.
        const QVector<VPMLPage *> pages = page->layout(&device);
        QCOMPARE(pages.size(), 1);
        QVERIFY(pages.first() != page.data());
        QCOMPARE(pages.first()->layouts(), QList<VPMLLayout *>{content});
        QCOMPARE(pages.first()->header(), page->header());
        QCOMPARE(pages.first()->pageLayout(), page->pageLayout());
        QVERIFY(page->layouts().isEmpty());
    }

    void noRoomForTheBody()
    {
        QImage device = canvas(QSizeF(1, 1));
        QScopedPointer<VPMLPage> page(newPage("80", "100", "", "true"));
        page->setHeader(band(QSizeF(80, 60), Qt::blue));
        page->setFooter(band(QSizeF(80, 40), Qt::green));
        page->addLayout(block(QRectF(0, 0, 80, 300), Qt::red));
        // A 60 mm header and a 40 mm footer use the whole 100 mm and leave no body, so the page is
        // returned unsplit however tall its content.
        QCOMPARE(page->layout(&device), QVector<VPMLPage *>{page.data()});
    }

    void headerWithoutChildLayoutsMakesNoPage()
    {
        QImage device = canvas(QSizeF(1, 1));
        QScopedPointer<VPMLPage> page(newPage("80", "100", "", "true"));
        page->setHeader(band(QSizeF(80, 10), Qt::blue));
        page->addElement(new Swatch(QSizeF(80, 20), Qt::red));
        // With a header the page goes through the split, and a page holding no child layouts, only
        // an element, yields an empty list.
        QVERIFY(page->layout(&device).isEmpty());
    }

    void sixBlocksOnThreePages()
    {
        QImage device = canvas(QSizeF(1, 1));
        SixBlocks fixture;
        // The body is 100 − 5 − 5 = 90 mm. Blocks 0 to 40 and 40 to 80 fit the first window, the
        // block at 80 straddles its end at 90, so the next window starts at 80; the offsets go 0,
        // 80, 160.
        const QVector<VPMLPage *> pages = fixture.page->layout(&device);
        QCOMPARE(pages.size(), 3);
        for (int i = 0; i < 3; ++i) {
            VPMLPage *printed = pages.at(i);
            QCOMPARE(printed->offset(), 80.0 * i);
            QCOMPARE(printed->pageNumber(), i + 1);
            QCOMPARE(printed->pageCount(), 3);
            QCOMPARE(printed->layouts(),
                     (QList<VPMLLayout *>{fixture.blocks.at(2 * i), fixture.blocks.at(2 * i + 1)}));
            QCOMPARE(printed->paintSize(), QSizeF(80, 100));

            // Drawing a page sets the shared index text to that page's number, which is why the
            // text is read right after each draw.
            const QImage image = drawPage(printed);
            saveForInspection(image, QString("vpml_page_six_blocks_%1").arg(i + 1));
            QCOMPARE(fixture.pageIndex->text(), QString("%1 of 3").arg(i + 1));
            QVERIFY(inkIn(image, QRectF(20, 95, 60, 5)) > 0);
            // The header fills 0 to 5 mm, and the footer's green mark 95 to 100 mm across its
            // first 20 mm.
            QCOMPARE(at(image, 40, 2), QColor(Qt::blue));
            QCOMPARE(at(image, 10, 98), QColor(Qt::green));
            // The page's first block sits right under the header ...
            QCOMPARE(at(image, 40, 5.5), kBlockColors[2 * i]);
            // The two blocks of each page cover 5 to 45 and 45 to 85 mm on the paper.
            QCOMPARE(at(image, 40, 44.5), kBlockColors[2 * i]);
            QCOMPARE(at(image, 40, 45.5), kBlockColors[2 * i + 1]);
            // ... and nothing of the next page shows above the footer.
            QCOMPARE(at(image, 40, 90), QColor(Qt::white));
        }

        // A second layout makes nothing new.
        QCOMPARE(fixture.page->layout(&device), pages);
        QCOMPARE(pages.last()->pageCount(), 3);
    }

    void pagesOfOneSplitPaintOnThreads()
    {
        QImage device = canvas(QSizeF(1, 1));
        SixBlocks fixture;
        const QVector<VPMLPage *> pages = fixture.page->layout(&device);
        QCOMPARE(pages.size(), 3);
        QVector<QImage> expected;
        for (VPMLPage *page : pages)
            expected << drawPage(page);

        // The pages share the footer whose number changes for every page.
        const int rounds = 20;
        // painted is sized up front, and each thread writes only its own slots, i × rounds up to i
        // × rounds + rounds − 1, so no element is written by two threads.
        QVector<QImage> painted(pages.size() * rounds);
        std::vector<std::thread> threads;
        for (int i = 0; i < pages.size(); ++i) {
            // Thread i paints page i rounds times, all three threads at once.
            threads.emplace_back([&, i] {
                for (int round = 0; round < rounds; ++round)
                    painted[i * rounds + round] = drawPage(pages.at(i));
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        // Every image must equal page i's single-threaded image; a number drawn for another page
        // would change the footer's pixels.
        for (int i = 0; i < painted.size(); ++i)
            QVERIFY2(painted.at(i) == expected.at(i / rounds), qPrintable(QString("page %1").arg(i / rounds + 1)));
    }

    void hostileTopsEndTheSplit_data()
    {
        QTest::addColumn<double>("top");
        QTest::addColumn<bool>("nested");
        QTest::addColumn<bool>("split");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double infinity = std::numeric_limits<double>::infinity();
        // Directly on the page a top that is no number leaves the page's
        // height unknown, so the page is not cut; inside a box it is a child
        // that never fits anywhere.
        QTest::newRow("nan") << nan << false << false;
        QTest::newRow("nan in a box") << nan << true << true;
        // A top of 1e300 or infinity lies past any window, yet the split still ends with at most
        // MaximumSplitPages pages.
        QTest::newRow("far down") << 1e300 << false << true;
        QTest::newRow("infinity") << infinity << false << true;
        QTest::newRow("infinity in a box") << infinity << true << true;
    }

    void hostileTopsEndTheSplit()
    {
        QFETCH(double, top);
        QFETCH(bool, nested);
        QFETCH(bool, split);
        QImage device = canvas(QSizeF(1, 1));
        QScopedPointer<VPMLPage> page(newPage("80", "100", "", "true"));
        // The 10 mm footer leaves a 90 mm body; fine sits at the top and always fits the first
        // window.
        page->setFooter(band(QSizeF(80, 10), Qt::green));
        VPMLLayout *fine = block(QRectF(0, 0, 80, 20), Qt::red);
        page->addLayout(fine);
        VPMLLayout *lost = block(QRectF(0, 0, 80, 20), Qt::red);
        // placeAt overrides the top that block() set.
        lost->placeAt(QPointF(0, top));
        if (nested) {
            // The box spans 20 to 220 mm, so lost's top is taken inside it.
            VPMLLayout *box = block(QRectF(0, 20, 80, 200), Qt::red);
            box->addLayout(lost);
            page->addLayout(box);
        } else {
            page->addLayout(lost);
        }

        // A thousand windows log a lot on the way.
        QLoggingCategory::setFilterRules("default.debug=false");
        const QVector<VPMLPage *> pages = page->layout(&device);
        QLoggingCategory::setFilterRules(QString());
        // Whatever the top, the result is non-empty and bounded, keeps fine on its first page, and
        // numbers every page against the real total.
        QVERIFY(!pages.isEmpty());
        QVERIFY(pages.size() <= VPMLPage::MaximumSplitPages);
        // The first printed page differs from the original exactly when the page was split.
        QCOMPARE(pages.first() != page.data(), split);
        QVERIFY(pages.first()->layouts().contains(fine));
        QCOMPARE(pages.last()->pageCount(), pages.size());
    }

    void tableAcrossPages()
    {
        QImage device = canvas(QSizeF(1, 1));
        QScopedPointer<VPMLPage> page(newPage("60", "100", "", "true"));
        page->setHeader(band(QSizeF(60, 10), Qt::green));
        // Placed at the page top: two 20 mm header columns 8 mm high, then 20 rows of 10 mm.
        auto *table = new VPMLTable;
        table->placeAt(QPointF(0, 0));
        for (int c = 0; c < 2; ++c) {
            auto *header = new VPMLTableHeader;
            header->setDeclaredSize(ref("20"), ref("8"));
            header->addElement(new Swatch(QSizeF(20, 8), Qt::blue));
            table->addHeader(header);
        }
        for (int r = 0; r < 20; ++r) {
            for (int c = 0; c < 2; ++c) {
                auto *cell = new VPMLTableCell;
                cell->setDeclaredSize(ref(""), ref("10"));
                cell->addElement(new Swatch(QSizeF(5, 5), r % 2 ? Qt::yellow : Qt::magenta));
                table->addCell(r, cell);
            }
        }
        table->finish();
        page->addLayout(table);

        // Body 90: rows 0-7 (8 + 80 <= 90), 8-15 from 80, 16-19 from 160.
        const QVector<VPMLPage *> pages = page->layout(&device);
        QCOMPARE(pages.size(), 3);
        const int rows[] = {8, 8, 4};
        for (int i = 0; i < 3; ++i) {
            // The offset advances by the 8 rows of 10 mm each earlier page printed.
            QCOMPARE(pages.at(i)->offset(), 80.0 * i);
            QCOMPARE(pages.at(i)->layouts().size(), 1);
            auto *part = dynamic_cast<VPMLTable *>(pages.at(i)->layouts().first());
            QVERIFY(part);
            QCOMPARE(part->rowCount(), rows[i]);

            QImage image = canvas(pages.at(i)->paintSize());
            QPainter painter(&image);
            pages.at(i)->draw(painter, kScale);
            painter.end();
            saveForInspection(image, QString("vpml_page_table_%1").arg(i + 1));
            // Page header 0 to 10 mm, table header 10 to 18, first row 18 to 28, second 28 to 38;
            // each part begins with an even row, 0, 8 or 16, so magenta comes before yellow.
            QCOMPARE(at(image, 10, 5), QColor(Qt::green));
            // The header repeats at the top of every body, the rows follow.
            QCOMPARE(at(image, 10, 10 + 4), QColor(Qt::blue));
            QCOMPARE(at(image, 2, 10 + 8 + 2), QColor(Qt::magenta));
            QCOMPARE(at(image, 2, 10 + 18 + 2), QColor(Qt::yellow));
        }
    }

    void splitTablePartsAreTablesOfTheirOwn()
    {
        // Columns without width and a row span: every part arranges itself
        // again when painted, with the rows it holds.
        QImage device = canvas(QSizeF(1, 1));
        // A 20 mm page without header or footer gives a 20 mm body.
        QScopedPointer<VPMLPage> page(newPage("50", "20", "", "true"));
        auto *table = new VPMLTable;
        // Row 0 is 15 mm, rows 1 and 2 share a 10 mm cell spanning both, and row 3 is 15 mm; no
        // headers are added.
        const struct {
            int row;
            QString height;
            QString rowspan;
        } specs[] = {{0, "15", ""}, {1, "10", "2"}, {3, "15", ""}};
        QList<VPMLTableCell *> cells;
        for (const auto &spec : specs) {
            auto *cell = new VPMLTableCell;
            cell->setSpan(ref(spec.rowspan), ref(""));
            cell->setDeclaredSize(ref(""), ref(spec.height));
            table->addCell(spec.row, cell);
            cells << cell;
        }
        table->finish();
        page->addLayout(table);

        const QVector<VPMLPage *> pages = page->layout(&device);
        QCOMPARE(pages.size(), 3);
        QList<VPMLTableCell *> painted;
        for (VPMLPage *printed : pages) {
            // Parts arrange themselves when painted, so each page is drawn before its cells are
            // read.
            drawPage(printed);
            QCOMPARE(printed->layouts().size(), 1);
            auto *part = dynamic_cast<VPMLTable *>(printed->layouts().first());
            QVERIFY(part);
            double top = part->headerHeight();
            // A cell counts only where its row equals r, so a spanning cell is checked once, at
            // the top of its first row: the part's header height plus the rows above it.
            for (int r = 0; r < part->rowCount(); ++r) {
                VPMLTableCell *cell = part->cellAt(r, 0);
                if (cell->row() == r) {
                    QCOMPARE(cell->position().y(), top);
                    painted << cell;
                }
                top += part->rowHeights().at(r);
            }
        }
        // Each source cell is painted exactly once, in order, across the three parts.
        QCOMPARE(painted, cells);
        // The spanning cell's 10 mm spreads evenly, 5 and 5, over the two rows of the middle part.
        QCOMPARE(static_cast<VPMLTable *>(pages.at(1)->layouts().first())->rowHeights(),
                 (QVector<double>{5, 5}));
    }

    void tableNearThePageBottomWaitsForTheNextPage()
    {
        // Body 90 mm over a 10 mm footer; the table starts at 75 mm, where not
        // even its header and first row fit.
        QImage device = canvas(QSizeF(1, 1));
        QScopedPointer<VPMLPage> page(newPage("60", "100", "", "true"));
        page->setFooter(band(QSizeF(60, 10), Qt::green));
        VPMLLayout *above = block(QRectF(0, 0, 60, 75), Qt::cyan);
        page->addLayout(above);
        VPMLTable *table = stripedTable(3);
        // 75 mm down leaves 15 mm of body, less than the 8 mm header plus a 10 mm row.
        table->placeAt(QPointF(0, 75));
        page->addLayout(table);

        const QVector<VPMLPage *> pages = page->layout(&device);
        QCOMPARE(pages.size(), 2);
        QCOMPARE(pages.at(0)->layouts(), QList<VPMLLayout *>{above});
        // The second page starts at the table's top, 75, and holds the whole table.
        QCOMPARE(pages.at(1)->offset(), 75.0);
        QCOMPARE(pages.at(1)->layouts(), QList<VPMLLayout *>{table});

        const QImage first = drawPage(pages.at(0));
        saveForInspection(first, "vpml_page_table_near_bottom_1");
        // The first page is empty from 75.5 to 89.5 mm, and the footer fills 90 to 100.
        QCOMPARE(inkIn(first, QRectF(0, 75.5, 60, 14)), 0);
        for (double y : {90.5, 95.0, 99.5})
            QCOMPARE(at(first, 30, y), QColor(Qt::green));
        const QImage second = drawPage(pages.at(1));
        saveForInspection(second, "vpml_page_table_near_bottom_2");
        // The header fills 0 to 8 mm, row 0 8 to 18 and row 2 28 to 38, both even rows and so
        // magenta.
        QCOMPARE(at(second, 10, 4), QColor(Qt::blue));
        QCOMPARE(at(second, 2, 8 + 2), QColor(Qt::magenta));
        QCOMPARE(at(second, 2, 28 + 2), QColor(Qt::magenta));
    }

    void splitTableKeepsItsPaddings()
    {
        // Body 60: 4 + 8 + 4 rows of 10 + 4 fit, and the rest starts where the
        // part ends: both pages show the header 4 mm down and 4 mm in.
        QImage device = canvas(QSizeF(1, 1));
        QScopedPointer<VPMLPage> page(newPage("60", "60", "", "true"));
        // Padding 4 on every side.
        VPMLTable *table = stripedTable(7, "padding:4");
        table->placeAt(QPointF(0, 0));
        page->addLayout(table);

        const QVector<VPMLPage *> pages = page->layout(&device);
        // Four rows make 4 + 8 + 40 + 4 = 56 of the 60 mm body, and a fifth would make 66; the
        // remaining 3 rows go to a second part.
        QCOMPARE(pages.size(), 2);
        const int rows[] = {4, 3};
        for (int i = 0; i < pages.size(); ++i) {
            auto *part = static_cast<VPMLTable *>(pages.at(i)->layouts().first());
            QCOMPARE(part->paddings(), QMarginsF(4, 4, 4, 4));
            QCOMPARE(part->rowCount(), rows[i]);
            // Width 4 + 20 + 20 + 4 = 48; height 56 for four rows and 46 for three. The columns
            // keep 20 mm each in both parts.
            QCOMPARE(part->declaredSize(), QSizeF(4 + 40 + 4, 4 + 8 + 10.0 * rows[i] + 4));
            QCOMPARE(part->columnWidths(), (QVector<double>{20, 20}));
            const QImage image = drawPage(pages.at(i));
            saveForInspection(image, QString("vpml_page_table_paddings_%1").arg(i + 1));
            // (2, 6) lies in the left padding and (10, 3.5) in the top padding; the header fills 4
            // to 12 mm down, row one 12 to 22 and row two 22 to 32. The second part begins at row
            // 4, even again, so its colours repeat.
            QCOMPARE(at(image, 2, 6), QColor(Qt::white));
            QCOMPARE(at(image, 10, 3.5), QColor(Qt::white));
            QCOMPARE(at(image, 10, 4.5), QColor(Qt::blue));
            QCOMPARE(at(image, 4.5, 12 + 2), QColor(Qt::magenta));
            QCOMPARE(at(image, 4.5, 12 + 12), QColor(Qt::yellow));
            // The second header ends at the table's right border.
            QCOMPARE(at(image, 24.5, 8), QColor(Qt::blue));
            QCOMPARE(at(image, 43.5, 8), QColor(Qt::blue));
            QCOMPARE(at(image, 45, 8), QColor(Qt::white));
        }
        // The second page starts 40 mm down, the four rows the first part printed.
        QCOMPARE(pages.at(1)->offset(), 40.0);
    }

    void tablePartsPaintTheSharedHeaderOneAtATime()
    {
        QImage device = canvas(QSizeF(1, 1));
        std::atomic<int> inside{0};
        std::atomic<int> most{0};
        QScopedPointer<VPMLPage> page(newPage("60", "50", "", "true"));
        // One ExclusiveSwatch is the first header's content for the whole table, so every part
        // paints that same object.
        VPMLTable *table = stripedTable(12, "", new ExclusiveSwatch(QSizeF(20, 8), Qt::blue, inside, most));
        table->placeAt(QPointF(0, 0));
        page->addLayout(table);
        const QVector<VPMLPage *> pages = page->layout(&device);
        // In the 50 mm body, 8 + 40 = 48 fits four rows per part, giving three parts for 12 rows.
        QCOMPARE(pages.size(), 3);

        std::vector<std::thread> threads;
        for (VPMLPage *printed : pages) {
            threads.emplace_back([printed] {
                for (int round = 0; round < 10; ++round)
                    drawPage(printed);
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        // most ends at 1 when the header was drawn at least once and no two draw calls ran at the
        // same time.
        QCOMPARE(most.load(), 1);
    }

    void pageIndexFitsTheWidestNumber()
    {
        // Twelve 15 mm blocks on a 15 mm body: 12 pages. The index has no
        // width of its own and sits in a footer that has none either.
        QImage device = canvas(QSizeF(1, 1));
        // A 20 mm page with a 5 mm footer leaves a 15 mm body, one block per page.
        QScopedPointer<VPMLPage> page(newPage("80", "20", "", "true"));
        auto footer = std::make_shared<VPMLPageHeaderFooter>();
        // Empty width, 5 mm height.
        footer->setDeclaredSize(ref(""), ref("5"));
        auto *pageIndex = new VPMLPageIndex;
        pageIndex->setFormat("currentPageNumber of totalPageNumber");
        applyStyle(*pageIndex, "fontSize:10pt");
        pageIndex->placeAt(QPointF(0, 0));
        footer->addElement(pageIndex);
        footer->addPageIndex(pageIndex);
        page->setFooter(footer);
        for (int i = 0; i < 12; ++i)
            page->addLayout(block(QRectF(0, 15 * i, 80, 15), kBlockColors[i % 6]));

        const QVector<VPMLPage *> pages = page->layout(&device);
        QCOMPARE(pages.size(), 12);
        // Every page is drawn once before the tenth is drawn again and checked.
        for (VPMLPage *printed : pages)
            drawPage(printed);
        const QImage tenth = drawPage(pages.at(9));
        saveForInspection(tenth, "vpml_page_index_10_of_12");
        QCOMPARE(pageIndex->text(), QString("10 of 12"));

        // The same words as a text of their own, in the footer's place.
        VPMLText reference;
        applyStyle(reference, "fontSize:10pt");
        reference.setText("10 of 12");
        // One line of "10 of 12" at the same font size; the index's width must be at least that.
        const QSizeF oneLine = reference.measure(&device, QSizeF(-1, -1));
        QVERIFY(pageIndex->geometry(&device).width() >= oneLine.width());
        QImage expected = canvas(pages.at(9)->paintSize());
        QPainter painter(&expected);
        reference.draw(painter, QRectF(QPointF(0, 15), oneLine), kScale);
        painter.end();
        // The footer band in pixels: from 15 × 4 = 60 down, 5 × 4 = 20 high, across the whole
        // width.
        const QRect footerArea(0, 15 * int(kScale), expected.width(), 5 * int(kScale));
        QVERIFY(inkIn(expected, QRectF(0, 15, 80, 5)) > 0);
        // The printed footer must match, pixel for pixel, the reference text drawn at the footer's
        // top-left, (0, 15) mm.
        QVERIFY(tenth.copy(footerArea) == expected.copy(footerArea));
    }

    void mergeFillsPlaceholders()
    {
        // A page without margins or a splitable setting.
        QScopedPointer<VPMLPage> page(newPage("80", "100"));
        auto *first = new VPMLLayout;
        first->setRef("slot");
        auto *second = new VPMLLayout;
        second->setRef("slot");
        auto *other = new VPMLLayout;
        other->setRef("missing");
        page->addLayout(first);
        page->addLayout(second);
        page->addLayout(other);

        VPMLLayout root("root");
        auto *source = new VPMLLayout("slot");
        source->addElement(new Swatch(QSizeF(1, 1)));
        root.addLayout(source);
        // Only first, the earlier of the two slot placeholders, gets source's element; both slot
        // refs are cleared, while missing, with no matching id in root, keeps its ref, and source
        // is left empty.
        page->mergeLayout(&root);

        QCOMPARE(first->elements().size(), 1);
        QVERIFY(second->elements().isEmpty());
        QVERIFY(first->ref().isEmpty());
        QVERIFY(second->ref().isEmpty());
        QCOMPARE(other->ref(), QString("missing"));
        QVERIFY(source->elements().isEmpty());
    }

};

QTEST_MAIN(TestVpmlPage)
#include "tst_vpml_page.moc"
