#pragma once

#include "vpml_layout.h"

// A "td" box. row and column are its anchor, the upper-left grid slot it
// covers; the spans say how many rows and columns it covers from there.
class VPMLTableCell : public VPMLLayout
{
public:
    // Spans outside this range are held at its ends.
    static constexpr int MaximumSpan = 1000;

    VPMLTableCell() = default;
    ~VPMLTableCell() override;

    // Empty texts give 1.
    void setSpan(const QStringRef &rowspan, const QStringRef &colspan);

    int row() const { return m_row; }
    int column() const { return m_column; }
    int rowspan() const { return m_rowspan; }
    int colspan() const { return m_colspan; }
    void setAnchor(int row, int column);
    void setRow(int row) { m_row = row; }

private:
    static int parseSpan(const QStringRef &text);

    int m_row = -1;
    int m_column = -1;
    int m_rowspan = 1;
    int m_colspan = 1;
};
