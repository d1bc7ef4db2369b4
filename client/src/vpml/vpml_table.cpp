#include "vpml_table.h"

#include "vpml_table_cell.h"
#include "vpml_table_header.h"

#include <QDebug>
#include <QPainter>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

VPMLTable::SharedHeaders::~SharedHeaders()
{
    qDeleteAll(headers);
}

VPMLTable::VPMLTable()
    : m_shared(std::make_shared<SharedHeaders>())
{
    m_cellHorizontalPen.setWidth(MillimetresPerPoint);
    m_cellVerticalPen.setWidth(MillimetresPerPoint);
    const QString key = QStringLiteral("borderWidth");
    const QString value = QStringLiteral("1pt");
    m_borders.setStyle(QStringRef(&key), QStringRef(&value));
}

VPMLTable::~VPMLTable()
{
    // The headers sit among the child layouts for the tree walks, but belong
    // to the shared set: a part made by a split may outlive this table.
    for (VPMLTableHeader *header : qAsConst(m_shared->headers))
        m_layouts.removeOne(header);
    qDeleteAll(m_leftOut);
}

void VPMLTable::setStyle(const QStringRef &key, const QStringRef &value)
{
    if (key.startsWith(QLatin1String("cellBorder"))) {
        setCellBorder(key, value);
    } else if (key.startsWith(QLatin1String("headerBorder"))) {
        setHeaderBorder(key, value);
    } else {
        VPMLLayout::setStyle(key, value);
    }
}

void VPMLTable::setCellBorder(const QStringRef &key, const QStringRef &value)
{
    setBorderPens(m_cellHorizontalPen, m_cellVerticalPen, key, value);
}

void VPMLTable::setHeaderBorder(const QStringRef &key, const QStringRef &value)
{
    setBorderPens(m_headerHorizontalPen, m_headerVerticalPen, key, value);
    m_headerBorderSet = true;
}

void VPMLTable::setBorderPens(BorderSide &horizontal, BorderSide &vertical, const QStringRef &key,
                              const QStringRef &value)
{
    const QVector<QStringRef> parts = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return;
    VPMLBorders::setSideStyle(horizontal, key, parts.at(0));
    VPMLBorders::setSideStyle(vertical, key, parts.at(parts.size() > 1 ? 1 : 0));
}

bool VPMLTable::fitsGrid(qint64 rows, qint64 columns) const
{
    return rows * columns <= MaximumSlots;
}

void VPMLTable::leaveOut(VPMLLayout *layout)
{
    qWarning() << "Table cell left out: the table would exceed" << MaximumSlots << "grid slots";
    m_leftOut.append(layout);
}

void VPMLTable::addHeader(VPMLTableHeader *header)
{
    // finish() widens every row to the number of headers.
    if (!fitsGrid(m_grid.size(), std::max<qint64>(m_columnCount, m_shared->headers.size() + 1))) {
        leaveOut(header);
        return;
    }
    m_shared->headers.append(header);
    m_layouts.append(header);
    // Without a table width a share of it is nothing.
    const double width = header->widthIsPercent()
        ? header->widthValue() * std::max(0.0, m_declaredSize.width())
        : header->widthValue();
    m_columnWidths.append(width);
}

void VPMLTable::addCell(int row, VPMLTableCell *cell)
{
    // Every grid row is kept as wide as the widest, so only a new column
    // costs a pass over the rows; a row's first free slot is the same.
    int column = 0;
    if (row >= 0 && row < m_grid.size()) {
        column = m_grid.at(row).indexOf(nullptr);
        if (column < 0)
            column = m_grid.at(row).size();
    }
    const qint64 rowEnd = qint64(row) + cell->rowspan();
    const qint64 columnEnd = qint64(column) + cell->colspan();
    const qint64 width = std::max({qint64(m_columnCount), qint64(m_shared->headers.size()), columnEnd});
    if (row < 0 || !fitsGrid(std::max(qint64(m_grid.size()), rowEnd), width)) {
        leaveOut(cell);
        return;
    }
    const int end = int(rowEnd);

    for (int r = m_grid.size(); r < end; ++r)
        m_grid.append(Row(m_columnCount));
    if (columnEnd > m_columnCount) {
        for (Row &gridRow : m_grid)
            gridRow.resize(int(columnEnd));
    }

    cell->setAnchor(row, column);
    m_layouts.append(cell);

    // Only the first column and the first row of the span are marked: the
    // slots inside a two-way span stay free for later cells.
    for (int r = row; r < end; ++r)
        m_grid[r][column] = cell;
    for (int c = column; c < columnEnd; ++c)
        m_grid[row][c] = cell;

    m_rowCount = std::max(m_rowCount, end);
    m_columnCount = std::max(m_columnCount, int(columnEnd));
}

void VPMLTable::finish()
{
    m_rowHeights.resize(m_rowCount);
    if (m_shared->headers.size() < m_columnCount) {
        m_shared->headers.resize(m_columnCount);
        m_columnWidths.resize(m_columnCount);
    } else {
        m_columnCount = m_shared->headers.size();
    }
    for (Row &gridRow : m_grid) {
        if (gridRow.size() < m_columnCount)
            gridRow.resize(m_columnCount);
    }
    if (!m_headerBorderSet) {
        m_headerHorizontalPen = m_cellHorizontalPen;
        m_headerVerticalPen = m_cellVerticalPen;
    }
}

bool VPMLTable::isNearZero(double value)
{
    return std::abs(value) < std::numeric_limits<double>::epsilon();
}

void VPMLTable::distribute(double target, QVector<double> &values, int first, int count)
{
    double total = 0;
    int zeros = 0;
    for (int i = first; i < first + count; ++i) {
        total += values.at(i);
        if (isNearZero(values.at(i)))
            ++zeros;
    }
    if (!(target > total))
        return;
    for (int i = first; i < first + count; ++i) {
        if (zeros > 0) {
            if (isNearZero(values.at(i)))
                values[i] = (target - total) / zeros;
        } else {
            values[i] *= target / total;
        }
    }
}

VPMLTableCell *VPMLTable::cellAt(int row, int column) const
{
    if (row < 0 || row >= m_grid.size() || column < 0 || column >= m_grid.at(row).size())
        return nullptr;
    return m_grid.at(row).at(column);
}

VPMLTableHeader *VPMLTable::headerAt(int column) const
{
    return m_shared->headers.value(column);
}

double VPMLTable::spanWidth(const VPMLTableCell *cell) const
{
    double width = 0;
    for (int c = cell->column(); c < cell->column() + cell->colspan() && c < m_columnWidths.size(); ++c)
        width += m_columnWidths.at(c);
    return width;
}

double VPMLTable::spanHeight(const VPMLTableCell *cell) const
{
    double height = 0;
    for (int r = cell->row(); r < cell->row() + cell->rowspan() && r < m_rowHeights.size(); ++r)
        height += m_rowHeights.at(r);
    return height;
}

void VPMLTable::arrangeObjects(QPaintDevice *device)
{
    // Cells added after the end tag would reach rows and columns without a size.
    if (m_rowHeights.size() < m_rowCount || m_columnWidths.size() < m_columnCount)
        finish();

    const QVector<VPMLTableHeader *> &headers = m_shared->headers;
    for (int i = 0; i < headers.size(); ++i) {
        VPMLTableHeader *header = headers.at(i);
        if (!header)
            continue;
        const QSizeF measured = header->measure(device, QSizeF(m_columnWidths.value(i), -1));
        m_headerHeight = std::max({m_headerHeight, measured.height(), header->declaredSize().height()});
    }

    // Columns widen for declared cell widths only, never for measured content.
    for (int r = 0; r < m_grid.size(); ++r) {
        for (int c = 0; c < m_grid.at(r).size(); ++c) {
            VPMLTableCell *cell = m_grid.at(r).at(c);
            if (!isAnchoredAt(cell, r, c, 0))
                continue;
            if (cell->colspan() == 1 && cell->declaredSize().width() > m_columnWidths.at(c))
                m_columnWidths[c] = cell->declaredSize().width();
            if (cell->rowspan() == 1) {
                const QSizeF measured = cell->measure(device, QSizeF(spanWidth(cell), -1));
                m_rowHeights[r] = std::max(m_rowHeights.at(r), measured.height());
            }
        }
    }

    for (int r = 0; r < m_grid.size(); ++r) {
        for (int c = 0; c < m_grid.at(r).size(); ++c) {
            VPMLTableCell *cell = m_grid.at(r).at(c);
            if (!isAnchoredAt(cell, r, c, 0))
                continue;
            const double width = std::max(spanWidth(cell), cell->declaredSize().width());
            if (cell->colspan() > 1)
                distribute(width, m_columnWidths, c, cell->colspan());
            if (cell->rowspan() > 1) {
                const QSizeF measured = cell->measure(device, QSizeF(width, -1));
                distribute(measured.height(), m_rowHeights, r, cell->rowspan());
            }
        }
    }

    // The columns fill the box inside the paddings, where the grid is drawn.
    distribute(m_declaredSize.width() - m_paddings.left() - m_paddings.right(), m_columnWidths, 0,
               m_columnWidths.size());

    double x = 0;
    for (int i = 0; i < headers.size(); ++i) {
        VPMLTableHeader *header = headers.at(i);
        if (!header)
            continue;
        const QSizeF size(m_columnWidths.at(i), m_headerHeight);
        header->placeAt(QPointF(x, 0));
        header->setSize(size);
        header->setDeclaredSizeValue(size);
        x += m_columnWidths.at(i);
    }

    double y = m_headerHeight;
    for (int r = 0; r < m_grid.size(); ++r) {
        x = 0;
        for (int c = 0; c < m_grid.at(r).size(); ++c) {
            VPMLTableCell *cell = m_grid.at(r).at(c);
            if (isAnchoredAt(cell, r, c, 0)) {
                const QSizeF size(spanWidth(cell), spanHeight(cell));
                cell->placeAt(QPointF(x, y));
                cell->setSize(size);
                cell->setDeclaredSizeValue(size);
            }
            if (cell)
                x += m_columnWidths.at(c);
        }
        y += m_rowHeights.at(r);
    }

    // The box holds the paddings around the header and rows, as any box does.
    double height = m_paddings.top() + m_headerHeight + m_paddings.bottom();
    for (double rowHeight : qAsConst(m_rowHeights))
        height += rowHeight;
    m_declaredSize.setHeight(height);
}

int VPMLTable::rowOffset() const
{
    // The first cell met row by row is anchored in its own grid row, so its
    // row number tells how far the part's rows were moved up; an empty leading
    // row (an empty "tr") does not hide it.
    for (int r = 0; r < m_grid.size(); ++r) {
        for (const VPMLTableCell *cell : m_grid.at(r)) {
            if (cell)
                return cell->row() - r;
        }
    }
    return 0;
}

bool VPMLTable::isAnchoredAt(const VPMLTableCell *cell, int row, int column, int offset)
{
    return cell && cell->row() == row + offset && cell->column() == column;
}

int VPMLTable::rowGroupSize(int start, int offset) const
{
    // A row span starting in the group pulls the rows it covers into the
    // group, and so do the spans starting in those rows.
    int result = 1;
    int pending = 1;
    for (int i = 0; start + i < m_rowCount; ++i) {
        const Row &gridRow = m_grid.at(start + i);
        for (int c = 0; c < gridRow.size(); ++c) {
            const VPMLTableCell *cell = gridRow.at(c);
            if (isAnchoredAt(cell, start + i, c, offset) && i + cell->rowspan() > result) {
                result = i + cell->rowspan();
                pending = cell->rowspan();
            }
        }
        if (pending == 1)
            break;
        --pending;
    }
    return std::min(result, m_rowCount - start);
}

double VPMLTable::rowsHeight(int start, int count) const
{
    double height = 0;
    for (int i = start; i < start + count; ++i)
        height += m_rowHeights.at(i);
    return height;
}

void VPMLTable::appendRows(const QVector<Row> &rows, const QVector<double> &heights)
{
    // A cell covers several slots, but only rows of one group, and groups
    // move whole: it is new to this part the first time it is met here.
    QSet<VPMLTableCell *> appended;
    for (const Row &gridRow : rows) {
        for (VPMLTableCell *cell : gridRow) {
            if (cell && !appended.contains(cell)) {
                appended.insert(cell);
                m_layouts.append(cell);
            }
        }
    }
    m_grid += rows;
    m_rowHeights += heights;
    m_rowCount += rows.size();
}

void VPMLTable::removeFirstRows(int count)
{
    QSet<VPMLLayout *> removed;
    for (int i = 0; i < count; ++i) {
        for (VPMLTableCell *cell : qAsConst(m_grid.at(i)))
            removed.insert(cell);
    }
    m_layouts.erase(std::remove_if(m_layouts.begin(), m_layouts.end(),
                                   [&removed](VPMLLayout *layout) { return removed.contains(layout); }),
                    m_layouts.end());
    m_grid.remove(0, count);
    m_rowHeights.remove(0, count);
    m_rowCount -= count;
}

VPMLLayout::SplitStatus VPMLTable::split(double pageHeight, VPMLLayout *target, double windowTop, double &carry)
{
    qDebug() << "table split :" << m_position << target->position() << m_declaredSize << windowTop;
    const double limit = pageHeight + windowTop;
    if (limit >= m_position.y() + m_declaredSize.height()) {
        target->addLayout(this);
        return CurrentPage;
    }
    if (m_position.y() >= limit)
        return NextPage;
    if (m_rowCount == 0)
        return NothingLeft;

    // Rows paint below the top padding and the header; the part's box ends
    // with the bottom padding.
    const double rowsTop = m_position.y() + m_paddings.top() + m_headerHeight;
    const double bottomPadding = m_paddings.bottom();
    const int offset = rowOffset();
    int groupSize = rowGroupSize(0, offset);
    double groupHeight = rowsHeight(0, groupSize);

    // Not even the first group fits. Below the top of the window the table
    // waits for the next page, as a leaf does; at the top it goes here anyway,
    // or it would never get anywhere.
    const bool atWindowTop = !(m_position.y() > windowTop + PositionTolerance);
    if (rowsTop + groupHeight + bottomPadding > limit && !atWindowTop) {
        carry = std::max(carry, limit - m_position.y());
        return NextPage;
    }

    // Rows are counted group by group first and moved in one go.
    int count = 0;
    double moved = 0;
    if (rowsTop + groupHeight + bottomPadding > limit) {
        count = groupSize;
        moved = groupHeight;
    } else {
        while (count < m_rowCount && rowsTop + moved + groupHeight + bottomPadding <= limit) {
            moved += groupHeight;
            count += groupSize;
            if (count == m_rowCount)
                break;
            groupSize = rowGroupSize(count, offset);
            groupHeight = rowsHeight(count, groupSize);
        }
    }
    if (count == 0) {
        qWarning() << "Failed to split table.";
        return NothingLeft;
    }

    auto *part = new VPMLTable;
    part->placeAt(m_position);
    part->m_shared = m_shared;
    part->m_columnCount = m_columnCount;
    part->m_columnWidths = m_columnWidths;
    part->m_headerHeight = m_headerHeight;
    part->m_borders = m_borders;
    part->m_paddings = m_paddings;
    part->m_cellHorizontalPen = m_cellHorizontalPen;
    part->m_cellVerticalPen = m_cellVerticalPen;
    part->m_headerHorizontalPen = m_headerHorizontalPen;
    part->m_headerVerticalPen = m_headerVerticalPen;
    part->m_headerBorderSet = m_headerBorderSet;
    part->m_zIndex = m_zIndex;
    part->appendRows(m_grid.mid(0, count), m_rowHeights.mid(0, count));
    removeFirstRows(count);
    // Both pieces are tables of their own from here on: a part measured or
    // arranged again must not reach for rows it does not have.
    part->renumberRows();
    renumberRows();

    part->setDeclaredSizeValue(
        QSizeF(m_declaredSize.width(), m_paddings.top() + m_headerHeight + moved + bottomPadding));
    m_position.ry() += moved;
    m_declaredSize.rheight() -= moved;
    target->addLayout(part);
    carry = std::max(carry, limit - m_position.y());
    return Split;
}

void VPMLTable::renumberRows()
{
    // Rows cut off the front of a table leave their cells with the row
    // numbers and positions they had in the whole table.
    const int offset = rowOffset();
    if (offset == 0 || m_columnCount == 0)
        return;

    QVector<QPair<VPMLTableCell *, int>> anchored;
    double y = m_headerHeight;
    for (int i = 0; i < m_grid.size(); ++i) {
        const Row &gridRow = m_grid.at(i);
        for (int c = 0; c < gridRow.size(); ++c) {
            VPMLTableCell *cell = gridRow.at(c);
            if (isAnchoredAt(cell, i, c, offset)) {
                anchored.append({cell, i});
                cell->placeAt(QPointF(cell->position().x(), y));
            }
        }
        y += m_rowHeights.at(i);
    }
    for (const auto &entry : qAsConst(anchored))
        entry.first->setRow(entry.second);
}

QRectF VPMLTable::slotRect(QPaintDevice *device, int row, int column, const QVector<double> &lefts,
                           const QVector<double> &tops) const
{
    VPMLTableCell *cell = m_grid.at(row).at(column);
    if (isAnchoredAt(cell, row, column, 0))
        return cell->geometry(device);
    if (cell)
        return QRectF();
    return QRectF(lefts.at(column), tops.at(row), m_columnWidths.at(column), m_rowHeights.at(row));
}

void VPMLTable::drawGridLines(QPainter &painter, const QRectF &inner, double scale)
{
    QPaintDevice *device = painter.device();
    m_borders.draw(painter, inner, scale);
    const QPointF corner = inner.topLeft() * scale;
    const auto deviceRect = [corner, scale](const QRectF &rect) { return scaledRect(rect, scale).translated(corner); };

    painter.save();
    if (m_headerHorizontalPen.isVisible()) {
        painter.setPen(m_headerHorizontalPen.pen(scale));
        const double y = (inner.y() + m_headerHeight) * scale;
        painter.drawLine(QPointF(inner.x() * scale, y), QPointF((inner.x() + inner.width()) * scale, y));
    }
    if (m_headerVerticalPen.isVisible()) {
        painter.setPen(m_headerVerticalPen.pen(scale));
        // A header whose placed size is empty measures itself again here.
        QMutexLocker locker(&m_shared->paintLock);
        const QVector<VPMLTableHeader *> &headers = m_shared->headers;
        for (int i = 0; i < headers.size() && i < m_columnCount - 1; ++i) {
            if (!headers.at(i))
                continue;
            const QRectF rect = deviceRect(headers.at(i)->geometry(device));
            painter.drawLine(rect.topRight(), rect.bottomRight());
        }
    }

    QVector<double> lefts{0};
    for (double width : qAsConst(m_columnWidths))
        lefts.append(lefts.last() + width);
    QVector<double> tops{m_headerHeight};
    for (double height : qAsConst(m_rowHeights))
        tops.append(tops.last() + height);
    // Slots in a line along the pen's direction are walked one after another,
    // and pieces that continue each other are drawn as one line: a large
    // empty grid costs a line per row and column, not one per slot.
    const auto continues = [](const QPointF &end, const QPointF &start) {
        return std::abs(end.x() - start.x()) < 1e-6 && std::abs(end.y() - start.y()) < 1e-6;
    };
    for (int pass = 0; pass < 2; ++pass) {
        const bool horizontal = pass == 0;
        const BorderSide &pen = horizontal ? m_cellHorizontalPen : m_cellVerticalPen;
        if (!pen.isVisible())
            continue;
        painter.setPen(pen.pen(scale));
        const int lines = horizontal ? m_grid.size() : m_columnCount;
        const int steps = horizontal ? m_columnCount : m_grid.size();
        for (int line = 0; line < lines; ++line) {
            if (horizontal ? line == m_rowCount - 1 : line == m_columnCount - 1)
                continue;
            QLineF run;
            bool open = false;
            for (int step = 0; step < steps; ++step) {
                const int r = horizontal ? line : step;
                const int c = horizontal ? step : line;
                if (c >= m_grid.at(r).size())
                    continue;
                const QRectF slot = slotRect(device, r, c, lefts, tops);
                if (!(slot.width() > 0 && slot.height() > 0))
                    continue;
                const QRectF rect = deviceRect(slot);
                const QLineF piece = horizontal ? QLineF(rect.bottomLeft(), rect.bottomRight())
                                                : QLineF(rect.topRight(), rect.bottomRight());
                if (open && continues(run.p2(), piece.p1())) {
                    run.setP2(piece.p2());
                    continue;
                }
                if (open)
                    painter.drawLine(run);
                run = piece;
                open = true;
            }
            if (open)
                painter.drawLine(run);
        }
    }
    painter.restore();
}

void VPMLTable::paint(QPainter &painter, const QPointF &origin, const QRectF &clip, double scale,
                      const QPointF &translation)
{
    // A table is never the outermost box, so translation and clip do not
    // apply, and it has no background of its own.
    Q_UNUSED(clip)
    Q_UNUSED(translation)
    QPaintDevice *device = painter.device();
    const QRectF box = contentRect(device, QSizeF(-1, -1)).translated(origin);
    const QRectF inner = box.marginsRemoved(m_paddings);

    drawGridLines(painter, inner, scale);

    const QPointF corner = inner.topLeft();
    {
        QMutexLocker locker(&m_shared->paintLock);
        for (VPMLTableHeader *header : qAsConst(m_shared->headers)) {
            if (header)
                header->paint(painter, corner, header->geometry(device).translated(corner), scale, QPointF(0, 0));
        }
    }
    for (int r = 0; r < m_grid.size(); ++r) {
        for (int c = 0; c < m_grid.at(r).size(); ++c) {
            VPMLTableCell *cell = m_grid.at(r).at(c);
            if (isAnchoredAt(cell, r, c, 0))
                cell->paint(painter, corner, cell->geometry(device).translated(corner), scale, QPointF(0, 0));
        }
    }
}
