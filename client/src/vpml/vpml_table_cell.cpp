#include "vpml_table_cell.h"

#include <algorithm>

VPMLTableCell::~VPMLTableCell() = default;

void VPMLTableCell::setSpan(const QStringRef &rowspan, const QStringRef &colspan)
{
    m_rowspan = parseSpan(rowspan);
    m_colspan = parseSpan(colspan);
}

void VPMLTableCell::setAnchor(int row, int column)
{
    m_row = row;
    m_column = column;
}

int VPMLTableCell::parseSpan(const QStringRef &text)
{
    if (text.isEmpty())
        return 1;
    // A span below 1 would reach rows the grid never grew; a huge one would
    // grow the grid without bound.
    return std::clamp(toInt(parseNumber(text)), 1, MaximumSpan);
}
