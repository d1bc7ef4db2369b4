/*
 * Resolves orientation, page size and rotation in three steps: the value the request's
 * printingConfig carries, else the printer's setting, else true, false and 0. load records for
 * each key whether it was present, so a present false or 0 still beats the printer; called before
 * load, the getters see no printer and give the fixed defaults.
 */
#include "print_overrides.h"

#include "printer/printer.h"

void PrintOverrides::load(const QJsonObject &printingConfig, Printer *printer)
{
    // Kept only for the fallbacks in the getters; null is allowed.
    m_printer = printer;
    const auto autoOrientation = printingConfig.constFind(QLatin1String("autoOrientation"));
    if (autoOrientation != printingConfig.constEnd()) {
        m_autoOrientation = autoOrientation.value().toBool(false);
        m_hasAutoOrientation = true;
    }
    const auto autoPageSize = printingConfig.constFind(QLatin1String("autoPageSize"));
    if (autoPageSize != printingConfig.constEnd()) {
        m_autoPageSize = autoPageSize.value().toBool(false);
        m_hasAutoPageSize = true;
    }
    const auto rotate = printingConfig.constFind(QLatin1String("rotate"));
    if (rotate != printingConfig.constEnd()) {
        m_rotate = rotate.value().toInt(0);
        m_hasRotate = true;
    }
}

// Without a printer the settings' own defaults stand in.
bool PrintOverrides::autoOrientation() const
{
    if (m_hasAutoOrientation)
        return m_autoOrientation;
    // For example, no key and no printer gives true, the one fallback that is on.
    return m_printer ? m_printer->autoOrientation() : true;
}

bool PrintOverrides::autoPageSize() const
{
    if (m_hasAutoPageSize)
        return m_autoPageSize;
    return m_printer ? m_printer->autoPageSize() : false;
}

int PrintOverrides::rotate() const
{
    if (m_hasRotate)
        return m_rotate;
    return m_printer ? m_printer->rotate() : 0;
}
