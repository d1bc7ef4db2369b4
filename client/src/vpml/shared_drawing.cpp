#include "shared_drawing.h"

#include <QMutexLocker>

SharedDrawing::SharedDrawing(const QByteArray &svg)
{
    // Animated drawings would start a timer on the loading thread; labels
    // show one frame.
    m_renderer.setFramesPerSecond(0);
    m_valid = m_renderer.load(svg) && m_renderer.isValid();
    if (m_valid)
        m_viewBox = m_renderer.viewBoxF();
}

void SharedDrawing::render(QPainter *painter)
{
    QMutexLocker locker(&m_lock);
    m_renderer.render(painter);
}
