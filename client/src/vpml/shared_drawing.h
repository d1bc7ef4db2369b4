#pragma once

#include <QByteArray>
#include <QMutex>
#include <QRectF>
#include <QSvgRenderer>

class QPainter;

// An SVG drawing loaded once and shown by every element of a task that
// holds equal bytes, on whichever render thread draws it. The renderer keeps
// state while it paints (the styles it applies and restores) and computes
// its bounds lazily, so it is only ever touched under the lock; what it
// tells about itself is read once, when it is loaded.
class SharedDrawing
{
public:
    explicit SharedDrawing(const QByteArray &svg);
    SharedDrawing(const SharedDrawing &) = delete;
    SharedDrawing &operator=(const SharedDrawing &) = delete;

    bool isValid() const { return m_valid; }
    QRectF viewBox() const { return m_viewBox; }
    // Paints the whole drawing into the painter's current coordinates.
    void render(QPainter *painter);

private:
    QMutex m_lock;
    QSvgRenderer m_renderer;
    bool m_valid = false;
    QRectF m_viewBox;
};
