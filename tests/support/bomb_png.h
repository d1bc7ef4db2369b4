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

// A black-and-white PNG of side x side pixels, all zero: a few dozen
// kilobytes that decode to as many pixels as asked for.
inline QByteArray bombPng(int side)
{
    QByteArray header;
    BombPng::appendBigEndian(header, quint32(side));
    BombPng::appendBigEndian(header, quint32(side));
    header += QByteArray("\x01\x00\x00\x00\x00", 5); // 1 bit, grey, no interlace
    const QByteArray rows(qsizetype(side) * (1 + (side + 7) / 8), '\0');
    const QByteArray deflated = qCompress(rows, 9).mid(4); // zlib stream without Qt's length
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + BombPng::chunk("IHDR", header) + BombPng::chunk("IDAT", deflated)
        + BombPng::chunk("IEND", QByteArray());
}
