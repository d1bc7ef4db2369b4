#pragma once

#include "vpml_element.h"

#include <QString>

// A block of HTML laid out by Qt's rich-text engine. Without a declared size
// it takes its size from the laid-out text. Only data URLs are loaded: the
// HTML comes from outside and must not reach local files or the network.
class VPMLRichText : public VPMLElement
{
public:
    ~VPMLRichText() override;

    // Cut to the declared size.
    void draw(QPainter &painter, const QRectF &rect, double scale) override;
    // Rich text has no style keys.
    void setStyle(const QStringRef &key, const QStringRef &value) override;
    QSizeF measure(QPaintDevice *device, const QSizeF &offered) override;
    void setText(const QString &text) override;

    QString html() const { return m_html; }

private:
    QString m_html;
};
