#include "print_language_convertor.h"

#include "printing_config.h"
#include "process_period.h"

#include <QImage>
#include <QtDebug>

#include <cmath>

namespace {

// Thresholds on R + G + B, the grey times three: below 64 is dark, from
// 192 up light.
constexpr int DarkSum = 64 * 3;
constexpr int LightSum = 192 * 3;

const char HexDigits[] = "0123456789ABCDEF";
// Run lengths 1 to 19, and 20 to 400 in steps of 20.
const char RepeatUnits[] = "GHIJKLMNOPQRSTUVWXY";
const char RepeatTwenties[] = "ghijklmnopqrstuvwxyz";
constexpr int RepeatStep = 20;
constexpr int MaxRepeatLetter = 400;

// The graphic every page downloads and then prints.
const QString GraphicName = QStringLiteral("task");

// A pixel's bit with dark as 1. Medium greys are dark on odd positions in
// the byte, so half of their dots print.
inline int darkBit(const uchar *pixel, int position)
{
    const int sum = pixel[0] + pixel[1] + pixel[2];
    return (sum < DarkSum || ((position & 1) && sum < LightSum)) ? 1 : 0;
}

// The repeat letters for count at w; returns the end of what it wrote, at
// most count / 400 + 2 letters.
char *writeRepeatCode(char *w, int count)
{
    while (count > MaxRepeatLetter) {
        *w++ = 'z';
        count -= MaxRepeatLetter;
    }
    if (count >= RepeatStep) {
        const int twenties = count / RepeatStep;
        *w++ = RepeatTwenties[twenties - 1];
        count -= twenties * RepeatStep;
    }
    if (count > 0)
        *w++ = RepeatUnits[count - 1];
    return w;
}

void appendRepeatCode(QByteArray &out, int count)
{
    const int start = out.size();
    out.resize(start + count / MaxRepeatLetter + 2);
    out.resize(int(writeRepeatCode(out.data() + start, count) - out.constData()));
}

QPoint offsetDots(const PrintingConfig &printer, double factor)
{
    const QPointF offset = printer.offset();
    return QPoint(int(std::floor(offset.x() * factor)), int(std::floor(offset.y() * factor)));
}

// The page bitmap, written straight behind what out holds: a page's
// program is built in one buffer without copying its largest part.
void appendBitmap(QByteArray &out, const QImage &source, bool dark)
{
    ProcessPeriod period(QStringLiteral("imageToBitmapByte"));
    period.log(QStringLiteral("loop begin"));
    // Pages are painted in this format; anything else is brought to it so
    // the first three bytes of a pixel are its colour.
    const QImage image = source.format() == QImage::Format_RGBA8888_Premultiplied
                             ? source
                             : source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const int width = image.width();
    const int height = image.height();
    const int wholeBytes = width / 8;
    const int tail = width % 8;
    const uchar flip = dark ? 0x00 : 0xFF;

    const int start = out.size();
    out.resize(start + (width + 7) / 8 * height);
    uchar *bits = reinterpret_cast<uchar *>(out.data()) + start;
    for (int y = 0; y < height; ++y) {
        const uchar *pixel = image.constScanLine(y);
        for (int i = 0; i < wholeBytes; ++i) {
            int byte = 0;
            for (int k = 0; k < 8; ++k, pixel += 4)
                byte = byte << 1 | darkBit(pixel, k);
            *bits++ = uchar(byte) ^ flip;
        }
        if (tail) {
            int byte = 0;
            for (int k = 0; k < tail; ++k, pixel += 4)
                byte = byte << 1 | darkBit(pixel, k);
            // The bits past the width stay light.
            *bits++ = uchar(byte << (8 - tail)) ^ flip;
        }
    }
    period.log(QStringLiteral("loop end"));
}

// compressZPL of the bytes' hex, without the hex text in between.
void appendCompressedHex(QByteArray &out, const QByteArray &bytes)
{
    // Room for the worst case, every digit a run of its own (no run takes
    // more letters than twice its length); cut back to what was written.
    const int start = out.size();
    out.resize(start + 4 * bytes.size());
    char *w = out.data() + start;
    char run = 0;
    int length = 0;
    const auto endRun = [&] {
        w = writeRepeatCode(w, length);
        *w++ = run;
    };
    const auto addDigit = [&](char digit) {
        if (digit == run) {
            ++length;
            return;
        }
        if (length)
            endRun();
        run = digit;
        length = 1;
    };
    const uchar *byte = reinterpret_cast<const uchar *>(bytes.constData());
    const uchar *const end = byte + bytes.size();
    while (byte < end) {
        const char high = HexDigits[*byte >> 4];
        const char low = HexDigits[*byte & 0x0F];
        if (high == low && high == run) {
            // Bytes that only carry the run on, as the blank parts of a
            // label do, are just counted.
            const uchar *same = byte + 1;
            while (same < end && *same == *byte)
                ++same;
            length += 2 * int(same - byte);
            byte = same;
            continue;
        }
        addDigit(high);
        addDigit(low);
        ++byte;
    }
    if (length)
        endRun();
    out.resize(int(w - out.constData()));
}

} // namespace

QByteArray PrintLanguageConvertor::imageToBitmapByte(const QImage &image, bool dark)
{
    QByteArray bitmap;
    appendBitmap(bitmap, image, dark);
    return bitmap;
}

QByteArray PrintLanguageConvertor::toHex(const QByteArray &bytes)
{
    QByteArray hex(bytes.size() * 2, Qt::Uninitialized);
    char *out = hex.data();
    for (const char c : bytes) {
        const uchar byte = uchar(c);
        *out++ = HexDigits[byte >> 4];
        *out++ = HexDigits[byte & 0x0F];
    }
    return hex;
}

QByteArray PrintLanguageConvertor::zplRepeatCode(int count)
{
    QByteArray code;
    appendRepeatCode(code, count);
    return code;
}

QByteArray PrintLanguageConvertor::compressZPL(const QByteArray &hex)
{
    QByteArray out;
    out.reserve(hex.size());
    const char *p = hex.constData();
    const char *const end = p + hex.size();
    while (p < end) {
        const char c = *p;
        const char *runEnd = p + 1;
        while (runEnd < end && *runEnd == c)
            ++runEnd;
        appendRepeatCode(out, int(runEnd - p));
        out.append(c);
        p = runEnd;
    }
    return out;
}

QByteArray PrintLanguageConvertor::toZPLCompressedHex(const QByteArray &bytes)
{
    QByteArray coded;
    appendCompressedHex(coded, bytes);
    return coded;
}

QByteArray PrintLanguageConvertor::toTSPLPrintLanguage(const QImage &image, const PrintingConfig &printer,
                                                       double factor)
{
    qDebug() << "color :" << image.width() << image.height();
    const QPoint offset = offsetDots(printer, factor);
    QString prefix;
    const QString speed = printer.printSpeed();
    if (!speed.isEmpty())
        prefix += QStringLiteral("SPEED %1\r\n").arg(speed);
    const QString density = printer.printDensity();
    if (!density.isEmpty())
        prefix += QStringLiteral("DENSITY %1\r\n").arg(density);

    // All at once: a setting's text is never searched for place markers.
    const QString header = QStringLiteral("SIZE %1 mm,%2 mm\r\n%3REFERENCE %4,%5\r\nCLS\r\nBITMAP 0,0,%6,%7,1,")
                               .arg(QString::number(image.widthMM()), QString::number(image.heightMM()), prefix,
                                    QString::number(offset.x()), QString::number(offset.y()),
                                    QString::number((image.width() + 7) / 8), QString::number(image.height()));
    const QByteArray end = QByteArrayLiteral("\r\nPRINT 1,1\r\n");
    QByteArray program = header.toUtf8();
    program.reserve(program.size() + (image.width() + 7) / 8 * image.height() + end.size());
    appendBitmap(program, image, false);
    program += end;
    return program;
}

QByteArray PrintLanguageConvertor::toZPLPrintLanguage(const QImage &image, const PrintingConfig &printer,
                                                      double factor)
{
    qDebug() << "color :" << image.width() << image.height();
    const QPoint offset = offsetDots(printer, factor);
    const QByteArray bitmap = imageToBitmapByte(image, true);
    const int total = bitmap.size();
    const int rowBytes = image.height() > 0 ? total / image.height() : 0;

    const QString speed = printer.printSpeed();
    const QString rate = speed.isEmpty() ? QString() : QStringLiteral("^PR") + speed;
    const QString density = printer.printDensity();
    QString download = density.isEmpty() ? QString() : QStringLiteral("~SD") + density + QStringLiteral("\r\n");
    download += QStringLiteral("~DGR:%1.GRF,%2,%3,").arg(GraphicName, QString::number(total), QString::number(rowBytes));

    const QString label = QStringLiteral("^XA\r\n^PW%1\r\n^LL%2\r\n%3\r\n^FO%4,%5\r\n^XGR:%6.GRF,1,1\r\n^FS\r\n^XZ\r\n")
                              .arg(QString::number(image.width()), QString::number(image.height()), rate,
                                   QString::number(offset.x()), QString::number(offset.y()), GraphicName);
    QByteArray program = download.toUtf8();
    appendCompressedHex(program, bitmap);
    program += QByteArrayLiteral("\r\n") + label.toUtf8();
    return program;
}
