#pragma once

#include <QString>
#include <QStringList>

// The machine's stable identity, in GUID form (8-4-4-4-12 lower-case hex).
class MachineId
{
public:
    // The id from the first source that holds one; empty when none does.
    static QString read();

    // The files read, in order. Tests point them at their own files.
    static QStringList sourcePaths();
    static void setSourcePaths(const QStringList &paths);

    // "0123...ef" (32 hex digits, surrounding white space allowed) as
    // "01234567-89ab-cdef-0123-456789abcdef"; empty for anything else.
    static QString toGuidForm(const QByteArray &raw);
};
