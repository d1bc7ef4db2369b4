/*
 * Fills a page-number format and sizes the result: setPageNumbers writes the filled text for each
 * page, and measure sizes the text with the page count standing for both numbers, dropping its own
 * size when the count changes.
 */
#include "vpml_page_index.h"

VPMLPageIndex::VPMLPageIndex() = default;

VPMLPageIndex::~VPMLPageIndex() = default;

QString VPMLPageIndex::filled(const QString &current, const QString &total) const
{
    QString text = m_format;
    text.replace(QLatin1String("currentPageNumber"), current);
    text.replace(QLatin1String("totalPageNumber"), total);
    return text;
}

void VPMLPageIndex::setPageNumbers(const QString &current, const QString &total)
{
    // A size given by the box is kept; a measured one is forgotten when, say, the count goes from
    // "9" to "99".
    if (m_ownSize && total != m_measuredTotal) {
        m_size = QSizeF(-1, -1);
        m_ownSize = false;
    }
    m_total = total;
    setValue(filled(current, total));
}

QSizeF VPMLPageIndex::measure(QPaintDevice *device, const QSizeF &offered)
{
    if (isMeasured(m_size))
        return m_size;
    // No page number is wider than the page count in digits.
    const QString shown = text();
    setValue(filled(m_total, m_total));
    const QSizeF size = VPMLText::measure(device, offered);
    setValue(shown);
    m_ownSize = isMeasured(size);
    m_measuredTotal = m_total;
    return size;
}

void VPMLPageIndex::setSize(const QSizeF &size)
{
    VPMLText::setSize(size);
    m_ownSize = false;
}
