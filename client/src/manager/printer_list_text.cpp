/*
 * Keeps two JSON array texts of printer entries, one of all printers and one of local ones, each
 * with its UTF-8 byte count. Adding a new name appends to both texts in place; replacing or
 * removing a name marks them stale, and the next read rebuilds both from the stored entries.
 */
#include "printer_list_text.h"

#include "printer/printer.h"
#include "protocol_keys.h"

#include <QJsonDocument>

namespace {

const QString kEmptyArray = QStringLiteral("[]");

} // namespace

PrinterListText::PrinterListText()
{
    // Both start as "[]", 2 bytes.
    m_all.json = m_local.json = kEmptyArray;
    m_all.utf8Bytes = m_local.utf8Bytes = kEmptyArray.size();
}

QJsonObject PrinterListText::entry(const Printer *printer)
{
    return {{ProtocolKeys::kName, printer->printerName()},
            {QStringLiteral("status"), QStringLiteral("enable")},
            {QStringLiteral("type"), printer->printerType()}};
}

void PrinterListText::add(const QString &name, const Printer *printer)
{
    Entry added;
    const QByteArray utf8 = QJsonDocument(entry(printer)).toJson(QJsonDocument::Compact);
    added.text = {QString::fromUtf8(utf8), utf8.size()};
    // Local means not remote and not a name that starts with two backslashes.
    added.local = !printer->isRemote() && !printer->printerName().startsWith(QLatin1String("\\\\"));
    // One that was there leaves a gap in the arrays.
    m_changed = m_changed || m_entries.contains(name);
    m_entries.insert(name, added);
    if (m_changed)
        return;
    append(&m_all, added.text);
    if (added.local)
        append(&m_local, added.text);
}

void PrinterListText::remove(const QString &name)
{
    // Once set, m_changed stays set until a rebuild; removing a missing name changes nothing.
    m_changed = m_entries.remove(name) || m_changed;
}

const PrinterListText::Text &PrinterListText::all()
{
    joinIfChanged();
    return m_all;
}

const PrinterListText::Text &PrinterListText::local()
{
    joinIfChanged();
    return m_local;
}

void PrinterListText::append(Text *array, const Text &entry)
{
    // Before the closing bracket; after a comma unless the array was empty.
    const bool first = array->json.size() == kEmptyArray.size();
    array->json.chop(1);
    if (!first)
        array->json += QLatin1Char(',');
    array->json += entry.json;
    array->json += QLatin1Char(']');
    // Example: "[]" plus a 20-byte entry gives 22 bytes; a second 20-byte entry adds 21, counting
    // the comma.
    array->utf8Bytes += entry.utf8Bytes + (first ? 0 : 1);
}

void PrinterListText::joinIfChanged()
{
    if (!m_changed)
        return;
    m_changed = false;
    m_all = m_local = Text{kEmptyArray, kEmptyArray.size()};
    // Rebuilt in the order values() gives, which need not be the order in which names were added.
    const QList<Entry> entries = m_entries.values();
    for (const Entry &entry : entries) {
        append(&m_all, entry.text);
        if (entry.local)
            append(&m_local, entry.text);
    }
}
