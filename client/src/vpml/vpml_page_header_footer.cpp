/*
 * Fills in and paints a header or footer: registered page indexes receive the current and total
 * page texts, and paintNumbered does both steps for one page.
 */
#include "vpml_page_header_footer.h"

#include "vpml_page_index.h"

VPMLPageHeaderFooter::~VPMLPageHeaderFooter() = default;

void VPMLPageHeaderFooter::addPageIndex(VPMLPageIndex *pageIndex)
{
    m_pageIndexes.append(pageIndex);
}

void VPMLPageHeaderFooter::setPageNumbers(const QString &current, const QString &total)
{
    for (VPMLPageIndex *pageIndex : qAsConst(m_pageIndexes))
        pageIndex->setPageNumbers(current, total);
}

void VPMLPageHeaderFooter::paintNumbered(QPainter &painter, const QPointF &origin, const QRectF &clip,
                                         double scale, const QString &current, const QString &total)
{
    // Held across numbering and painting, so another page sharing this band cannot change the
    // numbers between the two.
    QMutexLocker locker(&m_paintLock);
    setPageNumbers(current, total);
    paint(painter, origin, clip, scale, QPointF(0, 0));
}
