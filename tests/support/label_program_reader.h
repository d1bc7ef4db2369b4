#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

#include <cstring>

// The label a TSPL or ZPL program prints, read back from the program's bytes
// as the printer would: paper white, dots black. A null image when the
// program holds no picture in the form the client writes.

// The BITMAP of a TSPL program (its dark dots are 0 bits), cut to `width`
// dots when given.
inline QImage tsplBitmap(const QByteArray &program, int width = -1)
{
    const QByteArray command = "BITMAP 0,0,";
    const int start = program.indexOf(command);
    if (start < 0)
        return QImage();
    const QList<QByteArray> fields = program.mid(start + command.size(), 40).split(',');
    const int rowBytes = fields.value(0).toInt();
    const int height = fields.value(1).toInt();
    const QByteArray arguments = fields.value(0) + ',' + fields.value(1) + ",1,";
    const int offset = start + command.size() + arguments.size();
    if (rowBytes <= 0 || height <= 0 || program.size() < offset + rowBytes * height)
        return QImage();
    QImage image(rowBytes * 8, height, QImage::Format_Mono);
    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    for (int y = 0; y < height; ++y)
        memcpy(image.scanLine(y), program.constData() + offset + y * rowBytes, size_t(rowBytes));
    return image.copy(0, 0, width > 0 ? width : image.width(), height);
}

// The graphic a ZPL program downloads (~DG, compressed hex: G-Y repeat the
// next digit 1-19 times, g-z 20-400 times; dark dots are 1 bits).
inline QImage zplGraphic(const QByteArray &program)
{
    const QByteArray command = "~DGR:";
    const int start = program.indexOf(command);
    if (start < 0)
        return QImage();
    const int end = program.indexOf("\r\n", start);
    const QList<QByteArray> fields = program.mid(start, end - start).split(',');
    if (fields.size() != 4)
        return QImage();
    const int total = fields.at(1).toInt();
    const int rowBytes = fields.at(2).toInt();
    if (rowBytes <= 0 || total <= 0 || total % rowBytes)
        return QImage();

    QByteArray hex;
    int count = 0;
    for (const char c : fields.at(3)) {
        if (c >= 'G' && c <= 'Y') {
            count += c - 'G' + 1;
        } else if (c >= 'g' && c <= 'z') {
            count += (c - 'g' + 1) * 20;
        } else if (QByteArray("0123456789ABCDEF").contains(c)) {
            hex.append(QByteArray(count ? count : 1, c));
            count = 0;
        } else {
            return QImage();
        }
    }
    const QByteArray bits = QByteArray::fromHex(hex);
    if (bits.size() != total)
        return QImage();
    const int height = total / rowBytes;
    QImage image(rowBytes * 8, height, QImage::Format_Mono);
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    for (int y = 0; y < height; ++y)
        memcpy(image.scanLine(y), bits.constData() + y * rowBytes, size_t(rowBytes));
    return image;
}
