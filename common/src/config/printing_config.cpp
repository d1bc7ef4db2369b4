/*
 * Per-printer print options kept in a settings group named after the printer. Most getters fall
 * back to fixed defaults, but duplex mode, orientation, print data type, resolution and printer
 * type fall back to member defaults that the setDefault methods change, so unstored keys follow
 * whatever default was set last. The int defaults are read with load() and assigned directly,
 * while the printer type string has its own mutex, so defaults can change while other threads
 * read.
 */
#include "printing_config.h"

// The printer name becomes the group, encoded by AbstractConfig when paths are built.
PrintingConfig::PrintingConfig(const QString &printerName, SettingsStore *settings)
    : AbstractConfig(printerName, settings)
{
}

bool PrintingConfig::autoOrientation() const
{
    return value(QStringLiteral("autoOrientation"), true).toBool();
}

void PrintingConfig::setAutoOrientation(bool v)
{
    setValue(QStringLiteral("autoOrientation"), v);
}

bool PrintingConfig::autoPageSize() const
{
    return value(QStringLiteral("autoPageSize"), false).toBool();
}

void PrintingConfig::setAutoPageSize(bool v)
{
    setValue(QStringLiteral("autoPageSize"), v);
}

int PrintingConfig::duplexMode() const
{
    return value(QStringLiteral("duplexMode"), m_defaultDuplexMode.load()).toInt();
}

void PrintingConfig::setDuplexMode(int v)
{
    setValue(QStringLiteral("duplexMode"), v);
}

bool PrintingConfig::fontEmbedding() const
{
    return value(QStringLiteral("fontEmbedding"), true).toBool();
}

void PrintingConfig::setFontEmbedding(bool v)
{
    setValue(QStringLiteral("fontEmbedding"), v);
}

bool PrintingConfig::forceNoPageMargins() const
{
    return value(QStringLiteral("forceNoPageMargins"), false).toBool();
}

void PrintingConfig::setForceNoPageMargins(bool v)
{
    setValue(QStringLiteral("forceNoPageMargins"), v);
}

bool PrintingConfig::needBottomLogo() const
{
    return value(QStringLiteral("needBottomLogo"), false).toBool();
}

void PrintingConfig::setNeedBottomLogo(bool v)
{
    setValue(QStringLiteral("needBottomLogo"), v);
}

bool PrintingConfig::needTopLogo() const
{
    return value(QStringLiteral("needTopLogo"), false).toBool();
}

void PrintingConfig::setNeedTopLogo(bool v)
{
    setValue(QStringLiteral("needTopLogo"), v);
}

int PrintingConfig::orientation() const
{
    return value(QStringLiteral("orientation"), m_defaultOrientation.load()).toInt();
}

void PrintingConfig::setOrientation(int v)
{
    setValue(QStringLiteral("orientation"), v);
}

QPointF PrintingConfig::offset() const
{
    // Two doubles, each 0.0 when absent; the setter's parameter gives the unit as millimetres.
    return QPointF(value(QStringLiteral("horizontalOffset"), 0.0).toDouble(),
                   value(QStringLiteral("verticalOffset"), 0.0).toDouble());
}

void PrintingConfig::setOffset(const QPointF &millimetres)
{
    setValue(QStringLiteral("horizontalOffset"), millimetres.x());
    setValue(QStringLiteral("verticalOffset"), millimetres.y());
}

double PrintingConfig::pageScale() const
{
    // Defaults to 1.0, that is no scaling.
    return value(QStringLiteral("pageScale"), static_cast<double>(1.0f)).toDouble();
}

void PrintingConfig::setPageScale(double v)
{
    setValue(QStringLiteral("pageScale"), v);
}

int PrintingConfig::printDataType() const
{
    const int type = value(QStringLiteral("printDataType"), m_defaultPrintDataType.load()).toInt();
    // Values of 4 and above read as 0, e.g. a stored 5 becomes 0 while 2 or 3 pass through;
    // negative values are not clamped.
    return type >= 4 ? 0 : type;
}

void PrintingConfig::setPrintDataType(int v)
{
    setValue(QStringLiteral("printDataType"), v);
}

QString PrintingConfig::printDensity() const
{
    // An empty string means nothing is stored.
    return value(QStringLiteral("printDensity"), QString()).toString();
}

void PrintingConfig::setPrintDensity(const QString &v)
{
    setValue(QStringLiteral("printDensity"), v);
}

QString PrintingConfig::printSpeed() const
{
    return value(QStringLiteral("printSpeed"), QString()).toString();
}

void PrintingConfig::setPrintSpeed(const QString &v)
{
    setValue(QStringLiteral("printSpeed"), v);
}

QString PrintingConfig::printerType() const
{
    // Falls back to the mutex-guarded default, read afresh on each call.
    return value(QStringLiteral("printerType"), defaultPrinterType()).toString();
}

void PrintingConfig::setPrinterType(const QString &v)
{
    setValue(QStringLiteral("printerType"), v);
}

int PrintingConfig::resolution() const
{
    return value(QStringLiteral("resolution"), m_defaultResolution.load()).toInt();
}

void PrintingConfig::setResolution(int dpi)
{
    // Zero and negative values are ignored, so setResolution(0) leaves the stored or default
    // resolution as it was.
    if (dpi <= 0)
        return;
    setValue(QStringLiteral("resolution"), dpi);
}

int PrintingConfig::rotate() const
{
    return value(QStringLiteral("rotate"), 0).toInt();
}

void PrintingConfig::setRotate(int degrees)
{
    setValue(QStringLiteral("rotate"), degrees);
}

void PrintingConfig::setDefaultDuplexMode(int v)
{
    // Changes only later reads where no duplexMode is stored; stored values stay.
    m_defaultDuplexMode = v;
}

void PrintingConfig::setDefaultOrientation(int v)
{
    m_defaultOrientation = v;
}

void PrintingConfig::setDefaultPrintDataType(int v)
{
    m_defaultPrintDataType = v;
}

void PrintingConfig::setDefaultPrinterType(const QString &v)
{
    QMutexLocker locker(&m_defaultPrinterTypeMutex);
    // The string default is guarded by a mutex because, unlike the int defaults, it is not
    // assigned through an atomic.
    m_defaultPrinterType = v;
}

void PrintingConfig::setDefaultResolution(int dpi)
{
    m_defaultResolution = dpi;
}

QString PrintingConfig::defaultPrinterType() const
{
    QMutexLocker locker(&m_defaultPrinterTypeMutex);
    // Returns a copy taken under the lock.
    return m_defaultPrinterType;
}
