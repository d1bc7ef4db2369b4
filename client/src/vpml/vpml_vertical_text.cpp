// Vertical writing of text that holds CJK characters: characters run down,
// columns follow each other from the right edge leftwards, CJK characters
// stand upright and every other run is turned a quarter clockwise.

#include "vpml_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextOption>

#include <algorithm>
#include <cmath>

using namespace VerticalText;

namespace {

const QChar kLineSeparator(0x2028);

// CJK symbols and punctuation, and the full-width and half-width forms:
// they stand upright among CJK characters.
bool isFullWidthForm(QChar unit)
{
    const ushort code = unit.unicode();
    return (code >= 0x3000 && code <= 0x303f) || (code >= 0xff00 && code <= 0xffef);
}

RunKind kindOf(QChar unit)
{
    if (VPMLText::isCjk(unit))
        return Cjk;
    if ((unit >= QLatin1Char('0') && unit <= QLatin1Char('9'))
        || (unit.unicode() > 0x7f && unit.category() == QChar::Number_DecimalDigit))
        return Digit;
    if (unit.isSpace())
        return Space;
    if (isFullWidthForm(unit))
        return Cjk;
    return Other;
}

QString normalizeSpaces(QString text)
{
    if (text.contains(QLatin1Char('\t')))
        text.replace(QLatin1Char('\t'), QLatin1String("    "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), kLineSeparator);
    return text;
}

// Thickness (across the column) as width, length (along it) as height. A
// measuring box one unit wide stacks CJK characters one per line; every
// other run is turned, so its extents swap.
QSizeF measureText(QPainter &painter, const QString &text, RunKind kind)
{
    const bool upright = kind == Cjk;
    QTextOption option;
    option.setWrapMode(kind == Other ? QTextOption::WordWrap : QTextOption::WrapAnywhere);
    const QRectF bounds = painter.boundingRect(QRectF(0, 0, upright ? 1 : 50000, 50000), text, option);
    return upright ? bounds.size() : bounds.size().transposed();
}

// Qt's layout of one text costs more than linear time in its length; a long
// CJK run, one character a line, is measured in pieces and stacked.
constexpr int kCjkPiece = 1024;

QSizeF measureRun(QPainter &painter, const TextRun &run)
{
    if (run.kind != Cjk || run.text.size() <= kCjkPiece)
        return measureText(painter, run.text, run.kind);
    QSizeF size(0, 0);
    for (int start = 0; start < run.text.size(); start += kCjkPiece) {
        int length = std::min(kCjkPiece, run.text.size() - start);
        // Never split a surrogate pair.
        if (start + length < run.text.size() && run.text.at(start + length - 1).isHighSurrogate())
            ++length;
        const QSizeF piece = measureText(painter, run.text.mid(start, length), Cjk);
        size = QSizeF(std::max(size.width(), piece.width()), size.height() + piece.height());
        start += length - kCjkPiece;
    }
    return size;
}

// Collects segments into columns and columns into the result.
class ColumnBuilder
{
public:
    explicit ColumnBuilder(double boxHeight)
        : m_boxHeight(boxHeight)
        , m_available(boxHeight)
    {
    }

    double available() const { return m_available; }
    bool columnIsFresh() const { return m_available == m_boxHeight; }
    bool segmentIsEmpty() const { return m_segment.text.isEmpty(); }
    bool columnIsEmpty() const { return m_column.segments.isEmpty(); }
    void setColumnWidth(double width) { m_column.width = width; }

    // Starts a new segment when the turn state changes.
    void turn(bool rotated)
    {
        if (m_segment.text.isEmpty())
            m_segment.rotated = rotated;
        else if (m_segment.rotated != rotated) {
            closeSegment();
            m_segment.rotated = rotated;
        }
    }

    void append(const QString &text, double length, double thickness)
    {
        m_segment.text += text;
        m_segment.length += length;
        m_segment.thickness = std::max(m_segment.thickness, thickness);
        m_available -= length;
    }

    void closeSegment()
    {
        m_column.segments.append(m_segment);
        m_column.width = std::max(m_column.width, m_segment.thickness);
        m_segment = ColumnSegment();
    }

    void closeColumn()
    {
        m_columns.append(m_column);
        m_column = TextColumn();
        m_available = m_boxHeight;
    }

    QList<TextColumn> finish()
    {
        if (!m_segment.text.isEmpty())
            closeSegment();
        if (!m_column.segments.isEmpty())
            m_columns.append(m_column);
        return m_columns;
    }

private:
    const double m_boxHeight;
    double m_available;
    ColumnSegment m_segment;
    TextColumn m_column;
    QList<TextColumn> m_columns;
};

} // namespace

void VPMLText::drawVertical(QPainter &painter, const QRectF &box) const
{
    drawColumns(painter, layoutColumns(painter, splitRuns(m_text), box), box);
}

QList<TextRun> VPMLText::splitRuns(const QString &text)
{
    QList<TextRun> runs;
    TextRun current;
    const auto close = [&runs, &current] {
        if (current.text.isEmpty())
            return;
        if (current.kind == Space)
            current.text = normalizeSpaces(current.text);
        runs.append(current);
        current.text.clear();
    };
    for (const QChar unit : text) {
        const RunKind kind = kindOf(unit);
        if (kind != current.kind) {
            close();
            current.kind = kind;
        }
        current.text += unit;
    }
    close();
    return runs;
}

QList<TextColumn> VPMLText::layoutColumns(QPainter &painter, const QList<TextRun> &runs, const QRectF &box)
{
    // Written so that a box that is no number has no room either.
    if (!(box.width() > 0 && box.height() > 0) || runs.isEmpty())
        return {};
    ColumnBuilder builder(box.height());
    int next = 0;
    TextRun run = runs.at(next++);
    // Each run is measured once and never copied: `start` is where its rest
    // begins, and the rest is as long as its share of the units, so a long
    // run costs linear time.
    int start = 0;
    QSizeF size;
    bool measured = false;
    const auto rest = [&run, &start] { return run.text.size() - start; };
    // Moves to the following run; false when there is none.
    const auto advance = [&] {
        if (next >= runs.size())
            return false;
        run = runs.at(next++);
        start = 0;
        measured = false;
        return true;
    };

    while (rest() > 0) {
        const bool rotated = run.kind != Cjk;
        if (!measured) {
            size = measureRun(painter, run);
            measured = true;
        }

        const int separator = run.kind == Space ? run.text.indexOf(kLineSeparator, start) : -1;
        if (separator >= 0) {
            if (!builder.segmentIsEmpty())
                builder.closeSegment();
            if (builder.columnIsEmpty())
                builder.setColumnWidth(measureRun(painter, {QStringLiteral("x"), Other}).width());
            builder.closeColumn();
            if (separator == run.text.size() - 1) {
                if (!advance())
                    break;
            } else {
                run.text = run.text.mid(separator + 1);
                start = 0;
                measured = false;
            }
            continue;
        }

        if (builder.available() >= size.height()) {
            builder.turn(rotated);
            builder.append(run.text.mid(start), size.height(), size.width());
            if (!advance())
                break;
            continue;
        }

        // A word that does not fit the rest of a column moves whole.
        if (run.kind == Other && !builder.columnIsFresh()) {
            builder.closeSegment();
            builder.closeColumn();
            continue;
        }

        // Cut the run where the column ends.
        const int length = rest();
        int count = toInt(std::floor(builder.available() / size.height() * length));
        if (count == 0) {
            if (size.height() >= box.height() && builder.columnIsFresh()) {
                count = 1;
            } else {
                builder.closeSegment();
                builder.closeColumn();
                continue;
            }
        }
        builder.turn(rotated);
        // The piece is counted as filling the column exactly.
        builder.append(run.text.mid(start, count), builder.available(), size.width());
        builder.closeSegment();
        builder.closeColumn();
        start += std::min(count, length);
        size.setHeight(size.height() * rest() / length);
        if (rest() <= 0 && !advance())
            break;
    }
    return builder.finish();
}

void VPMLText::drawColumns(QPainter &painter, const QList<TextColumn> &columns, const QRectF &box) const
{
    const QFontMetricsF metrics(painter.font(), painter.device());
    QTextOption option(Qt::AlignTop | Qt::AlignHCenter);
    double x = 0;
    for (int i = 0; i < columns.size(); ++i) {
        const TextColumn &column = columns.at(i);
        if (i == 0)
            x = column.width;
        else if (m_lineHeightType == 2 && m_lineHeight > column.width)
            x += m_lineHeight;
        else
            x += column.width + metrics.leading();
        painter.setPen(textColor());

        double y = 0;
        for (const ColumnSegment &segment : column.segments) {
            const QRectF rect(box.x() + box.width() - x, box.y() + y, column.width, segment.length);
            if (!segment.rotated) {
                // Once set it stays for the rest of the call.
                option.setWrapMode(QTextOption::WrapAnywhere);
                painter.drawText(rect, segment.text, option);
            } else {
                painter.save();
                painter.translate(rect.center());
                painter.rotate(90);
                painter.drawText(QRectF(-segment.length / 2, -column.width / 2, segment.length, column.width),
                                 segment.text, option);
                painter.restore();
            }
            y += segment.length;
        }
    }
}
