#include "qhaze_print_zint.h"

#include <QDebug>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTransform>
#include <QtMath>

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace Zint {

namespace {

// Zint's fixed field, less its terminating NUL.
constexpr int kPrimaryCapacity = int(sizeof(zint_symbol::primary)) - 1;

const QColor kForeground = Qt::black;

// Colours Zint gives rectangles of multi-colour symbols (1 to 8).
QColor rectangleColor(int colour)
{
    static const QColor table[] = {Qt::cyan, Qt::blue, Qt::magenta, Qt::red,
                                   Qt::yellow, Qt::green, Qt::black, Qt::white};
    return colour >= 1 && colour <= 8 ? table[colour - 1] : kForeground;
}

// Zint's vector output measures one module as two units at scale 1.
constexpr float kUnitsPerModule = 2.0f;

// Below this a turn counts as a quarter turn.
constexpr qreal kAxisTolerance = 1e-6;

// Widest Data Matrix box that still gets a square symbol.
constexpr qreal kSquareDataMatrixAspect = 1.5;

// Where the symbol goes on the device: a frame whose unit is one device
// pixel, with its origin at the target's upper-left corner.
struct PixelFrame
{
    QTransform world; // painter world transform that puts the frame in place
    QSizeF size;      // the target, in device pixels
};

// Farther than this from the device origin, or larger, a target is no box
// anything could print (and its pixels no longer fit an int).
constexpr qreal kMaximumDevicePixels = 1 << 24;

enum class FrameResult { Framed, Degenerate, OutOfRange };

// Device pixels per unit of the painter's current coordinates, along each
// axis of the target; under quarter turns the frame's origin is moved onto
// a pixel corner so that whole numbers of pixels are whole dots.
FrameResult pixelFrame(const QPainter &painter, const QRectF &target, PixelFrame &frame)
{
    const QTransform device = painter.deviceTransform();
    const qreal xScale = std::hypot(device.m11(), device.m12());
    const qreal yScale = std::hypot(device.m21(), device.m22());
    const QTransform world = painter.worldTransform();
    if (xScale <= 0 || yScale <= 0 || !device.isInvertible() || !world.isInvertible())
        return FrameResult::Degenerate;
    QPointF origin = device.map(target.topLeft());
    const auto inRange = [](qreal value) { return std::abs(value) <= kMaximumDevicePixels; };
    if (!inRange(origin.x()) || !inRange(origin.y()) || !inRange(target.width() * xScale)
        || !inRange(target.height() * yScale))
        return FrameResult::OutOfRange;
    const bool quarterTurn = (std::abs(device.m12()) < kAxisTolerance && std::abs(device.m21()) < kAxisTolerance)
                             || (std::abs(device.m11()) < kAxisTolerance && std::abs(device.m22()) < kAxisTolerance);
    if (quarterTurn)
        origin = QPointF(qRound(origin.x()), qRound(origin.y()));
    const QTransform toDevice(device.m11() / xScale, device.m12() / xScale, device.m21() / yScale,
                              device.m22() / yScale, origin.x(), origin.y());
    // world * (the device's own transform) must give toDevice.
    frame.world = toDevice * device.inverted() * world;
    frame.size = QSizeF(target.width() * xScale, target.height() * yScale);
    // The far edges fall on the pixel edges nearest to them.
    if (quarterTurn)
        frame.size = QSizeF(qRound(frame.size.width()), qRound(frame.size.height()));
    return FrameResult::Framed;
}

// Module edges of Zint's output fall on whole modules; each one lands on a
// whole pixel, so every module is exactly `module` pixels wide and every
// row `rowPixels` per module high.
void paintRectangles(QPainter &painter, const zint_vector &vector, int module, qreal rowPixels)
{
    const auto column = [module](float units) { return qRound(units / kUnitsPerModule) * module; };
    const auto row = [rowPixels](float units) { return qRound(units / kUnitsPerModule * rowPixels); };
    std::map<int, QVector<QRect>> byColour;
    for (const zint_vector_rect *rect = vector.rectangles; rect; rect = rect->next) {
        const int left = column(rect->x);
        const int top = row(rect->y);
        const QRect snapped(left, top, column(rect->x + rect->width) - left, row(rect->y + rect->height) - top);
        if (!snapped.isEmpty())
            byColour[rect->colour].append(snapped);
    }
    // Crisp module edges suit the 1-bit heads of label printers.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    for (const auto &[colour, rects] : byColour) {
        painter.setBrush(rectangleColor(colour));
        painter.drawRects(rects);
    }
}

void paintHexagons(QPainter &painter, const zint_vector &vector)
{
    QPainterPath path;
    for (const zint_vector_hexagon *hex = vector.hexagons; hex; hex = hex->next) {
        const qreal radius = hex->diameter / 2.0;
        // Rotation 0 and 180 put a vertex at the top and the bottom.
        const bool pointyTop = hex->rotation == 0 || hex->rotation == 180;
        QPolygonF polygon;
        for (int corner = 0; corner < 6; ++corner) {
            const qreal angle = (pointyTop ? 90.0 : 0.0) + corner * 60.0;
            const qreal radians = qDegreesToRadians(angle);
            polygon << QPointF(hex->x + radius * std::cos(radians), hex->y + radius * std::sin(radians));
        }
        path.addPolygon(polygon);
        path.closeSubpath();
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(path, kForeground);
}

void paintCircles(QPainter &painter, const zint_vector &vector, const QColor &background)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const zint_vector_circle *circle = vector.circles; circle; circle = circle->next) {
        const QColor color = circle->colour ? background : kForeground;
        const QPointF centre(circle->x, circle->y);
        const qreal radius = circle->diameter / 2.0;
        if (circle->width > 0) {
            // A ring: the stroke is centred on the diameter.
            painter.setPen(QPen(color, circle->width));
            painter.setBrush(Qt::NoBrush);
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
        }
        painter.drawEllipse(centre, radius, radius);
    }
}

void paintStrings(QPainter &painter, const zint_vector &vector)
{
    // Glyphs are built at a large reference size and scaled down, so text
    // keeps Zint's fractional font sizes under any painter transform.
    constexpr qreal kReferenceSize = 100.0;
    QFont font(QStringLiteral("Helvetica"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(int(kReferenceSize));
    const QFontMetricsF metrics(font);

    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const zint_vector_string *string = vector.strings; string; string = string->next) {
        const QString text = QString::fromUtf8(reinterpret_cast<const char *>(string->text), string->length);
        const qreal scale = string->fsize / kReferenceSize;
        qreal advance = metrics.horizontalAdvance(text) * scale;
        qreal xScale = scale;
        if (string->width > 0 && advance > string->width) {
            xScale *= string->width / advance;
            advance = string->width;
        }
        qreal left = string->x - advance / 2;
        if (string->halign == 1)
            left = string->x;
        else if (string->halign == 2)
            left = string->x - advance;

        QPainterPath glyphs;
        glyphs.addText(0, 0, font, text);
        QTransform place;
        place.translate(left, string->y); // y is the baseline
        place.scale(xScale, scale);
        painter.fillPath(place.map(glyphs), kForeground);
    }
}

// Paints the symbol centred in a box of `size` device pixels at the
// painter's origin. Square-module symbols get the largest whole module that
// fits both ways; others the largest that fits the width, with their
// height spread over the box's height. Hexagon symbols cannot sit on a pixel grid and
// are scaled smoothly.
void paintVector(QPainter &painter, const zint_vector &vector, const QSizeF &size, bool squareModules,
                 const QColor &background)
{
    if (vector.width <= 0 || vector.height <= 0)
        return;
    const qreal columns = vector.width / kUnitsPerModule;
    const qreal rows = vector.height / kUnitsPerModule;
    const bool smooth = vector.hexagons != nullptr;
    qreal module = size.width() / columns;
    if (squareModules || smooth)
        module = std::min(module, size.height() / rows);
    if (!smooth)
        module = std::max(1.0, std::floor(module));
    const qreal rowPixels = squareModules || smooth ? module : std::max(1.0, size.height() / rows);
    const qreal width = smooth ? columns * module : qRound(columns) * module;
    const qreal height = smooth ? rows * module : qRound(rows * rowPixels);

    painter.save();
    painter.translate(std::floor((size.width() - width) / 2), std::floor((size.height() - height) / 2));
    painter.setPen(Qt::NoPen);
    if (background.alpha() > 0)
        painter.fillRect(QRectF(0, 0, width, height), background);
    if (smooth) {
        painter.save();
        painter.scale(module / kUnitsPerModule, module / kUnitsPerModule);
        paintHexagons(painter, vector);
        paintCircles(painter, vector, background);
        painter.restore();
    } else {
        paintRectangles(painter, vector, int(module), rowPixels);
    }
    painter.scale(module / kUnitsPerModule, rowPixels / kUnitsPerModule);
    paintStrings(painter, vector);
    painter.restore();
}

} // namespace

void QHazePrintZint::setPrimaryMessage(const QString &primary)
{
    m_primary = primary.toUtf8();
    if (m_primary.size() <= kPrimaryCapacity)
        return;
    int cut = kPrimaryCapacity;
    while (cut > 0 && (static_cast<unsigned char>(m_primary.at(cut)) & 0xC0) == 0x80)
        --cut; // never split a UTF-8 sequence
    qWarning().noquote() << "Barcode primary message of" << m_primary.size()
                         << "bytes cut to" << cut << "bytes";
    m_primary.truncate(cut);
}

QByteArray QHazePrintZint::encodedText() const
{
    const bool dataMode = (m_inputMode & 0x07) == DATA_MODE;
    const bool fitsLatin1 = std::all_of(m_text.cbegin(), m_text.cend(),
                                        [](QChar c) { return c.unicode() < 0x100; });
    return dataMode && fitsLatin1 ? m_text.toLatin1() : m_text.toUtf8();
}

QHazePrintZint::Symbol QHazePrintZint::encode(float height, const QSizeF &box, int &result) const
{
    Symbol symbol(ZBarcode_Create(), ZBarcode_Delete);
    if (!symbol) {
        result = ZINT_ERROR_MEMORY;
        return symbol;
    }
    symbol->symbology = m_symbology;
    symbol->height = height;
    symbol->whitespace_width = m_whitespace;
    symbol->output_options = m_border & (BARCODE_BIND | BARCODE_BOX);
    symbol->border_width = m_border == NoBorder ? 0 : 1;
    symbol->option_1 = m_option1;
    symbol->option_2 = m_option2;
    // A Data Matrix is square unless its box is clearly wide; stretched
    // into the wrong shape it would not scan.
    if ((m_symbology == BARCODE_DATAMATRIX || m_symbology == BARCODE_HIBC_DM)
        && box.width() < kSquareDataMatrixAspect * box.height())
        symbol->option_3 = DM_SQUARE;
    symbol->show_hrt = m_hideText ? 0 : 1;
    symbol->input_mode = m_inputMode;
    qstrncpy(symbol->primary, m_primary.constData(), sizeof(symbol->primary));

    const QByteArray data = encodedText();
    result = ZBarcode_Encode_and_Buffer_Vector(symbol.get(), reinterpret_cast<const unsigned char *>(data.constData()),
                                               data.size(), 0);
    return symbol;
}

QHazePrintZint::Symbol QHazePrintZint::encodeForBox(const QSizeF &box, int &result) const
{
    Symbol symbol = encode(0, box, result);
    if (result >= ZINT_ERROR || !symbol->vector->strings || ZBarcode_Cap(symbol->symbology, ZINT_CAP_FIXED_RATIO))
        return symbol;

    // Rows are stretched to the box anyway; the human-readable text keeps
    // its proportions only when the bars are as tall, in modules, as the box
    // leaves them. Text and borders add a constant to Zint's bar height.
    const float module = std::max(1.0f, std::floor(float(box.width()) * kUnitsPerModule / symbol->vector->width));
    const float fixedRows = symbol->vector->height / kUnitsPerModule - symbol->height;
    const float fitted = std::max(float(box.height()) / module - fixedRows, float(symbol->rows));
    int fittedResult = 0;
    Symbol fittedSymbol = encode(fitted, box, fittedResult);
    if (fittedResult >= ZINT_ERROR)
        return symbol;
    result = fittedResult;
    return fittedSymbol;
}

void QHazePrintZint::render(QPainter &painter, const QRectF &rect, Qt::AspectRatioMode)
{
    m_lastError.clear();
    PixelFrame frame;
    if (rect.isEmpty())
        return;
    const FrameResult framed = pixelFrame(painter, rect, frame);
    if (framed == FrameResult::OutOfRange) {
        m_lastError = QStringLiteral("Box beyond the device's range");
        qWarning().noquote() << "Barcode of symbology" << m_symbology << "not drawn:" << m_lastError;
    }
    if (framed != FrameResult::Framed)
        return;

    int result = 0;
    const Symbol symbol = encodeForBox(frame.size, result);
    if (result >= ZINT_ERROR) {
        m_lastError = symbol ? QString::fromUtf8(symbol->errtxt) : QStringLiteral("Out of memory");
        qWarning().noquote() << "Barcode of symbology" << m_symbology << "not drawn:" << m_lastError;
        return;
    }
    if (result != 0)
        qInfo().noquote() << "Barcode of symbology" << m_symbology << "drawn with" << symbol->errtxt;
    painter.save();
    painter.setWorldTransform(frame.world);
    paintVector(painter, *symbol->vector, frame.size, ZBarcode_Cap(symbol->symbology, ZINT_CAP_FIXED_RATIO),
                m_bgColor);
    painter.restore();
}

} // namespace Zint
