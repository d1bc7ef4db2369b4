/*
 * Reads the published printer configuration from JSON into a period and a map of entries keyed by
 * model. It then answers lookups and decides which printers of a snapshot get a new default print
 * data type. parse fills the map; printerConfig and rollout only read it.
 */
#include "remote_printer_configuration.h"

#include "log_excerpt.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

bool RemotePrinterConfiguration::parse(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        qCritical().noquote() << "Failed to parse :" << logExcerpt(text);
        return false;
    }
    const QJsonObject root = document.object();
    // A missing or non-numeric period reads as 0. A top-level array parses without error but gives
    // an empty object, so the period becomes 0 and no entry is added.
    m_period = root.value(QStringLiteral("period")).toInt();
    for (const QJsonValue &element : root.value(QStringLiteral("printers")).toArray()) {
        const QJsonObject printer = element.toObject();
        ModelEntry entry;
        entry.model = printer.value(QStringLiteral("model")).toString();
        if (printer.contains(QStringLiteral("printDataType"))) {
            const QJsonObject dataType = printer.value(QStringLiteral("printDataType")).toObject();
            entry.hasPrintDataType = true;
            entry.defaultType = dataType.value(QStringLiteral("defaultType")).toInt();
            entry.permillage = dataType.value(QStringLiteral("permillage")).toInt();
        }
        // Entries from an earlier parse stay. A model seen again replaces its entry, and a printer
        // without a model is stored under the empty name.
        m_entries.insert(entry.model, entry);
    }
    return true;
}

const RemotePrinterConfiguration::ModelEntry *RemotePrinterConfiguration::printerConfig(const QString &model) const
{
    const auto it = m_entries.constFind(model);
    return it == m_entries.constEnd() ? nullptr : &it.value();
}

QVector<RemotePrinterConfiguration::Update> RemotePrinterConfiguration::rollout(const PrinterSnapshot &printers,
                                                                                 int bucket) const
{
    QVector<Update> updates;
    for (const PrinterState &printer : printers) {
        if (printer.isRemote)
            continue;
        const ModelEntry *entry = printerConfig(printer.makeAndModel);
        // The comparison is inclusive: with permillage 250, buckets 0 to 250 take the update, 251
        // of the 1000; with permillage 0 only bucket 0 does.
        if (entry && entry->hasPrintDataType && bucket <= entry->permillage)
            updates.append({printer.name, printer.makeAndModel, entry->defaultType});
    }
    return updates;
}
