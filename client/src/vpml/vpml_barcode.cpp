/*
 * A barcode element. The markup's setters fill in its type, value and options; measure returns the
 * declared size turned by the rotation; draw configures a Zint wrapper and paints it centred in
 * the scaled box, rotated about its centre. Type names map through a fixed table to symbology
 * numbers, and unknown names fall back to Code128. When hex is set, the value's "{0Xhh}" escapes
 * are decoded: in setValue, in setText, or on the switch to hex if a value came first. Each draw
 * makes a fresh wrapper, from the factory given to setWrapperFactory if any, and renders under one
 * lock shared by the whole process.
 */
#include "vpml_barcode.h"

#include "log_excerpt.h"
#include "qhaze_print_zint.h"

#include <QDebug>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>

namespace {

// Some names share a number (ean8 and ean13, datamatrix and gs1Datamatrix, ean128 and
// gs128Linear); configure tells gs1Datamatrix apart by its type name.
const QMap<QString, int> &symbologies()
{
    static const QMap<QString, int> table = {
        {QStringLiteral("code128"), 20},      {QStringLiteral("code128b"), 60},
        {QStringLiteral("ean128"), 16},       {QStringLiteral("qrcode"), 58},
        {QStringLiteral("code11"), 1},        {QStringLiteral("postnet"), 40},
        {QStringLiteral("pdf417"), 55},       {QStringLiteral("code39"), 8},
        {QStringLiteral("code93"), 25},       {QStringLiteral("upca"), 34},
        {QStringLiteral("upce"), 37},         {QStringLiteral("ean8"), 13},
        {QStringLiteral("ean13"), 13},        {QStringLiteral("itf14"), 89},
        {QStringLiteral("c25inter"), 3},      {QStringLiteral("maxicode"), 57},
        {QStringLiteral("datamatrix"), 71},   {QStringLiteral("aztec"), 92},
        {QStringLiteral("hibcAztec"), 112},   {QStringLiteral("rm4scc"), 70},
        {QStringLiteral("gs1Datamatrix"), 71}, {QStringLiteral("gs128Linear"), 16},
        {QStringLiteral("codabar"), 18},
    };
    return table;
}

const QMap<QString, int> &ratioModes()
{
    static const QMap<QString, int> table = {
        {QStringLiteral("ignoreRatio"), VPMLBarcode::IgnoreRatio},
        {QStringLiteral("keepRatio"), VPMLBarcode::KeepRatio},
    };
    return table;
}

// These symbols get data input mode and no whitespace in configure; all others get a whitespace of
// 5.
bool isTwoDimensional(int symbology)
{
    switch (symbology) {
    case VPMLBarcode::MaxiCode:
    case VPMLBarcode::QrCode:
    case VPMLBarcode::DataMatrix:
    case VPMLBarcode::Aztec:
    case VPMLBarcode::HibcAztec:
        return true;
    default:
        return false;
    }
}

// Zint's encoder is not relied on to be reentrant: every render in the
// process goes through this one lock.
QMutex &renderLock()
{
    static QMutex lock;
    return lock;
}

VPMLBarcode::WrapperFactory &wrapperFactory()
{
    static VPMLBarcode::WrapperFactory factory;
    return factory;
}

} // namespace

VPMLBarcode::~VPMLBarcode() = default;

void VPMLBarcode::draw(QPainter &painter, const QRectF &rect, double scale)
{
    // An empty value draws nothing at all.
    if (m_value.isEmpty())
        return;
    const QRectF box = scaledRect(rect, scale);

    painter.save();
    // Translating to the centre before rotating makes the turn happen about the box's centre;
    // target is that box centred on the origin.
    painter.translate(box.center());
    if (m_rotation != 0)
        painter.rotate(m_rotation);
    const QRectF target(-box.width() / 2, -box.height() / 2, box.width(), box.height());

    const WrapperFactory &factory = wrapperFactory();
    // A new wrapper for each draw, so no encoder settings carry over from one barcode to the next.
    const std::unique_ptr<Zint::QHazePrintZint> zint =
        factory ? factory() : std::make_unique<Zint::QHazePrintZint>();
    configure(*zint, box);
    // QR codes are square: stretching one would only make it unreadable.
    const Qt::AspectRatioMode aspect = m_ratioMode == KeepRatio || m_symbology == QrCode
                                           ? Qt::KeepAspectRatio
                                           : Qt::IgnoreAspectRatio;
    {
        QMutexLocker locker(&renderLock());
        // Only the render is locked; configuring the wrapper happens outside the lock.
        zint->render(painter, target, aspect);
    }
    painter.restore();
}

void VPMLBarcode::configure(Zint::QHazePrintZint &zint, const QRectF &box) const
{
    zint.setSymbol(m_symbology);
    zint.setPrimaryMessage(m_primary);
    zint.setBorderType(Zint::QHazePrintZint::NoBorder);
    zint.setWidth(toInt(box.width()));
    zint.setSecurityLevel(m_mode);
    zint.setBgColor(Qt::white);
    zint.setText(m_value);
    zint.setHideText(m_hideText);
    if (isTwoDimensional(m_symbology)) {
        zint.setInputMode(DataMode);
        zint.setWhitespace(0);
    } else {
        zint.setWhitespace(5);
    }
    // Comes after the two-dimensional branch, so Gs1Mode replaces DataMode for this type; the
    // Aztec width of 0 below likewise overrides the width set above.
    if (m_typeName == QLatin1String("gs1Datamatrix"))
        zint.setInputMode(Gs1Mode);
    if (m_symbology == Pdf417)
        zint.setHeight(toInt(box.height()));
    if (m_symbology == Aztec || m_symbology == HibcAztec)
        zint.setWidth(0);
    // Zero or negative values leave the wrapper's own defaults for these options.
    if (m_errorCorrection > 0)
        zint.setOption1(m_errorCorrection);
    if (m_symbolSize > 0)
        zint.setOption2(m_symbolSize);
}

void VPMLBarcode::setStyle(const QStringRef &key, const QStringRef &value)
{
    if (key == QLatin1String("hideText"))
        m_hideText = parseBool(value, true);
    else if (key == QLatin1String("rotation"))
        m_rotation = parseNumber(value);
}

QSizeF VPMLBarcode::measure(QPaintDevice *, const QSizeF &)
{
    // Measured once and then reused; the device and available size are ignored.
    if (!isMeasured(m_size))
        m_size = rotatedSize(m_declaredSize, m_rotation);
    return m_size;
}

void VPMLBarcode::setText(const QString &text)
{
    // Element text applies only while no value is set, so a value attribute takes priority.
    if (!m_value.isEmpty())
        return;
    const QString trimmed = text.trimmed();
    // Trimmed before decoding, so spaces produced by escapes are kept.
    m_value = m_isHex ? decodeHexEscapes(trimmed) : trimmed;
}

void VPMLBarcode::setType(const QStringRef &type)
{
    m_typeName = type.toString();
    const auto found = symbologies().constFind(m_typeName);
    if (found != symbologies().constEnd()) {
        m_symbology = found.value();
        return;
    }
    qInfo() << "Using Code 128 for unsupported barcode type:" << logExcerpt(m_typeName);
    m_symbology = Code128;
}

void VPMLBarcode::setValue(const QStringRef &value)
{
    m_value = m_isHex ? decodeHexEscapes(value.toString()) : value.toString();
}

void VPMLBarcode::setMode(const QStringRef &text)
{
    readInteger(text, m_mode);
}

void VPMLBarcode::setPrimary(const QStringRef &text)
{
    m_primary = text.toString();
}

void VPMLBarcode::setRatioMode(const QStringRef &text)
{
    // Unknown names fall back to KeepRatio.
    m_ratioMode = ratioModes().value(text.toString(), KeepRatio);
}

void VPMLBarcode::setErrorCorrection(const QStringRef &text)
{
    readInteger(text, m_errorCorrection);
}

void VPMLBarcode::setSymbolSize(const QStringRef &text)
{
    readInteger(text, m_symbolSize);
}

void VPMLBarcode::setHex(const QStringRef &text)
{
    // An empty attribute leaves the hex setting unchanged.
    if (text.isEmpty())
        return;
    const bool wasHex = m_isHex;
    m_isHex = parseBool(text, false);
    // The existing value is decoded only on a switch from off to on; switching off leaves it
    // decoded.
    if (m_isHex && !wasHex)
        m_value = decodeHexEscapes(m_value);
}

QString VPMLBarcode::decodeHexEscapes(const QString &text)
{
    // A replacement may complete a new escape with the characters before it
    // ("{0X7B}0X41}" gives "A"). Escapes never overlap, so the order of the
    // replacements does not change the result: one pass that reduces each
    // escape as soon as its closing brace arrives finds them all, in time
    // linear in the text even for a chain of nested escapes.
    constexpr int kEscapeLength = 6; // "{0Xhh}"
    const auto hexValue = [](QChar c) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            return c.unicode() - '0';
        if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            return c.unicode() - 'a' + 10;
        if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
            return c.unicode() - 'A' + 10;
        return -1;
    };
    QString decoded;
    decoded.reserve(text.size());
    for (const QChar c : text) {
        decoded.append(c);
        // For "A{0X42}", appending '}' makes the last six characters "{0X42}": high 4 and low 2
        // give QChar(66), which replaces them. The loop then checks again in case the new
        // character completes another escape. Hex digits may be either case, but the X must be
        // upper case.
        while (decoded.size() >= kEscapeLength) {
            const QChar *escape = decoded.constData() + decoded.size() - kEscapeLength;
            const int high = hexValue(escape[3]);
            const int low = hexValue(escape[4]);
            if (escape[0] != QLatin1Char('{') || escape[1] != QLatin1Char('0') || escape[2] != QLatin1Char('X')
                || high < 0 || low < 0 || escape[5] != QLatin1Char('}'))
                break;
            decoded.chop(kEscapeLength);
            decoded.append(QChar(high * 16 + low));
        }
    }
    return decoded;
}

void VPMLBarcode::setWrapperFactory(WrapperFactory factory)
{
    wrapperFactory() = std::move(factory);
}

void VPMLBarcode::readInteger(const QStringRef &text, int &target)
{
    // Text that is not a number sets 0, since toInt returns 0 on failure.
    if (!text.isEmpty())
        target = text.toInt(nullptr, 10);
}
