#pragma once

// Helpers for tests that paint page-markup elements on an image and look at
// its pixels.

#include "vpml_element.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringRef>
#include <QtTest>

namespace VpmlTest {

const double kScale = 4; // device pixels per mm

inline QStringRef ref(const QString &text)
{
    return QStringRef(&text);
}

// "key:value;key:value" as the reader hands it over, split at the first ':'.
inline void applyStyle(VPMLElement &element, const QString &css)
{
    for (const QString &pair : css.split(';', Qt::SkipEmptyParts)) {
        const int colon = pair.indexOf(':');
        const QString key = colon < 0 ? pair : pair.left(colon);
        const QString value = colon < 0 ? QString() : pair.mid(colon + 1);
        element.setStyle(ref(key), ref(value));
    }
}

inline QImage canvas(const QSizeF &mm)
{
    QImage image((mm * kScale).toSize(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    return image;
}

inline QColor at(const QImage &image, double xMm, double yMm)
{
    return image.pixelColor(int(xMm * kScale), int(yMm * kScale));
}

// Pixels of the area (mm) that are not white.
inline int inkIn(const QImage &image, const QRectF &mm)
{
    const QRect area = QRect(int(mm.x() * kScale), int(mm.y() * kScale), int(mm.width() * kScale),
                             int(mm.height() * kScale))
                           .intersected(image.rect());
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ink += image.pixel(x, y) != qRgb(255, 255, 255) ? 1 : 0;
    return ink;
}

// Bounding box (mm) of the pixels that are not white.
inline QRectF inkBounds(const QImage &image)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255))
                bounds |= QRect(x, y, 1, 1);
    return QRectF(bounds.x() / kScale, bounds.y() / kScale, bounds.width() / kScale,
                  bounds.height() / kScale);
}

// Kept under $ZR_TEST_OUTPUT so a person can look at what was painted.
inline void saveForInspection(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("ZR_TEST_OUTPUT", QDir::tempPath());
    QDir().mkpath(folder);
    QVERIFY(image.save(folder + "/" + name + ".png"));
}

// Draws the element in rect on a white canvas and keeps the picture.
inline QImage paintElement(VPMLElement &element, const QRectF &rect, const QSizeF &canvasMm,
                           const QString &name)
{
    QImage image = canvas(canvasMm);
    QPainter painter(&image);
    element.draw(painter, rect, kScale);
    painter.end();
    saveForInspection(image, name);
    return image;
}

// The same in the element's own box.
inline QImage paintElement(VPMLElement &element, const QSizeF &canvasMm, const QString &name)
{
    QImage probe = canvas(canvasMm);
    return paintElement(element, element.geometry(&probe), canvasMm, name);
}

} // namespace VpmlTest
