#pragma once

#include <QByteArray>
#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <Qt>

#include <memory>

class QPainter;
struct zint_symbol;

namespace Zint {

// Encodes one barcode with libzint and paints Zint's vector output with
// QPainter. The setters only store values; render() builds a fresh Zint
// symbol from them, so objects share no state and one object per draw may
// be used on any thread. The operations are virtual so that tests of a
// caller can record its calls through a subclass.
//
// What each setting means on libzint:
//   setSymbol         `symbology`: Zint's published BARCODE_* number
//                     (default 20, Code 128).
//   setPrimaryMessage `primary`: MaxiCode's structured data or the linear part
//                     of a composite symbol. Zint holds at most 127 bytes of
//                     UTF-8; longer text is cut at a character boundary and a
//                     warning is logged.
//   setBorderType     `output_options`: NoBorder, Bind (bars above and below)
//                     or Box; a border is one module wide.
//   setWidth          Size hints in device units, kept for callers that
//   setHeight         state them; the rectangle given to render() decides
//                     the symbol's size. They never reach `option_2`.
//   setSecurityLevel  `option_1` (error correction level; MaxiCode's mode).
//   setOption1        `option_1` as well: the later of the two calls wins.
//   setOption2        `option_2` (symbol size or version, PDF417 columns).
//                     A negative option asks for Zint's automatic choice
//                     (-1 for `option_1`, 0 for `option_2`).
//   setBgColor        Fills the symbol's area, quiet zones included, before
//                     the bars are painted; a fully transparent colour paints
//                     no background. Bars and text are black. Default white.
//   setText           The data. In DATA_MODE it reaches Zint as Latin-1 when
//                     every character is below U+0100 (so escaped byte values
//                     stay single bytes), else as UTF-8; other modes get UTF-8.
//   setHideText       `show_hrt` = !hide: the human-readable text under
//                     linear symbols (default shown).
//   setInputMode      `input_mode`: DATA_MODE 0, UNICODE_MODE 1, GS1_MODE 2,
//                     with Zint's flags (default DATA_MODE).
//   setWhitespace     `whitespace_width`: quiet zone left and right, in
//                     modules (default 0).
//   render            Encodes and paints into the rectangle, in the painter's
//                     current coordinates (its transform applies). Every
//                     module is a whole number of device pixels (at least
//                     one), the largest that fits, and the symbol is centred:
//                     symbols of a fixed aspect (QR, Data Matrix, Aztec ...)
//                     get square modules; linear and stacked ones the
//                     largest module that fits the width, with their bars
//                     and rows spread over the full height. Under quarter
//                     turns module edges fall on pixel edges of the device.
//                     A Data Matrix is square unless the rectangle is at
//                     least 1.5 times as wide as tall. The aspect-ratio mode
//                     is accepted for callers and has no effect: stretching
//                     would break whole modules. Hexagon symbols (MaxiCode)
//                     are scaled smoothly to fit. Bars are painted without
//                     anti-aliasing. Data Zint cannot encode paints nothing:
//                     the reason is logged and kept in lastError(). An empty
//                     rectangle paints nothing.
class QHazePrintZint
{
public:
    enum BorderType { NoBorder = 0, Bind = 2, Box = 4 };

    QHazePrintZint() = default;
    virtual ~QHazePrintZint() = default;
    QHazePrintZint(const QHazePrintZint &) = delete;
    QHazePrintZint &operator=(const QHazePrintZint &) = delete;

    virtual void setSymbol(int symbology) { m_symbology = symbology; }
    virtual void setPrimaryMessage(const QString &primary);
    virtual void setBorderType(BorderType border) { m_border = border; }
    virtual void setWidth(int width) { m_widthHint = width; }
    virtual void setHeight(int height) { m_heightHint = height; }
    virtual void setSecurityLevel(int level) { m_option1 = level < 0 ? -1 : level; }
    virtual void setOption1(int option) { m_option1 = option < 0 ? -1 : option; }
    virtual void setOption2(int option) { m_option2 = option < 0 ? 0 : option; }
    virtual void setBgColor(const QColor &color) { m_bgColor = color; }
    virtual void setText(const QString &text) { m_text = text; }
    virtual void setHideText(bool hide) { m_hideText = hide; }
    virtual void setInputMode(int mode) { m_inputMode = mode; }
    virtual void setWhitespace(int modules) { m_whitespace = modules; }

    virtual void render(QPainter &painter, const QRectF &rect, Qt::AspectRatioMode mode);

    // The primary message as Zint receives it, after the length bound.
    QString primaryMessage() const { return QString::fromUtf8(m_primary); }
    // Zint's message when the last render could not encode; empty otherwise.
    QString lastError() const { return m_lastError; }

private:
    using Symbol = std::unique_ptr<zint_symbol, void (*)(zint_symbol *)>;

    // box: the target in device pixels.
    Symbol encode(float height, const QSizeF &box, int &result) const;
    Symbol encodeForBox(const QSizeF &box, int &result) const;
    QByteArray encodedText() const;

    int m_symbology = 20;
    QByteArray m_primary;
    BorderType m_border = NoBorder;
    int m_widthHint = 0;
    int m_heightHint = 0;
    int m_option1 = -1;
    int m_option2 = 0;
    QColor m_bgColor = Qt::white;
    QString m_text;
    bool m_hideText = false;
    int m_inputMode = 0;
    int m_whitespace = 0;
    QString m_lastError;
};

} // namespace Zint
