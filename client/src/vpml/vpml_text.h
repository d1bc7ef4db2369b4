#pragma once

#include "vpml_element.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QMutex>
#include <QString>

#include <memory>
#include <vector>

class PlainTextLayout;
class QTextBlockFormat;
class QTextDocument;
class QTextOption;

// Pieces of vertically written text, alive for one draw call.
namespace VerticalText {

enum RunKind { Cjk = 0, Other = 1, Digit = 2, Space = 3 };

// A maximal stretch of characters of one kind.
struct TextRun
{
    QString text;
    RunKind kind = Other;
};

// Consecutive runs of one column that share their turn state; thickness is
// the extent across the column, length along it (device units).
struct ColumnSegment
{
    double thickness = 0;
    double length = 0;
    QString text;
    bool rotated = false;
};

struct TextColumn
{
    QList<ColumnSegment> segments;
    double width = 0;
};

} // namespace VerticalText

// One block of plain text. Laid out as a rich-text document at the paint
// device's resolution; sizes its font to the box when asked, turns, writes
// right to left, and writes vertically (CJK text in columns right to left).
// A horizontal paragraph in a set font size without a line height is drawn
// from a plain text layout with the document's lines instead, which costs a
// fraction of the document. The laid-out texts are kept per box and
// resolution, so drawing a page again lays nothing out again.
class VPMLText : public VPMLElement
{
public:
    // Bit of flags that turns wrapping on; the low bits hold Qt alignment.
    static constexpr int WrapFlag = 0x1000;
    static constexpr int AlignmentMask = 0x1ff;
    // 96 / 25.4 and 25.4 in single precision, widened: line heights and
    // absolute letter spacing are held as pixels at 96 per inch.
    static constexpr double PixelsPerMillimetre96 = 3.7795276641845703;
    static constexpr double MillimetresPerInch = 25.399999618530273;
    // Markup lengths beyond these are held to them before they reach Qt,
    // whose text layout counts in fixed point and overflows (or loops) far
    // below a double's range.
    static constexpr double LargestLength = 1000;          // mm: line height, letter spacing
    static constexpr double LargestPercentage = 10000;     // line height, letter spacing
    static constexpr int LargestFontSize = 1000;           // pt
    static constexpr double LargestDeviceLength = 1000000; // device units: the layout box

    VPMLText();
    ~VPMLText() override;

    void draw(QPainter &painter, const QRectF &rect, double scale) override;
    void setStyle(const QStringRef &key, const QStringRef &value) override;
    QSizeF measure(QPaintDevice *device, const QSizeF &offered) override;
    // Character content; a value given before wins.
    void setText(const QString &text) override;

    void setValue(const QString &text) { m_text = text; }
    QString text() const { return m_text; }
    // The family as the markup requests it, before substitution.
    QString fontFamily() const { return m_fontFamily; }

    int flags() const { return m_flags; }
    QColor fontColor() const { return m_fontColor; }
    int fontSize() const { return m_fontSize; }
    int fontWeight() const { return m_fontWeight; }
    bool fontItalic() const { return m_fontItalic; }
    bool fontUnderline() const { return m_fontUnderline; }
    double letterSpacing() const { return m_letterSpacing; }
    int letterSpacingType() const { return m_letterSpacingType; }
    int lineHeightType() const { return m_lineHeightType; }
    double lineHeight() const { return m_lineHeight; }
    QColor backgroundColor() const { return m_backgroundColor; }
    double rotation() const { return m_rotation; }
    int direction() const { return m_direction; }
    int orientation() const { return m_orientation; }
    double alpha() const { return m_alpha; }

    QFont makeFont() const;
    // Lays the text out on device for box (device units); runs the automatic
    // font size.
    void prepareDocument(QPaintDevice *device, QTextDocument &document, const QRectF &box) const;

    // Texts laid out in this process, as documents or plain layouts, and
    // of them the plain layouts.
    static int textLayouts();
    static int plainTextLayouts();
    // Plain layouts for the texts that allow them (the default), or a
    // document for every text, to compare the two.
    static void setPlainLayouts(bool enabled);

    static bool isCjk(QChar unit);
    bool hasCjk() const;

    // Vertical writing of text that holds CJK characters; the painter
    // carries the element's font, box is in device units.
    void drawVertical(QPainter &painter, const QRectF &box) const;
    static QList<VerticalText::TextRun> splitRuns(const QString &text);
    static QList<VerticalText::TextColumn> layoutColumns(QPainter &painter,
                                                         const QList<VerticalText::TextRun> &runs,
                                                         const QRectF &box);
    void drawColumns(QPainter &painter, const QList<VerticalText::TextColumn> &columns,
                     const QRectF &box) const;

private:
    // A text laid out either as a plain layout or as a document.
    struct LaidOutText
    {
        int dpiX = 0;
        int dpiY = 0;
        QSizeF box;
        bool rightToLeft = false;
        QString text;
        std::unique_ptr<PlainTextLayout> plain;
        std::unique_ptr<QTextDocument> document;
    };

    // The text laid out for box (device units) on device on first use; the
    // caller holds m_laidOutLock.
    LaidOutText &laidOutText(QPaintDevice *device, const QRectF &box, bool rightToLeft);
    // Whether a plain layout gives this text's lines in room (device units).
    bool isPlainFor(const QRectF &room, const QTextOption &option) const;
    QTextOption textOption() const;
    void fitFontSize(QTextDocument &document, const QRectF &box) const;
    // The block format of the line height; false when none applies.
    bool lineHeightFormat(const QTextDocument &document, QTextBlockFormat &format) const;
    void drawDocument(QPainter &painter, QTextDocument &document, const QRectF &box) const;
    void drawPlain(QPainter &painter, const PlainTextLayout &layout, const QRectF &box) const;
    // Moves the painter to the top left of content (laid out at the origin)
    // placed in box by the vertical part of alignment.
    static void moveToContent(QPainter &painter, const QRectF &content, const QRectF &box, Qt::Alignment alignment);
    // fontColor with the element's opacity.
    QColor textColor() const;

    QString m_text;
    int m_flags = WrapFlag;
    QString m_fontFamily;
    QColor m_fontColor = Qt::black;
    int m_fontSize = 8;
    int m_fontWeight = -1;
    bool m_fontItalic = false;
    bool m_fontUnderline = false;
    double m_letterSpacing = 0;
    int m_letterSpacingType = 0;
    int m_lineHeightType = 0;
    double m_lineHeight = -1;
    QColor m_backgroundColor;
    double m_rotation = 0;
    int m_direction = Qt::LeftToRight;
    int m_orientation = Qt::Horizontal;
    double m_alpha = 255;

    // The measured size before the turn, in mm: a turned text without a
    // declared size is laid out in it.
    QSizeF m_unturnedSize{-1, -1};
    // The room (mm, -1 for none) that size was measured in.
    QSizeF m_measuredRoom{-1, -1};
    std::vector<LaidOutText> m_laidOut;
    QMutex m_laidOutLock;
};
