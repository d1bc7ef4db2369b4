#pragma once

#include "vpml_layout.h"

#include <QMutex>

#include <memory>

class VPMLTableCell;
class VPMLTableHeader;

// A grid of "td" cells under an optional row of "th" column headers. Columns
// are as wide as their headers (or the widest declared cell), rows as tall as
// their tallest cell; both stretch to the declared table size. A table is cut
// between pages by whole groups of rows, and every part repeats the header.
class VPMLTable : public VPMLLayout
{
public:
    using Row = QVector<VPMLTableCell *>;

    // Spans and rows multiply: the grid is held to this many slots, so a few
    // cells cannot claim memory and painting time without bound. A cell or
    // header that would go beyond it is left out (kept, never placed).
    static constexpr qint64 MaximumSlots = 1000000;
    // Positions closer than this (mm) to the top of a page's window count as
    // at its top.
    static constexpr double PositionTolerance = 1e-6;

    VPMLTable();
    ~VPMLTable() override;

    void setStyle(const QStringRef &key, const QStringRef &value) override;
    SplitStatus split(double pageHeight, VPMLLayout *target, double windowTop, double &carry) override;
    void arrangeObjects(QPaintDevice *device) override;
    void paint(QPainter &painter, const QPointF &origin, const QRectF &clip, double scale,
               const QPointF &translation) override;

    // Reading, in document order; finish at the end tag.
    void addHeader(VPMLTableHeader *header);
    void addCell(int row, VPMLTableCell *cell);
    void finish();

    void setCellBorder(const QStringRef &key, const QStringRef &value);
    void setHeaderBorder(const QStringRef &key, const QStringRef &value);

    // Raises the values to sum up to target, never shrinking them: near-zero
    // values take the missing length in equal shares, else all grow in
    // proportion.
    static void distribute(double target, QVector<double> &values, int first, int count);

    int rowCount() const { return m_rowCount; }
    int columnCount() const { return m_columnCount; }
    QVector<double> columnWidths() const { return m_columnWidths; }
    QVector<double> rowHeights() const { return m_rowHeights; }
    double headerHeight() const { return m_headerHeight; }
    VPMLTableCell *cellAt(int row, int column) const;
    VPMLTableHeader *headerAt(int column) const;
    const BorderSide &cellHorizontalPen() const { return m_cellHorizontalPen; }
    const BorderSide &cellVerticalPen() const { return m_cellVerticalPen; }
    const BorderSide &headerHorizontalPen() const { return m_headerHorizontalPen; }
    const BorderSide &headerVerticalPen() const { return m_headerVerticalPen; }

private:
    // Headers are shared by every part of a split table and live as long as
    // the last of them; the lock keeps parts on different threads from
    // painting them at once.
    struct SharedHeaders {
        QVector<VPMLTableHeader *> headers;
        QMutex paintLock;
        ~SharedHeaders();
    };

    static void setBorderPens(BorderSide &horizontal, BorderSide &vertical, const QStringRef &key,
                              const QStringRef &value);
    static bool isNearZero(double value);

    // How many rows a part's row numbers run ahead of its grid rows.
    int rowOffset() const;
    static bool isAnchoredAt(const VPMLTableCell *cell, int row, int column, int offset);
    double spanWidth(const VPMLTableCell *cell) const;
    double spanHeight(const VPMLTableCell *cell) const;
    bool fitsGrid(qint64 rows, qint64 columns) const;
    void leaveOut(VPMLLayout *layout);
    // Rows from start that must stay together because of row spans.
    int rowGroupSize(int start, int offset) const;
    double rowsHeight(int start, int count) const;
    void appendRows(const QVector<Row> &rows, const QVector<double> &heights);
    void removeFirstRows(int count);
    void renumberRows();
    // The box of slot (row, column) in table content coordinates; null for a
    // slot covered by a cell anchored elsewhere.
    // lefts and tops are where the columns and rows begin.
    QRectF slotRect(QPaintDevice *device, int row, int column, const QVector<double> &lefts,
                    const QVector<double> &tops) const;
    void drawGridLines(QPainter &painter, const QRectF &inner, double scale);

    std::shared_ptr<SharedHeaders> m_shared;
    QVector<Row> m_grid;
    int m_rowCount = 0;
    int m_columnCount = 0;
    QVector<double> m_columnWidths;
    QVector<double> m_rowHeights;
    double m_headerHeight = 0;
    BorderSide m_cellHorizontalPen;
    BorderSide m_cellVerticalPen;
    BorderSide m_headerHorizontalPen;
    BorderSide m_headerVerticalPen;
    bool m_headerBorderSet = false;
    QList<VPMLLayout *> m_leftOut;
};
