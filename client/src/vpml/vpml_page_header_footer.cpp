#include "vpml_page_header_footer.h"

VPMLPageHeaderFooter::~VPMLPageHeaderFooter() = default;

void VPMLPageHeaderFooter::addPageIndex(VPMLPageIndex *pageIndex)
{
    m_pageIndexes.append(pageIndex);
}

void VPMLPageHeaderFooter::setPageNumbers(const QString &current, const QString &total)
{
    Q_UNUSED(current)
    Q_UNUSED(total)
}

void VPMLPageHeaderFooter::paintNumbered(QPainter &painter, const QPointF &origin, const QRectF &clip,
                                         double scale, const QString &current, const QString &total)
{
    QMutexLocker locker(&m_paintLock);
    setPageNumbers(current, total);
    paint(painter, origin, clip, scale, QPointF(0, 0));
}
