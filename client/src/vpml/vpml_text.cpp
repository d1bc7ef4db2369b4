/*
 * Turns a text element's style keys into font, alignment, direction and colour fields, measures
 * the text in millimetres with a throwaway QTextDocument, and paints it from laid-out texts kept
 * per element. measure must run before draw for a turned text, because draw lays that text out in
 * the unturned size and room that measure recorded. draw looks up or builds a laid-out text (a
 * PlainTextLayout or a QTextDocument) keyed by resolution, box, direction and text. It then paints
 * the background, places the content by vertical alignment and hands off to document, plain,
 * vertical CJK or quarter-turned drawing. The kept texts are guarded by m_laidOutLock and dropped
 * on every style change. Process-wide atomics count the layouts made and switch plain layouts on
 * or off.
 */
#include "vpml_text.h"

#include "font_selector.h"
#include "plain_text_layout.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QMutexLocker>
#include <QPaintDevice>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace {

// Below this a difference counts as none.
constexpr double kZero = std::numeric_limits<double>::epsilon();

// Search range of the automatic font size, in points.
constexpr int kSmallestFontSize = 4;
constexpr int kLargestFontSize = 100;

bool isPercentage(const QStringRef &value)
{
    return value.endsWith(QLatin1Char('%'));
}

// The number before the "%".
double percentageOf(const QStringRef &value)
{
    return VPMLElement::parseNumber(value.left(value.size() - 1));
}

// measure and fitFontSize both take this off the document height, so a size fitted in a box also
// measures as fitting it.
double leadingOf(const QTextDocument &document)
{
    return QFontMetricsF(document.defaultFont(), document.documentLayout()->paintDevice()).leading();
}

// Holds a length between -largest and largest; NaN gives 0.
double bounded(double value, double largest)
{
    // value == value is false only for NaN; e.g. bounded(2e6, 1e6) gives 1e6, while bounded(-5,
    // 1e6) stays -5.
    return value == value ? std::clamp(value, -largest, largest) : 0;
}

// Keeps the top left and limits only the sides, so a 3e6 wide box becomes 1e6 wide while -1,
// meaning no room, passes unchanged.
QRectF boundedBox(const QRectF &box)
{
    return QRectF(box.topLeft(), QSizeF(bounded(box.width(), VPMLText::LargestDeviceLength),
                                        bounded(box.height(), VPMLText::LargestDeviceLength)));
}

// Laid-out texts kept per element: a measure, a draw and a page index's few
// texts.
constexpr std::size_t kKeptTexts = 4;

// Atomic so that texts laid out on different threads count without a race; isPlainFor reads
// g_plainLayouts on each lookup.
std::atomic<int> g_textLayouts{0};
std::atomic<int> g_plainTextLayouts{0};
std::atomic<bool> g_plainLayouts{true};

} // namespace

VPMLText::VPMLText() = default;

VPMLText::~VPMLText() = default;

// Only the first text is taken, trimmed of surrounding white space; once m_text holds anything,
// from here or from setValue, later text is ignored.
void VPMLText::setText(const QString &text)
{
    if (m_text.isEmpty())
        m_text = text.trimmed();
}

void VPMLText::setStyle(const QStringRef &key, const QStringRef &value)
{
    {
        // Any style can change how the text lays out, so kept layouts are dropped first, under the
        // lock draw holds while using them.
        QMutexLocker locker(&m_laidOutLock);
        m_laidOut.clear();
    }
    if (key == QLatin1String("align") || key == QLatin1String("valign")) {
        // align and valign each add their bits to the flags, so the horizontal and vertical parts
        // combine.
        m_flags |= parseAlignment(value);
    } else if (key == QLatin1String("rotation")) {
        m_rotation = parseNumber(value);
    } else if (key == QLatin1String("direction")) {
        // Besides the writing direction, the values vertical and horizontal also set the
        // orientation, as the orientation key does.
        m_direction = parseDirection(value);
        if (value == QLatin1String("vertical"))
            m_orientation = Qt::Vertical;
        else if (value == QLatin1String("horizontal"))
            m_orientation = Qt::Horizontal;
    } else if (key == QLatin1String("orientation")) {
        m_orientation = parseOrientation(value);
    } else if (key == QLatin1String("fontColor")) {
        m_fontColor = parseColor(value);
    } else if (key == QLatin1String("fontFamily")) {
        m_fontFamily = value.toString();
    } else if (key == QLatin1String("fontSize")) {
        // auto stores -1, which prepareDocument replaces with a fitted size when the box has both
        // sides; other sizes are held at LargestFontSize points.
        m_fontSize = value == QLatin1String("auto") ? -1 : std::min(toInt(parsePoints(value)), LargestFontSize);
    } else if (key == QLatin1String("fontWeight")) {
        m_fontWeight = parseFontWeight(value);
    } else if (key == QLatin1String("fontItalic")) {
        m_fontItalic = value != QLatin1String("false");
    } else if (key == QLatin1String("fontUnderline")) {
        m_fontUnderline = value != QLatin1String("false");
    } else if (key == QLatin1String("lineHeight")) {
        // Type 1 keeps the percentage itself (150% gives 150), type 2 a fixed height in pixels at
        // 96 per inch (5mm gives about 18.9); 0, the default, means none.
        const bool percentage = isPercentage(value);
        m_lineHeightType = percentage ? 1 : 2;
        m_lineHeight = percentage ? bounded(percentageOf(value), LargestPercentage)
                                  : bounded(parseLength(value, Millimetre), LargestLength) * PixelsPerMillimetre96;
    } else if (key == QLatin1String("letterSpacing")) {
        // Type 0 keeps the percentage, type 1 a length read in points; makeFont turns the latter
        // into pixels.
        const bool percentage = isPercentage(value);
        m_letterSpacingType = percentage ? 0 : 1;
        m_letterSpacing = percentage ? bounded(percentageOf(value), LargestPercentage)
                                     : bounded(parseLength(value, Point), LargestLength);
    } else if (key == QLatin1String("wrap")) {
        // Any value other than false turns wrapping on, which is also the default.
        if (value == QLatin1String("false"))
            m_flags &= ~WrapFlag;
        else
            m_flags |= WrapFlag;
    } else if (key == QLatin1String("backgroundColor")) {
        m_backgroundColor = parseColor(value);
    } else if (key == QLatin1String("alpha")) {
        // alpha is a fraction of full opacity; textColor holds the product to 0..255, so 2 gives
        // 510, painted as 255.
        m_alpha = parseNumber(value) * 255;
    }
}

QFont VPMLText::makeFont() const
{
    // A size of 0 or less passes -1, which gives QFont its default size; an automatic size is
    // fitted later by fitFontSize.
    QFont font(FontManager::instance()->substituteFamily(m_fontFamily), m_fontSize > 0 ? m_fontSize : -1,
               m_fontWeight, m_fontItalic);
    // Zero or negative spacing leaves the font's own spacing.
    if (m_letterSpacing > 0) {
        if (m_letterSpacingType == 1)
            font.setLetterSpacing(QFont::AbsoluteSpacing, m_letterSpacing * 96 / MillimetresPerInch);
        else
            font.setLetterSpacing(QFont::PercentageSpacing, m_letterSpacing);
    }
    // PreferMatch makes the font matcher keep the exact size asked for.
    font.setStyleStrategy(QFont::PreferMatch);
    font.setUnderline(m_fontUnderline);
    return font;
}

int VPMLText::textLayouts()
{
    return g_textLayouts.load();
}

int VPMLText::plainTextLayouts()
{
    return g_plainTextLayouts.load();
}

void VPMLText::setPlainLayouts(bool enabled)
{
    g_plainLayouts = enabled;
}

QTextOption VPMLText::textOption() const
{
    // Only the alignment bits reach Qt; the wrap flag above them becomes the wrap mode, which
    // breaks inside a word only when that word alone is wider than the line.
    QTextOption option(Qt::Alignment(m_flags & AlignmentMask));
    option.setWrapMode((m_flags & WrapFlag) ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    return option;
}

void VPMLText::prepareDocument(QPaintDevice *device, QTextDocument &document, const QRectF &box) const
{
    ++g_textLayouts;
    const QRectF room = boundedBox(box);
    // Qt lays a document out again whenever its text, font, option, width
    // or block format changes: everything is set before the text goes in,
    // which lays it out once.
    document.setUndoRedoEnabled(false);
    document.documentLayout()->setPaintDevice(device);
    document.setDocumentMargin(0);
    document.setDefaultTextOption(textOption());
    document.setDefaultFont(makeFont());
    // A vertical text runs its lines along the box height, so that is the width the document wraps
    // at.
    document.setTextWidth(m_orientation == Qt::Horizontal ? room.width() : room.height());
    // As setPlainText does it, with the line height on the first block,
    // which every further block takes over.
    QTextCursor cursor(&document);
    QTextBlockFormat format;
    // Fitting needs a box with both sides; without one an automatic size keeps QFont's default and
    // the text is laid out as usual.
    const bool automatic = m_fontSize <= 0 && room.width() > 0 && room.height() > 0;
    // The line height goes on the still empty first block, so the single layout on insertion
    // already uses it.
    if (!automatic && lineHeightFormat(document, format))
        cursor.setBlockFormat(format);
    cursor.insertText(m_text);
    if (!automatic)
        return;
    // The automatic size is fitted without the line height, which applies
    // to the size found.
    fitFontSize(document, room);
    // The text is already in, so the line height is merged into every block through a selection of
    // the whole document.
    if (lineHeightFormat(document, format)) {
        cursor.select(QTextCursor::Document);
        cursor.mergeBlockFormat(format);
    }
}

bool VPMLText::isPlainFor(const QRectF &room, const QTextOption &option) const
{
    // The document's own features: a fitted font size, a line height, and
    // writing other than left to right along the line.
    return g_plainLayouts && m_fontSize > 0 && m_lineHeightType == 0 && m_orientation == Qt::Horizontal
        && m_direction != Qt::RightToLeft && option.textDirection() != Qt::LayoutDirectionAuto && room.width() > 0
        && PlainTextLayout::suits(m_text);
}

VPMLText::LaidOutText &VPMLText::laidOutText(QPaintDevice *device, const QRectF &box, bool rightToLeft)
{
    // The key holds logical resolution, not the device, since devices come and go between draws;
    // two devices at the same dpi share a layout.
    const int dpiX = device->logicalDpiX();
    const int dpiY = device->logicalDpiY();
    const QRectF room = boundedBox(box);
    const QTextOption option = textOption();
    // Right-to-left text always takes a document, as only a document gets the right-to-left option
    // below.
    const bool plain = !rightToLeft && isPlainFor(room, option);
    for (LaidOutText &kept : m_laidOut) {
        // Matching plainness too means that after setPlainLayouts changes, a text made the other
        // way is not reused.
        if (kept.dpiX == dpiX && kept.dpiY == dpiY && kept.box == box.size() && kept.rightToLeft == rightToLeft
            && kept.text == m_text && (kept.plain != nullptr) == plain) {
            // Same resolution, so the layout holds; the device it was made
            // on may be gone.
            if (kept.document)
                kept.document->documentLayout()->setPaintDevice(device);
            return kept;
        }
    }
    // At most kKeptTexts entries: the oldest, at the front, goes first, so a fifth box evicts the
    // first of four. The returned reference lasts until the next call changes the vector, hence
    // the caller's lock.
    if (m_laidOut.size() >= kKeptTexts)
        m_laidOut.erase(m_laidOut.begin());
    LaidOutText laidOut{dpiX, dpiY, box.size(), rightToLeft, m_text, nullptr, nullptr};
    if (plain) {
        // A plain layout counts in both totals, so textLayouts minus plainTextLayouts gives the
        // documents prepared, measures included.
        ++g_textLayouts;
        ++g_plainTextLayouts;
        laidOut.plain = std::make_unique<PlainTextLayout>(m_text, makeFont(), option, room.width(), device);
    } else {
        laidOut.document = std::make_unique<QTextDocument>();
        QTextDocument &document = *laidOut.document;
        prepareDocument(device, document, box);
        // The option is replaced after the layout: lines centred from the top, breaking at any
        // character, written right to left.
        if (rightToLeft) {
            QTextOption rightToLeftOption(Qt::AlignTop | Qt::AlignHCenter);
            rightToLeftOption.setWrapMode(QTextOption::WrapAnywhere);
            rightToLeftOption.setTextDirection(Qt::RightToLeft);
            document.setDefaultTextOption(rightToLeftOption);
        }
    }
    m_laidOut.push_back(std::move(laidOut));
    return m_laidOut.back();
}

void VPMLText::fitFontSize(QTextDocument &document, const QRectF &box) const
{
    QFont font = makeFont();
    // A vertical document runs along the box height, so the target's sides swap.
    const QSizeF target = m_orientation == Qt::Vertical ? box.size().transposed() : box.size();
    // Bisection that keeps the last size tried: it may end one size below
    // the largest that fits, and never goes below the smallest size.
    int low = kSmallestFontSize;
    int high = kLargestFontSize;
    // Example, where 30 is the largest size that fits: 52 is too big (high 51), 27 fits (low 27),
    // 39 and 32 are too big (high 31), 29 fits with only 30 left, so the search stops. The
    // document keeps 29, the last size tried.
    for (;;) {
        const int middle = (low + high) / 2;
        font.setPointSize(middle);
        document.setDefaultFont(font);
        const QSizeF size = document.size();
        // Height without leading, as measure reports it, so a size fitted here also measures as
        // fitting.
        const double height = size.height() - leadingOf(document);
        if (high == low)
            break;
        // An exact fit on both sides stops at once.
        if (std::abs(size.width() - target.width()) < kZero && std::abs(height - target.height()) < kZero)
            break;
        // Too wide or too tall drops middle and everything above it; a fit makes middle the new
        // floor.
        if (size.width() > target.width() || height > target.height()) {
            high = middle - 1;
        } else {
            low = middle;
            // With only middle + 1 untried the search stops without testing it, which is how it
            // can end one size short.
            if (high == middle + 1)
                break;
        }
        // Reached after a too large middle equal to low, e.g. low 4, high 5: the document keeps
        // size 4 even though it does not fit.
        if (high < low)
            break;
    }
}

bool VPMLText::lineHeightFormat(const QTextDocument &document, QTextBlockFormat &format) const
{
    // Vertical CJK text is drawn in columns by drawVertical, which applies no line height.
    if (m_lineHeightType == 0 || (m_orientation == Qt::Vertical && hasCjk()))
        return false;
    if (m_lineHeightType == 1) {
        // The percentage applies as is, so 150 makes each line one and a half times its natural
        // height.
        format.setLineHeight(m_lineHeight, QTextBlockFormat::ProportionalHeight);
        return true;
    }
    const double fontHeight = QFontMetricsF(document.defaultFont(), document.documentLayout()->paintDevice()).height();
    // A fixed height only widens lines: with an automatic size, or a height no taller than the
    // font, lines keep the font's own height.
    if (m_fontSize <= 0 || m_lineHeight <= fontHeight)
        return false;
    format.setLineHeight(m_lineHeight, QTextBlockFormat::FixedHeight);
    return true;
}

QSizeF VPMLText::measure(QPaintDevice *device, const QSizeF &offered)
{
    // The first result is kept; later calls return it whatever room is offered.
    if (isMeasured(m_size))
        return m_size;
    if (isMeasured(m_declaredSize)) {
        m_size = m_declaredSize;
        return m_size;
    }
    // An automatic size cannot be measured without a box to fit, so the size stays as it was,
    // unmeasured.
    if (m_fontSize <= 0)
        return m_size;
    const double millimetresPerPixel = millimetresPerDeviceUnit(device);
    // What was declared limits the lines, else the room the container
    // offers; -1 leaves them unbounded.
    const auto pixels = [millimetresPerPixel](double declared, double room) {
        const double length = declared > 0 ? declared : room;
        // Example: 50mm of room at 25.4/96 mm per device unit is 188.98 units, floored to 188, so
        // the text never wraps wider than offered.
        return length > 0 ? toInt(std::floor(length / millimetresPerPixel)) : -1;
    };
    const QRectF box(0, 0, pixels(m_declaredSize.width(), offered.width()),
                     pixels(m_declaredSize.height(), offered.height()));

    QTextDocument document;
    prepareDocument(device, document, box);
    QSizeF size = document.size();
    // The leading below the last line is not part of the measured height.
    size.setHeight(size.height() - leadingOf(document));
    // Room offered by a container bounds the lines, but the text takes only
    // what they need of it, so that siblings keep the rest: in whole device
    // units above their width, so that laid out again in what it measured
    // the text breaks no line (mm and back is not exact).
    const double declaredAlong = m_orientation == Qt::Horizontal ? m_declaredSize.width() : m_declaredSize.height();
    // Only an undeclared length along the lines is shrunk: an ideal width of 120.3 units gives a
    // width of 121 when the lines need less than the wrap width.
    if (declaredAlong <= 0 && document.textWidth() > 0)
        size.setWidth(std::min(size.width(), std::floor(document.idealWidth()) + 1));
    // Kept for draw, which lays a turned text out again in this size and this room.
    m_unturnedSize = size * millimetresPerPixel;
    m_measuredRoom = QSizeF(box.width() > 0 ? box.width() * millimetresPerPixel : -1,
                            box.height() > 0 ? box.height() * millimetresPerPixel : -1);
    // rotatedSize gives the size after the turn, which is what the container places.
    size = rotatedSize(size, m_rotation) * millimetresPerPixel;
    // Measured with lines along the height, a vertical text swaps both sizes back into page terms.
    if (m_orientation == Qt::Vertical) {
        size.transpose();
        m_unturnedSize.transpose();
    }
    m_size = size;
    return m_size;
}

void VPMLText::draw(QPainter &painter, const QRectF &rect, double scale)
{
    QRectF box = scaledRect(rect, scale);
    QRectF layoutBox;
    // A turned text gets the bounding box of its turned size: it is painted
    // in the size it measured before the turn, about the same centre, and
    // laid out in the room it was measured in.
    if (m_rotation != 0 && isMeasured(m_unturnedSize)) {
        const QPointF centre = box.center();
        box.setSize(m_unturnedSize * scale);
        box.moveCenter(centre);
        const auto room = [scale](double length) { return length > 0 ? length * scale : -1; };
        // Sides measured without room stay -1, so the text is laid out unbounded there, as it was
        // measured.
        layoutBox = QRectF(box.topLeft(), QSizeF(room(m_measuredRoom.width()), room(m_measuredRoom.height())));
    }
    // A declared side overrides both the measured and the turned size; a turned text's layout box
    // keeps its measured room.
    if (m_declaredSize.width() > 0)
        box.setWidth(m_declaredSize.width() * scale);
    if (m_declaredSize.height() > 0)
        box.setHeight(m_declaredSize.height() * scale);
    box = boundedBox(box);
    if (layoutBox.isNull())
        layoutBox = box;

    // The lock spans lookup and painting, because the reference points into m_laidOut, which
    // another draw or setStyle could change meanwhile.
    QMutexLocker locker(&m_laidOutLock);
    LaidOutText &laidOut = laidOutText(painter.device(), layoutBox, m_direction == Qt::RightToLeft);
    painter.save();
    // The painter turns about the box centre and the box is recentred on the origin, so the
    // drawing below works in unturned coordinates.
    if (m_rotation != 0) {
        painter.translate(box.center());
        painter.rotate(m_rotation);
        box = QRectF(-box.width() / 2, -box.height() / 2, box.width(), box.height());
    }
    if (m_backgroundColor.isValid())
        painter.fillRect(box, m_backgroundColor);

    if (laidOut.plain) {
        drawPlain(painter, *laidOut.plain, box);
    } else if (m_direction == Qt::RightToLeft || m_orientation != Qt::Vertical) {
        drawDocument(painter, *laidOut.document, box);
    } else if (hasCjk()) {
        painter.setFont(laidOut.document->defaultFont());
        drawVertical(painter, box);
    } else {
        // The whole block turned a quarter clockwise.
        painter.translate(box.center());
        painter.rotate(90);
        // Width and height swap, so after the quarter turn the document's lines run down the
        // original box.
        drawDocument(painter, *laidOut.document,
                     QRectF(-box.height() / 2, -box.width() / 2, box.height(), box.width()));
    }
    painter.restore();
}

void VPMLText::drawDocument(QPainter &painter, QTextDocument &document, const QRectF &box) const
{
    QRectF content;
    // The union of the blocks' rectangles is the laid-out content, whose height places it in the
    // box.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        content |= document.documentLayout()->blockBoundingRect(block);
    moveToContent(painter, content, box, document.defaultTextOption().alignment());

    QAbstractTextDocumentLayout::PaintContext context;
    // The colour reaches the layout through the paint context's palette.
    context.palette.setColor(QPalette::Text, textColor());
    document.documentLayout()->draw(&painter, context);
}

void VPMLText::drawPlain(QPainter &painter, const PlainTextLayout &layout, const QRectF &box) const
{
    moveToContent(painter, layout.boundingRect(), box, Qt::Alignment(m_flags & AlignmentMask));
    layout.draw(painter, textColor());
}

void VPMLText::moveToContent(QPainter &painter, const QRectF &content, const QRectF &box,
                             Qt::Alignment alignment)
{
    painter.translate(box.topLeft());
    int offset = 0;
    // Only vertical alignment moves the painter; the horizontal part is already in the layout.
    // Example: box height 100, content 40, centred gives an offset of 30, bottom gives 60.
    if (alignment & Qt::AlignVCenter)
        offset = toInt((box.height() - content.height()) * 0.5);
    else if (alignment & Qt::AlignBottom)
        offset = toInt(box.height() - content.height());
    painter.translate(0, offset);
}

QColor VPMLText::textColor() const
{
    QColor color = m_fontColor;
    // Opacity outside 0..255 is held at its ends.
    color.setAlpha(qBound(0, toInt(m_alpha), 255));
    return color;
}

bool VPMLText::isCjk(QChar unit)
{
    // Han, Hiragana, Katakana and Hangul count as CJK.
    switch (unit.script()) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
        return true;
    default:
        return false;
    }
}

bool VPMLText::hasCjk() const
{
    // Scans every UTF-16 unit on each call.
    return std::any_of(m_text.cbegin(), m_text.cend(), isCjk);
}
