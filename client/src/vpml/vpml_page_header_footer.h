#pragma once

#include "vpml_layout.h"

#include <QMutex>
#include <QVector>

class VPMLPageIndex;

// The header or footer of a page. Every page cut from one page shares it, so
// filling in the page numbers and painting happen under one lock.
class VPMLPageHeaderFooter : public VPMLLayout
{
public:
    VPMLPageHeaderFooter() = default;
    ~VPMLPageHeaderFooter() override;

    // The index stays owned by the element tree below this box.
    void addPageIndex(VPMLPageIndex *pageIndex);
    void setPageNumbers(const QString &current, const QString &total);

    // Numbers the page indexes and paints the box as one step.
    void paintNumbered(QPainter &painter, const QPointF &origin, const QRectF &clip, double scale,
                       const QString &current, const QString &total);

private:
    QVector<VPMLPageIndex *> m_pageIndexes;
    QMutex m_paintLock;
};
