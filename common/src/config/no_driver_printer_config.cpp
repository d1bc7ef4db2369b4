#include "no_driver_printer_config.h"

namespace {

const QString idKey = QStringLiteral("id");

} // namespace

NoDriverPrinterConfig::NoDriverPrinterConfig(const QString &group, SettingsStore *settings)
    : AbstractConfig(group, settings)
{
}

QList<NoDriverPrinterConfig::PrinterConfig> NoDriverPrinterConfig::printers() const
{
    const QStringList children = settingsStore()->childGroups(encodeGroupName(group()));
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
