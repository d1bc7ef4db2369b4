#include "vpml_page_index.h"

VPMLPageIndex::VPMLPageIndex() = default;

VPMLPageIndex::~VPMLPageIndex() = default;

void VPMLPageIndex::setPageNumbers(const QString &current, const QString &total)
{
    QString text = m_format;
    text.replace(QLatin1String("currentPageNumber"), current);
    text.replace(QLatin1String("totalPageNumber"), total);
    setValue(text);
}
