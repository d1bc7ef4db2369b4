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

void paintRectangles(QPainter &painter, const zint_vector &vector)
{
    // One path per colour, so adjacent modules leave no seams between them.
    std::map<int, QPainterPath> paths;
    for (const zint_vector_rect *rect = vector.rectangles; rect; rect = rect->next)
        paths[rect->colour].addRect(rect->x, rect->y, rect->width, rect->height);
    // Crisp module edges suit the 1-bit heads of label printers.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (auto &[colour, path] : paths) {
        path.setFillRule(Qt::WindingFill);
        painter.fillPath(path, rectangleColor(colour));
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

void paintVector(QPainter &painter, const zint_vector &vector, const QRectF &target,
                 Qt::AspectRatioMode mode, const QColor &background)
{
    if (vector.width <= 0 || vector.height <= 0)
        return;
    qreal xScale = target.width() / vector.width;
    qreal yScale = target.height() / vector.height;
    if (mode != Qt::IgnoreAspectRatio)
        xScale = yScale = std::min(xScale, yScale);

    painter.save();
    painter.translate(target.center());
    painter.scale(xScale, yScale);
    painter.translate(-vector.width / 2.0, -vector.height / 2.0);
    painter.setPen(Qt::NoPen);
    if (background.alpha() > 0)
        painter.fillRect(QRectF(0, 0, vector.width, vector.height), background);
    paintRectangles(painter, vector);
    paintHexagons(painter, vector);
    paintCircles(painter, vector, background);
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

QHazePrintZint::Symbol QHazePrintZint::encode(float height, int &result) const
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
    symbol->show_hrt = m_hideText ? 0 : 1;
    symbol->input_mode = m_inputMode;
    qstrncpy(symbol->primary, m_primary.constData(), sizeof(symbol->primary));

    const QByteArray data = encodedText();
    result = ZBarcode_Encode_and_Buffer_Vector(symbol.get(), reinterpret_cast<const unsigned char *>(data.constData()),
                                               data.size(), 0);
    return symbol;
}

QHazePrintZint::Symbol QHazePrintZint::encodeFittedToHints(int &result) const
{
    Symbol symbol = encode(0, result);
    if (result >= ZINT_ERROR || m_widthHint <= 0 || m_heightHint <= 0
        || ZBarcode_Cap(symbol->symbology, ZINT_CAP_FIXED_RATIO))
        return symbol;

    // The symbol's height grows linearly with Zint's bar height (text and
    // quiet zones add a constant); one probe gives the rate, and from it the
    // bar height that gives the hinted proportions.
    const float height = symbol->height;
    int probeResult = 0;
    const Symbol probe = encode(height * 2, probeResult);
    if (probeResult >= ZINT_ERROR || height <= 0)
        return symbol;
    const float rate = (probe->vector->height - symbol->vector->height) / height;
    if (rate <= 0)
        return symbol; // this symbology keeps its own height
    const float wanted = symbol->vector->width * float(m_heightHint) / float(m_widthHint);
    // Every row stays at least one module tall.
    const float fitted = std::max(height + (wanted - symbol->vector->height) / rate, float(symbol->rows));
    int fittedResult = 0;
    Symbol fittedSymbol = encode(fitted, fittedResult);
    if (fittedResult >= ZINT_ERROR)
        return symbol;
    result = fittedResult;
    return fittedSymbol;
}

void QHazePrintZint::render(QPainter &painter, const QRectF &rect, Qt::AspectRatioMode mode)
{
    m_lastError.clear();
    if (rect.isEmpty())
        return;

    int result = 0;
    const Symbol symbol = encodeFittedToHints(result);
    if (result >= ZINT_ERROR) {
        m_lastError = symbol ? QString::fromUtf8(symbol->errtxt) : QStringLiteral("Out of memory");
        qWarning().noquote() << "Barcode of symbology" << m_symbology << "not drawn:" << m_lastError;
        return;
    }
    if (result != 0)
        qInfo().noquote() << "Barcode of symbology" << m_symbology << "drawn with" << symbol->errtxt;
    paintVector(painter, *symbol->vector, rect, mode, m_bgColor);
}

} // namespace Zint
