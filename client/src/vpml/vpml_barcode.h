#pragma once

#include "vpml_element.h"

#include <QString>

#include <functional>
#include <memory>

namespace Zint {
class QHazePrintZint;
}

// A one- or two-dimensional barcode, encoded and painted by the Zint wrapper.
// The markup names the symbology by a type name; the value comes from the
// "value" attribute or else from the element's text, and with isHex its
// "{0Xhh}" escapes stand for single characters.
class VPMLBarcode : public VPMLElement
{
public:
    // Zint's published symbology numbers and input modes used here.
    enum Symbology {
        Code128 = 20,
        Pdf417 = 55,
        MaxiCode = 57,
        QrCode = 58,
        DataMatrix = 71,
        Aztec = 92,
        HibcAztec = 112,
    };
    enum InputMode { DataMode = 0, Gs1Mode = 2 };
    enum RatioMode { IgnoreRatio = 0, KeepRatio = 1 };

    using WrapperFactory = std::function<std::unique_ptr<Zint::QHazePrintZint>()>;

    ~VPMLBarcode() override;

    void draw(QPainter &painter, const QRectF &rect, double scale) override;
    void setStyle(const QStringRef &key, const QStringRef &value) override;
    // The bounding box of the turned declared size.
    QSizeF measure(QPaintDevice *device, const QSizeF &offered) override;
    // The element's text; used only when no value was given.
    void setText(const QString &text) override;

    // Attributes, applied in this order by the reader.
    void setType(const QStringRef &type);
    void setValue(const QStringRef &value);
    void setMode(const QStringRef &text);
    void setPrimary(const QStringRef &text);
    void setRatioMode(const QStringRef &text);
    void setErrorCorrection(const QStringRef &text);
    void setSymbolSize(const QStringRef &text);
    // Decodes a value already held when isHex turns true.
    void setHex(const QStringRef &text);

    QString typeName() const { return m_typeName; }
    int symbology() const { return m_symbology; }
    int ratioMode() const { return m_ratioMode; }
    QString value() const { return m_value; }
    int mode() const { return m_mode; }
    QString primary() const { return m_primary; }
    double rotation() const { return m_rotation; }
    bool hideText() const { return m_hideText; }
    int errorCorrection() const { return m_errorCorrection; }
    int symbolSize() const { return m_symbolSize; }
    bool isHex() const { return m_isHex; }

    // Replaces every "{0Xhh}" (upper-case X, two hex digits) by the character
    // with that code, until no escape is left, including escapes that a
    // replacement completes.
    static QString decodeHexEscapes(const QString &text);

    // Where draw gets its wrapper from; an empty factory restores the real
    // one. Set it before any page is drawn.
    static void setWrapperFactory(WrapperFactory factory);

private:
    // Empty text leaves target as it is; text that is no number gives 0.
    static void readInteger(const QStringRef &text, int &target);
    void configure(Zint::QHazePrintZint &zint, const QRectF &box) const;

    QString m_typeName;
    int m_symbology = Code128;
    int m_ratioMode = KeepRatio;
    QString m_value;
    int m_mode = -1;
    QString m_primary;
    double m_rotation = 0;
    bool m_hideText = true;
    int m_errorCorrection = -1;
    int m_symbolSize = -1;
    bool m_isHex = false;
};
