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

// The bytes in gzip form; a null array when zlib fails.
inline QByteArray gzipBytes(const QByteArray &bytes)
{
    z_stream stream{};
    // 15 window bits plus 16: a gzip header and trailer around the stream.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray out(int(deflateBound(&stream, uLong(bytes.size()))) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const bool ok = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return ok ? out : QByteArray();
}
