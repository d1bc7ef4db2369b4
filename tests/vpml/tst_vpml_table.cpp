/*
 * Tests how VPMLTable places cells in its grid, sizes rows and columns, draws grid lines and
 * splits across pages. Cells go in row by row with addCell() and headers with addHeader().
 * finish() places each cell in the first free slot of its row, sizes the grid and settles the
 * header pens. arrangeObjects() then turns declared widths, heights and spans into columnWidths(),
 * rowHeights() and cell geometry in millimetres. split() cuts whole rows into a part on a page
 * layout that shares the headers, and moves the rest down.
 */
#include "vpml_table.h"
#include "vpml_table_cell.h"
#include "vpml_table_header.h"
#include "vpml_test_canvas.h"
#include "vpml_test_swatch.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace VpmlTest;

namespace {

// Builds a header for addHeader(); when content is given it becomes the header's element.
VPMLTableHeader *th(const QString &width, const QString &height = QString(), VPMLElement *content = nullptr)
{
    auto *header = new VPMLTableHeader;
    header->setDeclaredSize(ref(width), ref(height));
    if (content)
        header->addElement(content);
    return header;
}

// Spans are passed as text like the sizes, so the cells go through the same parsing that spans()
// checks.
VPMLTableCell *td(const QString &width, const QString &height, const QString &rowspan = QString(),
                  const QString &colspan = QString(), VPMLElement *content = nullptr)
{
    auto *cell = new VPMLTableCell;
    cell->setSpan(ref(rowspan), ref(colspan));
    cell->setDeclaredSize(ref(width), ref(height));
    if (content)
        cell->addElement(content);
    return cell;
}

// Only the width is declared, leaving the height to the rows; css goes through applyStyle() as a
// style attribute would.
VPMLTable *newTable(const QString &width, const QString &css = QString())
{
    auto *table = new VPMLTable;
    table->setDeclaredSize(ref(width), ref(QString()));
    applyStyle(*table, css);
    return table;
}

// A table of two 20 mm columns under an 8 mm header, with rows of 10 mm.
VPMLTable *rowsTable(int rows, const QColor &headerColor = Qt::blue, const QColor &cellColor = Qt::yellow)
{
    // The header swatches fill the 20 by 8 headers, so the header colour can be sampled anywhere
    // inside them.
    VPMLTable *table = newTable("40");
    table->addHeader(th("20", "8", new Swatch(QSizeF(20, 8), headerColor)));
    table->addHeader(th("20", "8", new Swatch(QSizeF(20, 8), headerColor)));
    for (int r = 0; r < rows; ++r) {
        // Only the first cell of each row holds a 5 by 5 swatch, at its top-left; the second stays
        // blank.
        table->addCell(r, td("", "10", "", "", new Swatch(QSizeF(5, 5), cellColor)));
        table->addCell(r, td("", "10"));
    }
    table->finish();
    return table;
}

// Keeps only the child layouts that are VPMLTableCell, in the order layouts() holds them; the
// tests index cells by that order, which matches the order of addCell().
QList<VPMLTableCell *> cellsOf(const VPMLLayout &table)
{
    QList<VPMLTableCell *> cells;
    for (VPMLLayout *layout : table.layouts()) {
        if (auto *cell = dynamic_cast<VPMLTableCell *>(layout))
            cells << cell;
    }
    return cells;
}

} // namespace

class TestVpmlTable : public QObject
{
    Q_OBJECT

private slots:
    void spans_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("span");
        // Spans are whole numbers from 1 to 1000: fractions are truncated, anything below 1 or not
        // a number gives 1, and large or overflowing values are capped at 1000.
        QTest::newRow("empty") << "" << 1;
        QTest::newRow("two") << "2" << 2;
        QTest::newRow("fraction") << "2.7" << 2;
        QTest::newRow("zero") << "0" << 1;
        QTest::newRow("negative") << "-3" << 1;
        QTest::newRow("word") << "abc" << 1;
        QTest::newRow("huge") << "5000" << 1000;
        QTest::newRow("overflow") << "1e300" << 1000;
        QTest::newRow("nan") << "nan" << 1;
    }

    void spans()
    {
        QFETCH(QString, text);
        QFETCH(int, span);
        VPMLTableCell cell;
        // The same text goes to both spans, so each row checks the row and the column parsing
        // together.
        cell.setSpan(ref(text), ref(text));
        QCOMPARE(cell.rowspan(), span);
        QCOMPARE(cell.colspan(), span);
    }

    void placement_data()
    {
        // Each row lists its cells as rowspan/colspan; "occupied" gives, row
        // by row, the cell each grid slot points at (a for the first cell,
        // ...; "." for none).
        QTest::addColumn<QStringList>("rows");
        // The row,column each cell was anchored at, listed in the order of addCell().
        QTest::addColumn<QString>("anchors");
        QTest::addColumn<QSize>("grid"); // columns x rows
        QTest::addColumn<QString>("occupied");
        QTest::newRow("two by two") << QStringList{"1/1 1/1", "1/1 1/1"} << "0,0 0,1 1,0 1,1" << QSize(2, 2)
                                    << "ab cd";
        // In "row span" the only cell of row 1 finds column 0 held by the 2/1 cell above and lands
        // in column 1.
        QTest::newRow("row span") << QStringList{"2/1 1/1", "1/1"} << "0,0 0,1 1,1" << QSize(2, 2) << "ab ac";
        QTest::newRow("column span") << QStringList{"1/2 1/1", "1/1 1/1 1/1"} << "0,0 0,2 1,0 1,1 1,2"
                                     << QSize(3, 2) << "aab cde";
        // The slot inside a two-way span stays free: the next row's cell
        // takes it and overlaps the spanning cell.
        QTest::newRow("both spans") << QStringList{"2/2 1/1", "1/1"} << "0,0 0,2 1,1" << QSize(3, 2)
                                    << "aab ac.";
        // A rowspan past the last added row grows the grid: one row of input yields three grid
        // rows.
        QTest::newRow("span past the rows") << QStringList{"3/1"} << "0,0" << QSize(1, 3) << "a a a";
    }

    void placement()
    {
        QFETCH(QStringList, rows);
        QFETCH(QString, anchors);
        QFETCH(QSize, grid);
        VPMLTable table;
        for (int r = 0; r < rows.size(); ++r) {
            // Each token is rowspan/colspan, so "1/2" gives rowspan 1 and colspan 2.
            for (const QString &spans : rows.at(r).split(' '))
                table.addCell(r, td("", "", spans.section('/', 0, 0), spans.section('/', 1)));
        }
        table.finish();

        QStringList placed;
        for (VPMLTableCell *cell : cellsOf(table))
            placed << QString("%1,%2").arg(cell->row()).arg(cell->column());
        QCOMPARE(placed.join(' '), anchors);
        QCOMPARE(QSize(table.columnCount(), table.rowCount()), grid);
        // finish() alone already sizes these vectors to one entry per row and per column, before
        // any arranging.
        QCOMPARE(table.rowHeights().size(), grid.height());
        QCOMPARE(table.columnWidths().size(), grid.width());
        QFETCH(QString, occupied);
        const QList<VPMLTableCell *> cells = cellsOf(table);
        QStringList occupancy;
        // The walk runs one slot past every edge to check that cellAt() answers nullptr outside
        // the grid; those outer rows add nothing to the occupancy.
        for (int r = -1; r <= grid.height(); ++r) {
            QString row;
            for (int c = -1; c <= grid.width(); ++c) {
                VPMLTableCell *cell = table.cellAt(r, c);
                const bool inside = r >= 0 && r < grid.height() && c >= 0 && c < grid.width();
                if (!inside)
                    QCOMPARE(cell, nullptr);
                else
                    row += cell ? QChar('a' + cells.indexOf(cell)) : QChar('.');
            }
            if (!row.isEmpty())
                occupancy << row;
        }
        QCOMPARE(occupancy.join(' '), occupied);
    }

    void distribute_data()
    {
        QTest::addColumn<double>("target");
        QTest::addColumn<QVector<double>>("values");
        QTest::addColumn<QVector<double>>("expected");
        // Here 20 and 30 leave 50 of the 100 for the zero entry; in the next row 80 is left and
        // split evenly over the two entries that count as zero.
        QTest::newRow("zero takes the rest") << 100.0 << QVector<double>{20, 0, 30} << QVector<double>{20, 50, 30};
        QTest::newRow("near zero counts as zero")
            << 100.0 << QVector<double>{20, 1e-17, 0} << QVector<double>{20, 40, 40};
        // With no zeros every value scales by one factor: 100 / 50 = 2 turns 20, 30 into 40, 60.
        QTest::newRow("proportional") << 100.0 << QVector<double>{20, 30} << QVector<double>{40, 60};
        QTest::newRow("never shrinks") << 40.0 << QVector<double>{20, 30} << QVector<double>{20, 30};
        // A negative or NaN target leaves the values as they are, zeros included.
        QTest::newRow("no target") << -1.0 << QVector<double>{20, 30} << QVector<double>{20, 30};
        QTest::newRow("nan target") << std::nan("") << QVector<double>{0, 30} << QVector<double>{0, 30};
    }

    void distribute()
    {
        QFETCH(double, target);
        QFETCH(QVector<double>, values);
        QFETCH(QVector<double>, expected);
        VPMLTable::distribute(target, values, 0, values.size());
        QCOMPARE(values, expected);
    }

    void percentWidths_data()
    {
        QTest::addColumn<QString>("tableWidth");
        QTest::addColumn<QString>("headerWidth");
        QTest::addColumn<double>("column");
        QTest::addColumn<double>("stretched");
        // 25% of an 80 mm table is a 20 mm column; arranging then stretches the only column to the
        // full 80.
        QTest::newRow("share of the table") << "80" << "25%" << 20.0 << 80.0;
        QTest::newRow("millimetres") << "80" << "25" << 25.0 << 80.0;
        const double inch = 72 * 0.35277777910232544;
        // With no table width nothing stretches, so 72pt stays one inch, 72 * pt mm.
        QTest::newRow("points") << "" << "72pt" << inch << inch;
        // Without a table width a share is nothing, and nothing stretches.
        QTest::newRow("share without table width") << "" << "25%" << 0.0 << 0.0;
    }

    void percentWidths()
    {
        QFETCH(QString, tableWidth);
        QFETCH(QString, headerWidth);
        QFETCH(double, column);
        QFETCH(double, stretched);
        QImage device = canvas(QSizeF(1, 1));
        QScopedPointer<VPMLTable> table(newTable(tableWidth));
        table->addHeader(th(headerWidth));
        table->finish();
        QCOMPARE(table->columnWidths().size(), 1);
        // Adding 1 to both sides follows the usual qFuzzyCompare idiom, so that an expected width
        // of 0 can be compared.
        QCOMPARE(table->columnWidths().first() + 1, column + 1);
        table->arrangeObjects(&device);
        QCOMPARE(table->columnWidths().first() + 1, stretched + 1);
        // Stretching also writes the new width back into the header's declared size.
        QCOMPARE(table->headerAt(0)->declaredSize().width() + 1, stretched + 1);
    }

    void sizing()
    {
        QImage device = canvas(QSizeF(1, 1));
        VPMLTable table;
        // The headers give the first widths 20, 30 and 10; the second header has no height but a
        // swatch 9 tall, which beats the first header's 6.
        table.addHeader(th("20", "6"));
        table.addHeader(th("30", "", new Swatch(QSizeF(10, 9))));
        table.addHeader(th("10"));
        // Row 0: a declared width widens its column; content does not.
        table.addCell(0, td("25", "10"));
        // Cell b is 12 tall, but its 200 mm swatch leaves column 1 at 30; cell c spans rows 0 and
        // 1 in column 2.
        table.addCell(0, td("", "12", "", "", new Swatch(QSizeF(200, 5))));
        table.addCell(0, td("", "", "2"));
        // Row 1: a column span wider than its columns spreads out over them.
        table.addCell(1, td("99", "10", "", "2"));
        // Row 2: a row span taller than its rows does.
        table.addCell(2, td("", "40", "2"));
        // Cell e holds column 0 of rows 2 and 3, so f starts at column 1 and spans columns 1 and
        // 2, and the single cell of row 3 lands in column 1.
        table.addCell(2, td("", "10", "", "2"));
        table.addCell(3, td("", "10"));
        table.finish();
        table.arrangeObjects(&device);

        QCOMPARE(table.headerHeight(), 9.0);
        // 99 over (25, 30): both grow by 99 / 55.
        QCOMPARE(table.columnWidths(), (QVector<double>{45, 54, 10}));
        // Row 0 is 12 from cell b, row 1 is 10, and e's 40 spreads over rows 2 and 3, 10 each
        // before, as 20 and 20.
        QCOMPARE(table.rowHeights(), (QVector<double>{12, 10, 20, 20}));
        // The width stays -1 since the table declares none; the height is the 9 mm header plus
        // rows 12 + 10 + 20 + 20 = 62.
        QCOMPARE(table.declaredSize(), QSizeF(-1, 9 + 62));

        const QList<VPMLTableCell *> cells = cellsOf(table);
        QCOMPARE(cells.size(), 7);
        QCOMPARE(cells.at(1)->geometry(&device), QRectF(45, 9, 54, 12));
        // Cell c starts at x = 45 + 54 = 99 and covers rows 0 and 1, 12 + 10 = 22 high.
        QCOMPARE(cells.at(2)->geometry(&device), QRectF(99, 9, 10, 22));
        QCOMPARE(cells.at(3)->geometry(&device), QRectF(0, 21, 99, 10));
        QCOMPARE(cells.at(4)->geometry(&device), QRectF(0, 31, 45, 40));
        // Cell f is 54 + 10 = 64 wide over its two columns, and arranging writes that size back
        // into its declared size.
        QCOMPARE(cells.at(5)->geometry(&device), QRectF(45, 31, 64, 20));
        QCOMPARE(cells.at(6)->geometry(&device), QRectF(45, 51, 54, 20));
        QCOMPARE(cells.at(5)->declaredSize(), QSizeF(64, 20));
        QCOMPARE(table.headerAt(2)->geometry(&device), QRectF(99, 0, 10, 9));

        // The border box takes its width from the placed content.
        QCOMPARE(table.contentRect(&device, QSizeF(-1, -1)), QRectF(0, 0, 109, 71));
    }

    void unsizedTableIsArrangedOnce()
    {
        // Columns without width leave the table 0 mm wide; its size is known
        // all the same, and a million slots are not walked again.
        struct CountingTable : VPMLTable {
            // Counts the calls, to show that repeated measure() reuses a single arrangement.
            void arrangeObjects(QPaintDevice *device) override
            {
                ++arranged;
                VPMLTable::arrangeObjects(device);
            }
            int arranged = 0;
        } table;
        // A 1000 by 1000 span with no widths: the table is 0 mm wide but its 10 mm height is still
        // known.
        table.addCell(0, td("", "10", "1000", "1000"));
        table.finish();
        QImage device = canvas(QSizeF(1, 1));
        const QSizeF size = table.measure(&device, QSizeF(-1, -1));
        QCOMPARE(size, QSizeF(0, 10));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(table.measure(&device, QSizeF(50, -1)), size);
        QCOMPARE(table.arranged, 1);
    }

    void gridIsBounded()
    {
        // Spans multiply: a handful of cells could ask for billions of slots.
        const QString message = QStringLiteral("Table cell left out: the table would exceed 1000000 grid slots");
        QScopedPointer<VPMLTable> table(newTable("100"));
        // One cell with both spans at 1000 meets the limit exactly: 1000 * 1000 = 1000000 slots.
        table->addCell(0, td("", "", "1000", "1000"));
        QCOMPARE(table->rowCount() * table->columnCount(), 1000000);
        // Three additions below go over the limit, each with one warning, so the messages are
        // registered before any of them is made.
        for (int i = 0; i < 3; ++i)
            QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
        // A 1000-column span in row 0 would push the grid past 1000 columns, and row 1000 would be
        // the 1001st row.
        table->addCell(0, td("", "", "", "1000"));
        table->addCell(1000, td("", ""));
        // The header row widens every row too: the 1001st column is too many.
        for (int i = 0; i < 1001; ++i)
            table->addHeader(th("1"));
        // A free slot inside the grid still takes a cell.
        VPMLTableCell *inside = td("", "5");
        // The big cell holds only row 0 and column 0, as a two-way span does, so row 5 has column
        // 1 free.
        table->addCell(5, inside);
        QCOMPARE(inside->column(), 1);
        table->finish();
        QCOMPARE(table->rowCount(), 1000);
        QCOMPARE(table->columnCount(), 1000);
        // Only the big cell and the inside one remain; the refused cells are left out.
        QCOMPARE(cellsOf(*table).size(), 2);
        QVERIFY(table->headerAt(999));
        // The 1001st header is refused, so header indices end at 999.
        QCOMPARE(table->headerAt(1000), nullptr);
    }

    void cellAfterTheEndTag()
    {
        QImage device = canvas(QSizeF(1, 1));
        QScopedPointer<VPMLTable> table(rowsTable(1));
        // Added after finish(): row 1 with rowspan 2 and colspan 3 grows the grid to 3 by 3 when
        // it is arranged.
        table->addCell(1, td("", "10", "2", "3"));
        table->arrangeObjects(&device);
        QCOMPARE(table->rowHeights().size(), 3);
        QCOMPARE(table->columnWidths().size(), 3);
        // The 8 mm header, row 0's 10 mm, then the spanning cell's 10 mm covering rows 1 and 2
        // together.
        QCOMPARE(table->declaredSize().height(), 8.0 + 10 + 10);
    }

    void stretchToTableWidth()
    {
        QImage device = canvas(QSizeF(1, 1));
        QScopedPointer<VPMLTable> table(newTable("100"));
        table->addHeader(th("20"));
        table->addHeader(th("30"));
        table->addCell(0, td("", "10"));
        table->addCell(0, td("", "10"));
        table->finish();
        table->arrangeObjects(&device);
        // The declared 20 and 30 scale by 100 / 50 = 2 to fill the 100 mm table.
        QCOMPARE(table->columnWidths(), (QVector<double>{40, 60}));
        QCOMPARE(cellsOf(*table).last()->geometry(&device), QRectF(40, 0, 60, 10));
    }

    void borderKeys()
    {
        QScopedPointer<VPMLTable> table(newTable("", "cellBorderWidth:1pt 0;cellBorderColor:red;cellBorderStyle:dashed"));
        QCOMPARE(table->cellHorizontalPen().width(), 0.35277777910232544);
        QCOMPARE(table->cellVerticalPen().width(), 0.0);
        QCOMPARE(table->cellHorizontalPen().color(), QColor(Qt::red));
        QCOMPARE(table->cellVerticalPen().color(), QColor(Qt::red));
        QCOMPARE(table->cellVerticalPen().style(), int(Qt::DashLine));
        // The outer top border takes the one-point width as well.
        QCOMPARE(table->borders().top().width(), 0.35277777910232544);

        // Values that name nothing change nothing.
        applyStyle(*table, "cellBorderWidth: ;cellBorderSize:4;cellBorderColor:1 2 3");
        // The blank width keeps the one point set before.
        QCOMPARE(table->cellHorizontalPen().width(), 0.35277777910232544);
        QVERIFY(!table->cellHorizontalPen().color().isValid());

        // Without a header key the header lines copy the cell lines ...
        table->finish();
        QCOMPARE(table->headerHorizontalPen().width(), 0.35277777910232544);
        QCOMPARE(table->headerVerticalPen().style(), int(Qt::DashLine));

        // ... with one they keep their own, width 0 unless set.
        QScopedPointer<VPMLTable> other(newTable("", "headerBorderColor:blue"));
        other->finish();
        // Only the colour was given for the header, so its width is 0 while the cell pens keep
        // their one-point default.
        QCOMPARE(other->headerHorizontalPen().width(), 0.0);
        QCOMPARE(other->headerVerticalPen().color(), QColor(Qt::blue));
        QCOMPARE(other->cellVerticalPen().width(), 0.35277777910232544);
    }

    void splitMovesWholeRowsAndRepeatsHeader()
    {
        QImage device = canvas(QSizeF(1, 1));
        VPMLLayout page;
        VPMLTable *table = rowsTable(5);
        table->placeAt(QPointF(0, 10));
        table->arrangeObjects(&device);
        // The 8 mm header plus five 10 mm rows gives 58.
        QCOMPARE(table->declaredSize(), QSizeF(40, 58));

        // 35 mm of the page are left: 8 + 20 fit, 8 + 30 do not.
        double carry = 0;
        // The part is the header and two rows, 8 + 20 = 28, placed where the table was.
        QCOMPARE(table->split(35, &page, 10, carry), VPMLLayout::Split);
        QCOMPARE(page.layouts().size(), 1);
        auto *part = dynamic_cast<VPMLTable *>(page.layouts().first());
        QVERIFY(part);
        QCOMPARE(part->position(), QPointF(0, 10));
        QCOMPARE(part->declaredSize(), QSizeF(40, 28));
        QCOMPARE(part->rowCount(), 2);
        QCOMPARE(cellsOf(*part).size(), 4);
        // Both pieces point at the same header object.
        QCOMPARE(part->headerAt(0), table->headerAt(0));
        QCOMPARE(part->headerHeight(), 8.0);

        // The rest starts 20 mm lower, past the two rows that left, and is 8 + 30 tall because the
        // header repeats.
        QCOMPARE(table->position(), QPointF(0, 30));
        QCOMPARE(table->declaredSize(), QSizeF(40, 38));
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(cellsOf(*table).size(), 6);
        QCOMPARE(carry, 15.0);

        // Both pieces are renumbered as they are cut, before anything paints.
        VPMLTableCell *first = table->cellAt(0, 0);
        QCOMPARE(first->row(), 0);
        // Positions are local to each piece, below its 8 mm header: row 2 of the rest sits at 8 +
        // 20 = 28, row 1 of the part at 8 + 10 = 18.
        QCOMPARE(first->position(), QPointF(0, 8));
        QCOMPARE(table->cellAt(2, 1)->row(), 2);
        QCOMPARE(table->cellAt(2, 1)->position(), QPointF(20, 28));
        QCOMPARE(part->cellAt(1, 1)->row(), 1);
        QCOMPARE(part->cellAt(1, 1)->position(), QPointF(20, 18));

        // The rest fits on the next page whole.
        VPMLLayout next;
        carry = 0;
        // The remaining 38 mm fit in a 40 mm window, so the rest stays whole.
        QCOMPARE(table->split(40, &next, 30, carry), VPMLLayout::CurrentPage);
        QImage image = canvas(QSizeF(50, 80));
        QPainter painter(&image);
        table->paint(painter, QPointF(0, 0), QRectF(0, 0, 50, 80), kScale, QPointF(0, 0));
        painter.end();
        // Header above the rows, rows right under it.
        QCOMPARE(at(image, 5, 30 + 4), QColor(Qt::blue));
        // With the rest at y = 30, the header covers 30 to 38 and the yellow swatches mark the
        // tops of the rows starting at 38 and 58.
        QCOMPARE(at(image, 2, 30 + 8 + 2), QColor(Qt::yellow));
        QCOMPARE(at(image, 2, 30 + 28 + 2), QColor(Qt::yellow));
        saveForInspection(image, "vpml_table_split_rest");
    }

    void splitKeepsRowSpansTogether()
    {
        QImage device = canvas(QSizeF(1, 1));
        VPMLLayout page;
        // Rows 1..3 are bound by a row span of 3, and are 30 mm together.
        QScopedPointer<VPMLTable> table(newTable("40"));
        table->addHeader(th("40", "8"));
        table->addCell(0, td("", "10"));
        table->addCell(1, td("", "30", "3"));
        table->addCell(4, td("", "10"));
        table->finish();
        table->arrangeObjects(&device);
        // The 30 mm span over three rows without heights gives each row 10.
        QCOMPARE(table->rowHeights(), (QVector<double>{10, 10, 10, 10, 10}));

        double carry = 0;
        // The header and row 0 fit in 40, but adding the 30 mm group would need 48, so only row 0
        // goes.
        QCOMPARE(table->split(40, &page, 0, carry), VPMLLayout::Split);
        QCOMPARE(static_cast<VPMLTable *>(page.layouts().last())->rowCount(), 1);
        QCOMPARE(table->rowCount(), 4);

        // A group taller than the whole page goes anyway.
        carry = 0;
        // The group needs 8 + 30 = 38, more than the 20 mm window, yet it is moved anyway.
        QCOMPARE(table->split(20, &page, 10, carry), VPMLLayout::Split);
        auto *part = static_cast<VPMLTable *>(page.layouts().last());
        QCOMPARE(part->rowCount(), 3);
        QCOMPARE(cellsOf(*part).size(), 1); // the spanning cell, once
        QCOMPARE(part->declaredSize().height(), 38.0);
        QCOMPARE(table->rowCount(), 1);
        // The one row left starts below the 30 mm group.
        QCOMPARE(table->position().y(), 40.0);
        QCOMPARE(carry, 0.0);
    }

    void splitEdgeCases()
    {
        QImage device = canvas(QSizeF(1, 1));
        VPMLLayout page;
        double carry = 0;

        // Headers only, reaching past the window: nothing to cut.
        QScopedPointer<VPMLTable> headersOnly(rowsTable(0));
        headersOnly->arrangeObjects(&device);
        QCOMPARE(headersOnly->split(5, &page, 0, carry), VPMLLayout::NothingLeft);
        QCOMPARE(headersOnly->split(20, &page, -25, carry), VPMLLayout::NextPage);

        // A top that is no number never moves a row and never loops.
        QScopedPointer<VPMLTable> lost(rowsTable(3));
        lost->arrangeObjects(&device);
        lost->placeAt(QPointF(0, std::nan("")));
        QTest::ignoreMessage(QtWarningMsg, "Failed to split table.");
        // A NaN top fails every comparison; split warns and returns NothingLeft, leaving the rows,
        // the page and carry untouched.
        QCOMPARE(lost->split(20, &page, 0, carry), VPMLLayout::NothingLeft);
        QCOMPARE(lost->rowCount(), 3);
        QVERIFY(page.layouts().isEmpty());
        QCOMPARE(carry, 0.0);
    }

    void partsKeepSharedHeadersAlive()
    {
        QImage device = canvas(QSizeF(1, 1));
        VPMLTable *table = rowsTable(2, Qt::green);
        table->arrangeObjects(&device);
        VPMLLayout page;
        double carry = 0;
        // A 20 mm window takes the 8 mm header and one 10 mm row.
        QCOMPARE(table->split(20, &page, 0, carry), VPMLLayout::Split);
        // What is left of the table may be dropped by its parent's split;
        // the part on this page still paints the header.
        delete table;
        QImage image = canvas(QSizeF(40, 20));
        QPainter painter(&image);
        page.paint(painter, QPointF(0, 0), QRectF(0, 0, 40, 20), kScale, QPointF(0, 0));
        painter.end();
        // (10, 4) lies inside the header of the part left on the page.
        QCOMPARE(at(image, 10, 4), QColor(Qt::green));
    }

    void gridLinesByPixel()
    {
        QImage device = canvas(QSizeF(1, 1));
        QScopedPointer<VPMLTable> table(newTable("", "cellBorderWidth:1mm;cellBorderColor:red"));
        table->addHeader(th("20", "6"));
        table->addHeader(th("20", "6"));
        table->addCell(0, td("", "10"));
        // The 1 by 1 swatch sits at the top-left of row 0, column 1, at (27, 13), where two grid
        // lines cross.
        table->addCell(0, td("", "10", "", "", new Swatch(QSizeF(1, 1), Qt::green)));
        table->addCell(1, td("", "10"));
        table->addCell(1, td("", "10"));
        table->finish();
        table->placeAt(QPointF(7, 7));
        table->arrangeObjects(&device);

        QImage image = canvas(QSizeF(60, 50));
        QPainter painter(&image);
        table->paint(painter, QPointF(0, 0), QRectF(0, 0, 60, 50), kScale, QPointF(0, 0));
        painter.end();
        saveForInspection(image, "vpml_table_grid");

        // The table covers x 7..47, y 7..33 (header 6, rows 10 and 10).
        const double left = 7, top = 7;
        QCOMPARE(at(image, left + 20, top + 3), QColor(Qt::red));      // between the header cells
        QCOMPARE(at(image, left + 10, top + 6), QColor(Qt::red));      // under the header
        QCOMPARE(at(image, left + 20, top + 11), QColor(Qt::red));     // between the cells of a row
        QCOMPARE(at(image, left + 10, top + 16), QColor(Qt::red));     // between the rows
        QCOMPARE(at(image, left + 10, top + 11), QColor(Qt::white));   // inside a cell
        // The last row and column get no grid line over the table border.
        QCOMPARE(at(image, left + 10, top + 26), QColor(Qt::black));
        QCOMPARE(at(image, left + 40, top + 11), QColor(Qt::black));
        // The table's own outer border is black, not the red grid colour.
        QCOMPARE(at(image, left, top + 20), QColor(Qt::black));
        QCOMPARE(at(image, left + 20.2, top + 6.2), QColor(Qt::green)); // cells paint over the lines
    }
};

// QTEST_MAIN provides main(); the moc include that follows is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_MAIN(TestVpmlTable)
#include "tst_vpml_table.moc"
