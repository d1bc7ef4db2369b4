#pragma once

#include <QByteArray>

#include <zlib.h>

namespace BombPng {

inline void appendBigEndian(QByteArray &out, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xff));
}

inline QByteArray chunk(const char *type, const QByteArray &data)
{
    const QByteArray body = QByteArray(type) + data;
    QByteArray bytes;
    appendBigEndian(bytes, quint32(data.size()));
    bytes += body;
    appendBigEndian(bytes, quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))));
    return bytes;
}

} // namespace BombPng

// A PNG of side x side pixels, all zero: a few dozen kilobytes that decode
// to as many pixels as asked for. Black and white unless told the bits of
// each channel and the PNG colour type (2 RGB, 4 grey and alpha, 6 RGBA).
inline QByteArray bombPng(int side, int bitDepth = 1, int colourType = 0)
{
    const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    QByteArray header;
    BombPng::appendBigEndian(header, quint32(side));
    BombPng::appendBigEndian(header, quint32(side));
    header += char(bitDepth);
    header += char(colourType);
    header += QByteArray(3, '\0'); // deflate, adaptive filters, no interlace
    const qsizetype rowBytes = 1 + (qsizetype(side) * channels * bitDepth + 7) / 8;
    const QByteArray rows(qsizetype(side) * rowBytes, '\0');
    const QByteArray deflated = qCompress(rows, 9).mid(4); // zlib stream without Qt's length
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + BombPng::chunk("IHDR", header) + BombPng::chunk("IDAT", deflated)
        + BombPng::chunk("IEND", QByteArray());
}
