#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <zlib.h>

// Whole uncompressed content of a gzip file; a null array when it cannot be
// read as gzip.
inline QByteArray gunzipFile(const QString &path)
{
    gzFile in = gzopen(QFile::encodeName(path).constData(), "rb");
    if (!in)
        return QByteArray();
    QByteArray content("");
    char buffer[4096];
    int got = 0;
    while ((got = gzread(in, buffer, sizeof buffer)) > 0)
        content.append(buffer, got);
    const bool ok = got == 0 && gzclose(in) == Z_OK;
    return ok ? content : QByteArray();
}
