/*
 * Reads a "th" width either as a percentage, held as a fraction (50% gives 0.5), or as
 * millimetres; the height is always millimetres.
 */
#include "vpml_table_header.h"

VPMLTableHeader::~VPMLTableHeader() = default;

void VPMLTableHeader::setDeclaredSize(const QStringRef &width, const QStringRef &height)
{
    m_widthIsPercent = width.endsWith(QLatin1Char('%'));
    if (m_widthIsPercent)
        m_widthValue = parseNumber(width.left(width.size() - 1)) / 100;
    else
        m_widthValue = parseLength(width, Millimetre);
    m_declaredSize.setHeight(parseLength(height, Millimetre));
}
