#pragma once

#include "vpml_element.h"

#include <QString>

#include <memory>

class DataUrlImageCache;
class ImageBudget;

// A block of HTML laid out by Qt's rich-text engine. Without a declared size
// it takes its size from the laid-out text. Only data URLs are loaded: the
// HTML comes from outside and must not reach local files or the network.
class VPMLRichText : public VPMLElement
{
public:
    // Qt's layout time grows exponentially with the nesting of tables and
    // with the length of the HTML: what reaches it is held to these bounds.
    static constexpr int MaximumTableDepth = 4;
    static constexpr int MaximumHtmlLength = 256 * 1024;

    VPMLRichText();
    ~VPMLRichText() override;

    // Cut to the declared size.
    void draw(QPainter &painter, const QRectF &rect, double scale) override;
    // Rich text has no style keys.
    void setStyle(const QStringRef &key, const QStringRef &value) override;
    QSizeF measure(QPaintDevice *device, const QSizeF &offered) override;
    // With a budget the pictures of the text are decoded within it as the
    // text is set.
    void setText(const QString &text) override;
    void setBudget(std::shared_ptr<ImageBudget> budget) { m_budget = std::move(budget); }

    QString html() const { return m_html; }

    // The HTML cut to MaximumHtmlLength, with the table tags below
    // MaximumTableDepth taken out (their cells' content stays, in a row).
    static QString boundedHtml(const QString &html);

private:
    QString m_html;
    std::shared_ptr<DataUrlImageCache> m_images;
    std::shared_ptr<ImageBudget> m_budget;
};
