#pragma once

#include "vpml_element.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QtTest>

// Shared by the page-markup tests: a leaf that fills its box, and a paper to
// paint on at a fixed scale.
namespace VpmlTest {

inline QStringRef ref(const QString &text)
{
    return QStringRef(&text);
}

inline void style(VPMLElement &element, const QString &css)
{
    for (const QString &pair : css.split(';', Qt::SkipEmptyParts)) {
        const QString key = pair.section(':', 0, 0);
        const QString value = pair.section(':', 1);
        element.setStyle(ref(key), ref(value));
    }
}

class Swatch : public VPMLElement
{
public:
    explicit Swatch(const QSizeF &declared, const QColor &color = Qt::transparent)
        : m_color(color)
    {
        setDeclaredSizeValue(declared);
    }

    void draw(QPainter &painter, const QRectF &rect, double scale) override
    {
        painter.fillRect(scaledRect(rect, scale), m_color);
    }

    QSizeF measure(QPaintDevice *device, const QSizeF &offered) override
    {
        lastOffered = offered;
        return VPMLElement::measure(device, offered);
    }

    // The room the element was offered last.
    QSizeF lastOffered;

private:
    QColor m_color;
};

const double kScale = 4; // device pixels per mm

inline QImage paper(const QSizeF &mm)
{
    QImage image((mm * kScale).toSize(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    return image;
}

inline QColor at(const QImage &image, double xMm, double yMm)
{
    return image.pixelColor(int(xMm * kScale), int(yMm * kScale));
}

inline void saveForInspection(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("ZR_TEST_OUTPUT", QDir::tempPath());
    QDir().mkpath(folder);
    QVERIFY(image.save(folder + "/" + name + ".png"));
}

} // namespace VpmlTest
