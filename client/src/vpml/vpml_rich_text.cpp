/*
 * Lays out and paints an HTML block with DataUrlTextDocument, sharing one image cache per text
 * between draw and measure. setText bounds the HTML, replaces the cache and, if a budget is set
 * and data URLs appear, decodes the images at once. measure keeps its size in m_size, while draw
 * lays the text out again at paint scale.
 */
#include "vpml_rich_text.h"

#include "data_url_text_document.h"

#include <QDebug>
#include <QPaintDevice>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>

VPMLRichText::VPMLRichText()
    : m_images(std::make_shared<DataUrlImageCache>())
{
}

VPMLRichText::~VPMLRichText() = default;

void VPMLRichText::draw(QPainter &painter, const QRectF &rect, double scale)
{
    // A declared side replaces the matching side of the scaled rect, so the text wraps at the
    // declared width.
    QRectF box = scaledRect(rect, scale);
    if (m_declaredSize.width() > 0)
        box.setWidth(m_declaredSize.width() * scale);
    if (m_declaredSize.height() > 0)
        box.setHeight(m_declaredSize.height() * scale);

    DataUrlTextDocument document(painter.device(), m_images);
    document.setTextWidth(box.width());
    document.setHtml(m_html);
    painter.save();
    painter.translate(box.topLeft());
    document.drawContents(&painter, QRectF(0, 0, box.width(), box.height()));
    painter.restore();
}

void VPMLRichText::setStyle(const QStringRef &, const QStringRef &)
{
}

QSizeF VPMLRichText::measure(QPaintDevice *device, const QSizeF &offered)
{
    if (isMeasured(m_size))
        return m_size;
    if (isMeasured(m_declaredSize)) {
        m_size = m_declaredSize;
        return m_size;
    }
    // Without a declared size, the offered width in mm becomes device units for wrapping. The
    // laid-out size is turned back into mm, with one device unit added to its width.
    const double mmPerUnit = millimetresPerDeviceUnit(device);
    DataUrlTextDocument document(device, m_images);
    if (offered.width() > 0)
        document.setTextWidth(offered.width() / mmPerUnit);
    document.setHtml(m_html);
    const QSizeF laidOut = document.size();
    m_size = QSizeF((laidOut.width() + 1) * mmPerUnit, laidOut.height() * mmPerUnit);
    return m_size;
}

void VPMLRichText::setText(const QString &text)
{
    m_html = boundedHtml(text);
    // Each new text gets a fresh cache tied to the current budget, so setBudget must come before
    // setText for the budget to apply.
    m_images = std::make_shared<DataUrlImageCache>(m_budget);
    // Decoded before the task renders, so a budget exceeded fails it then:
    // reading the HTML loads its pictures and backgrounds.
    if (m_budget && m_html.contains(QLatin1String("data:"), Qt::CaseInsensitive))
        DataUrlTextDocument(nullptr, m_images).setHtml(m_html);
}

QString VPMLRichText::boundedHtml(const QString &html)
{
    QString bounded = html;
    if (bounded.size() > MaximumHtmlLength) {
        qWarning() << "Rich text cut from" << bounded.size() << "to" << MaximumHtmlLength << "characters";
        bounded.truncate(MaximumHtmlLength);
    }

    static const QRegularExpression tableTag(
        QStringLiteral("<\\s*(/?)\\s*(table|thead|tbody|tfoot|tr|td|th|caption)\\b[^>]*>"),
        QRegularExpression::CaseInsensitiveOption);
    QString result;
    // depth counts the open table tags, deepest keeps the most seen, and copied marks where the
    // untouched text resumes.
    int depth = 0;
    int deepest = 0;
    int copied = 0;
    QRegularExpressionMatchIterator it = tableTag.globalMatch(bounded);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const bool closing = !match.capturedRef(1).isEmpty();
        const QString name = match.captured(2).toLower();
        const bool table = name == QLatin1String("table");
        // An opening tag is counted before the check, and a closing one is checked before the
        // count drops. With a limit of 4, every tag of a fifth nested table and of what lies
        // inside it is cut, while the four outer tables stay whole.
        if (table && !closing)
            deepest = std::max(deepest, ++depth);
        if (depth > MaximumTableDepth) {
            result += bounded.midRef(copied, match.capturedStart() - copied);
            // The cells of a dropped table follow one another in one line.
            if (closing && (name == QLatin1String("td") || name == QLatin1String("th")))
                result += QLatin1Char(' ');
            else if (closing && name == QLatin1String("tr"))
                result += QLatin1String("<br>");
            copied = match.capturedEnd();
        }
        // Stray closing tags never push depth below zero.
        if (table && closing && depth > 0)
            --depth;
    }
    // If no table went too deep, the built result is dropped and the cut HTML is returned as it
    // is.
    if (deepest <= MaximumTableDepth)
        return bounded;
    result += bounded.midRef(copied);
    qWarning() << "Rich text tables nested" << deepest << "deep are flattened below depth" << MaximumTableDepth;
    return result;
}
