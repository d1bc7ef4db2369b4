#pragma once

#include "linked_hash_map.h"

#include <QJsonObject>
#include <QString>

class Printer;

// The printer lists that pages ask for ("getPrinters", "getLocalPrinters"),
// kept ready as the JSON text of their arrays while printers come, go and
// are renamed, so that an answer copies them: the thread that answers pages
// does no work per printer for it, however often a page asks. Each
// printer's entry is written once, when it is registered; an entry added at
// the end is appended, and after any other change the arrays are joined
// again from the entries at their next use. GUI thread only.
class PrinterListText
{
public:
    struct Text
    {
        QString json;
        // Its length once sent.
        qint64 utf8Bytes = 0;
    };

    PrinterListText();

    // A name already present moves to the end with the printer's entry as
    // it is now.
    void add(const QString &name, const Printer *printer);
    void remove(const QString &name);

    // Every printer, in the order they were added.
    const Text &all();
    // The same without the printers of LAN peers and the shared printers of
    // other computers (names that begin with two backslashes).
    const Text &local();
    bool isEmpty() const { return m_entries.isEmpty(); }

    // One printer's entry: its name, "status" always "enable", its type.
    static QJsonObject entry(const Printer *printer);

private:
    struct Entry
    {
        Text text;
        bool local = false;
    };

    static void append(Text *array, const Text &entry);
    void joinIfChanged();

    LinkedHashMap<QString, Entry> m_entries;
    Text m_all;
    Text m_local;
    // The arrays no longer match the entries.
    bool m_changed = false;
};
