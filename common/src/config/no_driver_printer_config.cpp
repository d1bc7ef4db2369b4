#include "no_driver_printer_config.h"

#include <QMutexLocker>

namespace {

const QString idKey = QStringLiteral("id");

} // namespace

NoDriverPrinterConfig::NoDriverPrinterConfig(const QString &group, QSettings *settings)
    : AbstractConfig(group, settings)
{
}

QList<NoDriverPrinterConfig::PrinterConfig> NoDriverPrinterConfig::printers() const
{
    QStringList children;
    {
        QMutexLocker locker(&settingsMutex());
        QSettings *settings = settingsObject();
        settings->beginGroup(encodeGroupName(group()));
        children = settings->childGroups();
        settings->endGroup();
    }
    QList<PrinterConfig> result;
    result.reserve(children.size());
    // Child names are read as stored, that is still encoded.
    for (const QString &child : children)
        result.append({value(child, idKey, QVariant()).toString(), decodeGroupName(child)});
    return result;
}

void NoDriverPrinterConfig::addPrinter(const PrinterConfig &printer)
{
    setValue(encodeGroupName(printer.name), idKey, printer.id);
}

void NoDriverPrinterConfig::removePrinter(const QString &name)
{
    // An empty name would remove the whole section.
    if (name.isEmpty())
        return;
    remove(encodeGroupName(name));
}
