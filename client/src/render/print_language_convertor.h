#pragma once

#include <QByteArray>

class PrintingConfig;
class QImage;

// Turns one page image into a complete label program in a printer's own
// language: a 1-bit bitmap of the page and the commands that print it.
// Speed, density and offset come from the printer's settings; factor is
// device pixels per millimetre.
class PrintLanguageConvertor
{
public:
    // Dark pixels are 0 bits, sent as raw bytes.
    static QByteArray toTSPLPrintLanguage(const QImage &image, const PrintingConfig &printer, double factor);
    // Dark pixels are 1 bits, sent as run-length coded hex.
    static QByteArray toZPLPrintLanguage(const QImage &image, const PrintingConfig &printer, double factor);

    // Rows from the top, (width + 7) / 8 bytes each, leftmost pixel in the
    // most significant bit, the bits past the width light. Light greys
    // (R + G + B) / 3 >= 192 are light, below 64 dark, and the greys between
    // set every second pixel. darkBit is the value of a dark pixel.
    static QByteArray imageToBitmapByte(const QImage &image, bool darkBit);

    // Two upper-case hex digits per byte, high nibble first.
    static QByteArray toHex(const QByteArray &bytes);
    // The repeat letters for a run of count characters; empty for 0.
    static QByteArray zplRepeatCode(int count);
    // Every run of one character, single ones included, as its repeat
    // letters and the character. Runs go on across rows.
    static QByteArray compressZPL(const QByteArray &hex);
    static QByteArray toZPLCompressedHex(const QByteArray &bytes);
};
