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
#include <thread>

using namespace VpmlTest;

namespace {

VPMLPage *newPage(const QString &width, const QString &height, const QString &margins = QString(),
                  const QString &splitable = QString())
{
    auto *page = new VPMLPage;
    page->setPageLayout(ref(width), ref(height), ref(margins), ref(splitable));
    return page;
}

VPMLLayout *block(const QRectF &rect, const QColor &color)
{
    auto *layout = new VPMLLayout;
    layout->placeAt(rect.topLeft());
    layout->setDeclaredSizeValue(rect.size());
    layout->addElement(new Swatch(rect.size(), color));
    return layout;
}

std::shared_ptr<VPMLPageHeaderFooter> band(const QSizeF &size, const QColor &color)
{
    auto band = std::make_shared<VPMLPageHeaderFooter>();
    band->setDeclaredSizeValue(size);
    band->addElement(new Swatch(size, color));
    return band;
}

const QColor kBlockColors[] = {Qt::red, Qt::darkRed, Qt::cyan, Qt::darkCyan, Qt::magenta, Qt::darkMagenta};

// An 80 x 100 mm flowing page with a 5 mm header and a 5 mm footer (a 90 mm
// body) over six 40 mm blocks, one under another; the footer numbers the page.
struct SixBlocks {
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
            blocks << block(QRectF(0, 40 * i, 80, 40), kBlockColors[i]);
            page->addLayout(blocks.last());
        }
    }

    QScopedPointer<VPMLPage> page;
    QList<VPMLLayout *> blocks;
    VPMLPageIndex *pageIndex = nullptr;
};

QImage drawPage(VPMLPage *page)
{
    QImage image = canvas(page->paintSize());
    QPainter painter(&image);
    page->draw(painter, kScale);
    return image;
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
        QTest::newRow("label with margins") << "76" << "130" << "5" << "" << QSizeF(76, 130) << QRectF(5, 5, 66, 120)
                                           << QSizeF(66, 120) << 0;
        QTest::newRow("four margins") << "76" << "130" << "1 2 3 4" << "false" << QSizeF(76, 130) << QRectF(4, 1, 70, 126)
                                      << QSizeF(70, 126) << 0;
        QTest::newRow("landscape") << "100mm" << "60" << "" << "" << QSizeF(100, 60) << QRectF(0, 0, 100, 60)
                                   << QSizeF(100, 60) << 1;
        QTest::newRow("square") << "50" << "50" << "" << "" << QSizeF(50, 50) << QRectF(0, 0, 50, 50) << QSizeF(50, 50) << 0;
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
        QVERIFY(!page->isAutoPlaced());

        if (page->isSplitable())
            return;
        QImage device = canvas(QSizeF(1, 1));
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
        QTest::newRow("no margins") << "" << "" << "" << QSizeF(0, 0) << QSizeF(60, 40) << QSizeF(60, 40) << 1;
        // Qt drops the margins of paper without a size; they come back with it.
        QTest::newRow("margins") << "" << "" << "5 4" << QSizeF(0, 0) << QSizeF(68, 50) << QSizeF(60, 40) << 1;
        // A length that is given stays the paper's, margins included.
        QTest::newRow("width only") << "80" << "" << "5 4" << QSizeF(72, 0) << QSizeF(80, 50) << QSizeF(72, 40) << 1;
        QTest::newRow("height only") << "" << "70" << "5 4" << QSizeF(0, 60) << QSizeF(68, 70) << QSizeF(60, 60) << 0;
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
        QCOMPARE(page->layout(&device), QVector<VPMLPage *>{page.data()});
    }

    void headerWithoutChildLayoutsMakesNoPage()
    {
        QImage device = canvas(QSizeF(1, 1));
        QScopedPointer<VPMLPage> page(newPage("80", "100", "", "true"));
        page->setHeader(band(QSizeF(80, 10), Qt::blue));
        page->addElement(new Swatch(QSizeF(80, 20), Qt::red));
        QVERIFY(page->layout(&device).isEmpty());
    }

    void sixBlocksOnThreePages()
    {
        QImage device = canvas(QSizeF(1, 1));
        SixBlocks fixture;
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

            const QImage image = drawPage(printed);
            saveForInspection(image, QString("vpml_page_six_blocks_%1").arg(i + 1));
            QCOMPARE(fixture.pageIndex->text(), QString("%1 of 3").arg(i + 1));
            QVERIFY(inkIn(image, QRectF(20, 95, 60, 5)) > 0);
            QCOMPARE(at(image, 40, 2), QColor(Qt::blue));
            QCOMPARE(at(image, 10, 98), QColor(Qt::green));
            // The page's first block sits right under the header ...
            QCOMPARE(at(image, 40, 5.5), kBlockColors[2 * i]);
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
        QVector<QImage> painted(pages.size() * rounds);
        std::vector<std::thread> threads;
        for (int i = 0; i < pages.size(); ++i) {
            threads.emplace_back([&, i] {
                for (int round = 0; round < rounds; ++round)
                    painted[i * rounds + round] = drawPage(pages.at(i));
            });
        }
        for (std::thread &thread : threads)
            thread.join();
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
        page->setFooter(band(QSizeF(80, 10), Qt::green));
        VPMLLayout *fine = block(QRectF(0, 0, 80, 20), Qt::red);
        page->addLayout(fine);
        VPMLLayout *lost = block(QRectF(0, 0, 80, 20), Qt::red);
        lost->placeAt(QPointF(0, top));
        if (nested) {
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
        QVERIFY(!pages.isEmpty());
        QVERIFY(pages.size() <= VPMLPage::MaximumSplitPages);
        QCOMPARE(pages.first() != page.data(), split);
        QVERIFY(pages.first()->layouts().contains(fine));
        QCOMPARE(pages.last()->pageCount(), pages.size());
    }

    void tableAcrossPages()
    {
        QImage device = canvas(QSizeF(1, 1));
        QScopedPointer<VPMLPage> page(newPage("60", "100", "", "true"));
        page->setHeader(band(QSizeF(60, 10), Qt::green));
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
            QCOMPARE(at(image, 10, 5), QColor(Qt::green));
            // The header repeats at the top of every body, the rows follow.
            QCOMPARE(at(image, 10, 10 + 4), QColor(Qt::blue));
            QCOMPARE(at(image, 2, 10 + 8 + 2), QColor(Qt::magenta));
            QCOMPARE(at(image, 2, 10 + 18 + 2), QColor(Qt::yellow));
        }
    }

    void mergeFillsPlaceholders()
    {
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
