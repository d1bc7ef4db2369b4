#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

// A stand-in for a program the client starts (a tool, the desktop's opener):
// it notes the file creation mask it runs with, then its arguments, one a
// line, in the file that ZR_RECORD names in its environment. The file
// appears whole.
struct MaskRecorder
{
    static constexpr const char *RecordVariable = "ZR_RECORD";

    // Writes the program to `path`, executable.
    static bool write(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly)
            && file.write("#!/bin/sh\n"
                          "{ umask; printf '%s\\n' \"$@\"; } > \"$ZR_RECORD.part\" && mv \"$ZR_RECORD.part\" \"$ZR_RECORD\"\n")
                > 0
            && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The mask and the arguments noted in `record`; empty before it appears.
    static QStringList read(const QString &record)
    {
        QFile file(record);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};
