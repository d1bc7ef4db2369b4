#pragma once

// Text results as UTF-8 std::string.
#ifndef ZX_USE_UTF8
#define ZX_USE_UTF8
#endif
#include <ZXing/ReadBarcode.h>

#include <QImage>
#include <QString>

// Reads one symbol of the format from a picture, as a scanner would.
inline ZXing::Result readBarcode(const QImage &image, ZXing::BarcodeFormat format)
{
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                int(gray.bytesPerLine()));
    return ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(format));
}

// The symbol's text; empty when none was found.
inline QString readBarcodeText(const QImage &image, ZXing::BarcodeFormat format)
{
    return QString::fromStdString(readBarcode(image, format).text());
}
