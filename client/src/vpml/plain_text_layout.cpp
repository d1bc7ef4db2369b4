#include "plain_text_layout.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace {

// The alignment the document hands its block's layout: a horizontal side
// always, and left and right made absolute for the text's direction.
Qt::Alignment blockAlignment(Qt::Alignment alignment, Qt::LayoutDirection direction)
{
    if (!(alignment & Qt::AlignHorizontal_Mask))
        alignment |= Qt::AlignLeft;
    if (!(alignment & Qt::AlignAbsolute) && (alignment & (Qt::AlignLeft | Qt::AlignRight))) {
        if (direction == Qt::RightToLeft)
            alignment ^= Qt::AlignLeft | Qt::AlignRight;
        alignment |= Qt::AlignAbsolute;
    }
    return alignment;
}

} // namespace

bool PlainTextLayout::suits(const QString &text)
{
    return std::none_of(text.cbegin(), text.cend(), [](QChar unit) {
        return unit.unicode() < 0x20 || unit == QChar::LineSeparator || unit == QChar::ParagraphSeparator
            || unit == QChar::ObjectReplacementCharacter || unit.unicode() == 0xfdd0 || unit.unicode() == 0xfdd1;
    });
}

PlainTextLayout::PlainTextLayout(const QString &text, const QFont &font, const QTextOption &option, double width,
                                 QPaintDevice *device)
    : m_layout(text, font, device)
{
    QTextOption lineOption = option;
    lineOption.setAlignment(blockAlignment(option.alignment(), option.textDirection()));
    m_layout.setTextOption(lineOption);
    // Kept shaped for drawing, as a document keeps its blocks.
    m_layout.setCacheEnabled(true);
    const bool wordOrAnywhere = lineOption.wrapMode() == QTextOption::WrapAtWordBoundaryOrAnywhere;
    // The document counts the width in 64ths of a unit, cut towards zero.
    const double room = std::trunc(width * 64) / 64;
    double y = 0;
    m_layout.beginLayout();
    for (QTextLine line = m_layout.createLine(); line.isValid(); line = m_layout.createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(room);
        if (line.naturalTextWidth() > room) {
            // Less than a word fits: the line is widened to what it holds,
            // and the lines after it break at words only.
            if (wordOrAnywhere) {
                lineOption.setWrapMode(QTextOption::WrapAnywhere);
                m_layout.setTextOption(lineOption);
            }
            line.setLineWidth(std::max(line.naturalTextWidth(), room));
            if (wordOrAnywhere) {
                lineOption.setWrapMode(QTextOption::WordWrap);
                m_layout.setTextOption(lineOption);
            }
        }
        line.setPosition(QPointF(0, y));
        // The next line follows at the whole unit above the line's height
        // with its leading as it is: a negative leading draws lines closer.
        y += std::ceil(line.ascent() + line.descent() + line.leading());
    }
    m_layout.endLayout();
}

void PlainTextLayout::draw(QPainter &painter, const QColor &color) const
{
    painter.setPen(color);
    m_layout.draw(&painter, QPointF());
}
