#include "barcode_reader.h"

#include "log_capture.h"
#include "qhaze_print_zint.h"
#include "vpml_barcode.h"
#include "vpml_test_canvas.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace VpmlTest;

namespace {

// Records every call the element makes on the wrapper, in order.
class RecordingZint : public Zint::QHazePrintZint
{
public:
    struct Log
    {
        QStringList calls;
        QRectF target;
        QTransform transform;
    };

    explicit RecordingZint(Log &log)
        : m_log(log)
    {
    }

    void setSymbol(int symbology) override { record("setSymbol", symbology); }
    void setPrimaryMessage(const QString &primary) override { record("setPrimaryMessage", primary); }
    void setBorderType(BorderType border) override { record("setBorderType", int(border)); }
    void setWidth(int width) override { record("setWidth", width); }
    void setHeight(int height) override { record("setHeight", height); }
    void setSecurityLevel(int level) override { record("setSecurityLevel", level); }
    void setOption1(int option) override { record("setOption1", option); }
    void setOption2(int option) override { record("setOption2", option); }
    void setBgColor(const QColor &color) override { record("setBgColor", color.name()); }
    void setText(const QString &text) override { record("setText", text); }
    void setHideText(bool hide) override { record("setHideText", hide ? "true" : "false"); }
    void setInputMode(int mode) override { record("setInputMode", mode); }
    void setWhitespace(int modules) override { record("setWhitespace", modules); }

    void render(QPainter &painter, const QRectF &rect, Qt::AspectRatioMode mode) override
    {
        record("render", int(mode));
        m_log.target = rect;
        m_log.transform = painter.worldTransform();
    }

private:
    void record(const char *name, const QVariant &argument)
    {
        m_log.calls << QString("%1(%2)").arg(name, argument.toString());
    }

    Log &m_log;
};

struct Attributes
{
    QString type;
    QString value = "ABC";
    QString mode;
    QString ratioMode;
    QString errorCorrection;
    QString symbolSize;
    QString isHex;
    QString style;
};

} // namespace

Q_DECLARE_METATYPE(Attributes)

namespace {

// As the reader applies a barcode element's attributes, 40 x 10 mm.
void read(VPMLBarcode &barcode, const Attributes &a)
{
    barcode.setType(ref(a.type));
    barcode.setValue(ref(a.value));
    barcode.setDeclaredSize(ref("40"), ref("10"));
    barcode.setMode(ref(a.mode));
    barcode.setPrimary(ref(""));
    barcode.setRatioMode(ref(a.ratioMode));
    barcode.setErrorCorrection(ref(a.errorCorrection));
    barcode.setSymbolSize(ref(a.symbolSize));
    barcode.setHex(ref(a.isHex));
    applyStyle(barcode, a.style);
}

RecordingZint::Log drawRecorded(VPMLBarcode &barcode, const QRectF &rect)
{
    RecordingZint::Log log;
    VPMLBarcode::setWrapperFactory([&log] { return std::make_unique<RecordingZint>(log); });
    QImage image = canvas(QSizeF(60, 60));
    QPainter painter(&image);
    barcode.draw(painter, rect, kScale);
    painter.end();
    VPMLBarcode::setWrapperFactory({});
    return log;
}

// The calls every symbol starts with, for a box 40 mm wide at 4 px/mm.
QStringList opening(int symbology, int securityLevel = -1)
{
    return {QString("setSymbol(%1)").arg(symbology), "setPrimaryMessage()", "setBorderType(0)",
            "setWidth(160)", QString("setSecurityLevel(%1)").arg(securityLevel), "setBgColor(#ffffff)",
            "setText(ABC)", "setHideText(true)"};
}

// A label as a thermal printer gets it: the box at dpi with paper around it
// for the quiet zone of 2D symbols.
struct PrintedSymbol
{
    QImage image;
    QRect box; // device pixels
};

// The symbol's frame is mm (the rectangle the element is drawn in); turned,
// it lies on the paper in the middle of the image.
PrintedSymbol printAt(VPMLBarcode &barcode, const QSizeF &mm, int dpi, double rotation = 0)
{
    const double scale = dpi / 25.4;
    const QSizeF turned = VPMLElement::rotatedSize(mm, rotation);
    const double marginMm = 6;
    const QSizeF paper = turned + QSizeF(2 * marginMm, 2 * marginMm);
    QImage image(qCeil(paper.width() * scale), qCeil(paper.height() * scale), QImage::Format_RGB32);
    image.setDotsPerMeterX(qRound(dpi / 0.0254));
    image.setDotsPerMeterY(qRound(dpi / 0.0254));
    image.fill(Qt::white);
    QRectF frame(QPointF(0, 0), mm);
    frame.moveCenter(QPointF(paper.width() / 2, paper.height() / 2));
    QPainter painter(&image);
    barcode.draw(painter, frame, scale);
    painter.end();
    return {image, VPMLElement::scaledRect(frame, scale).toRect()};
}

bool isInk(const QImage &image, int x, int y)
{
    return qGray(image.pixel(x, y)) < 128;
}

QRect inkBox(const QImage &image)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (isInk(image, x, y))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// Lengths of the runs of equal colour along one row (or column) of the ink.
QVector<int> runs(const QImage &image, const QRect &ink, int line, bool alongRow)
{
    QVector<int> lengths;
    const int count = alongRow ? ink.width() : ink.height();
    bool colour = false;
    for (int i = 0; i < count; ++i) {
        const bool dark = alongRow ? isInk(image, ink.left() + i, line) : isInk(image, line, ink.top() + i);
        if (i == 0 || dark != colour)
            lengths << 0;
        colour = dark;
        ++lengths.last();
    }
    return lengths;
}

} // namespace

Q_DECLARE_METATYPE(ZXing::BarcodeFormat)

class TestVpmlBarcode : public QObject
{
    Q_OBJECT

private slots:
    void typeNames_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("symbology");
        const QList<QPair<QString, int>> table = {
            {"code128", 20},   {"code128b", 60}, {"ean128", 16},      {"qrcode", 58},       {"code11", 1},
            {"postnet", 40},   {"pdf417", 55},   {"code39", 8},       {"code93", 25},       {"upca", 34},
            {"upce", 37},      {"ean8", 13},     {"ean13", 13},       {"itf14", 89},        {"c25inter", 3},
            {"maxicode", 57},  {"datamatrix", 71}, {"aztec", 92},     {"hibcAztec", 112},   {"rm4scc", 70},
            {"gs1Datamatrix", 71}, {"gs128Linear", 16}, {"codabar", 18},
        };
        for (const auto &row : table)
            QTest::newRow(qPrintable(row.first)) << row.first << row.second;
    }

    void typeNames()
    {
        QFETCH(QString, type);
        QFETCH(int, symbology);
        LogCapture capture;
        VPMLBarcode barcode;
        barcode.setType(ref(type));
        QCOMPARE(barcode.typeName(), type);
        QCOMPARE(barcode.symbology(), symbology);
        QVERIFY(!capture.contains("unsupported"));
    }

    void unsupportedTypeFallsBackToCode128_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("capitals") << "QRCODE";
        QTest::newRow("empty") << "";
        QTest::newRow("unknown") << "ean14";
    }

    void unsupportedTypeFallsBackToCode128()
    {
        QFETCH(QString, type);
        LogCapture capture;
        VPMLBarcode barcode;
        barcode.setType(ref("qrcode"));
        barcode.setType(ref(type));
        QCOMPARE(barcode.symbology(), 20);
        QCOMPARE(barcode.typeName(), type);
        QVERIFY2(capture.contains("Using Code 128 for unsupported barcode type: \"" + type + "\""),
                 qPrintable(capture.lines().join('\n')));
    }

    void callSequence_data()
    {
        QTest::addColumn<Attributes>("attributes");
        QTest::addColumn<QStringList>("expected");

        Attributes a;
        a.type = "code128";
        QTest::newRow("code128") << a << opening(20) + QStringList{"setWhitespace(5)", "render(1)"};
        a.ratioMode = "ignoreRatio";
        QTest::newRow("code128 stretched") << a << opening(20) + QStringList{"setWhitespace(5)", "render(0)"};
        a.ratioMode = "keepratio";
        QTest::newRow("unknown ratio mode keeps")
            << a << opening(20) + QStringList{"setWhitespace(5)", "render(1)"};

        a = Attributes();
        a.type = "QRCODE";
        QTest::newRow("unsupported type") << a << opening(20) + QStringList{"setWhitespace(5)", "render(1)"};

        a = Attributes();
        a.type = "qrcode";
        a.ratioMode = "ignoreRatio";
        QTest::newRow("qr keeps its aspect")
            << a << opening(58) + QStringList{"setInputMode(0)", "setWhitespace(0)", "render(1)"};

        for (const auto &[type, symbology] : {std::pair<QString, int>{"maxicode", 57}, {"datamatrix", 71}}) {
            a = Attributes();
            a.type = type;
            QTest::newRow(qPrintable(type))
                << a << opening(symbology) + QStringList{"setInputMode(0)", "setWhitespace(0)", "render(1)"};
        }
        a = Attributes();
        a.type = "gs1Datamatrix";
        QTest::newRow("gs1Datamatrix")
            << a
            << opening(71)
                   + QStringList{"setInputMode(0)", "setWhitespace(0)", "setInputMode(2)", "render(1)"};

        for (const auto &[type, symbology] : {std::pair<QString, int>{"aztec", 92}, {"hibcAztec", 112}}) {
            a = Attributes();
            a.type = type;
            QTest::newRow(qPrintable(type))
                << a
                << opening(symbology)
                       + QStringList{"setInputMode(0)", "setWhitespace(0)", "setWidth(0)", "render(1)"};
        }

        a = Attributes();
        a.type = "pdf417";
        a.mode = "3";
        a.errorCorrection = "4";
        a.symbolSize = "6";
        QTest::newRow("pdf417 with options")
            << a
            << opening(55, 3)
                   + QStringList{"setWhitespace(5)", "setHeight(40)", "setOption1(4)", "setOption2(6)",
                                 "render(1)"};

        a = Attributes();
        a.type = "qrcode";
        a.mode = "x";
        a.errorCorrection = "0";
        a.symbolSize = "-2";
        QTest::newRow("no options at 0 or below")
            << a << opening(58, 0) + QStringList{"setInputMode(0)", "setWhitespace(0)", "render(1)"};

        a = Attributes();
        a.type = "code39";
        a.style = "hideText:false";
        QStringList shown = opening(8);
        shown.replace(7, "setHideText(false)");
        QTest::newRow("text shown") << a << shown + QStringList{"setWhitespace(5)", "render(1)"};
    }

    void callSequence()
    {
        QFETCH(Attributes, attributes);
        QFETCH(QStringList, expected);
        VPMLBarcode barcode;
        read(barcode, attributes);
        const RecordingZint::Log log = drawRecorded(barcode, QRectF(5, 5, 40, 10));
        QCOMPARE(log.calls, expected);
        QCOMPARE(log.target, QRectF(-80, -20, 160, 40));
        QCOMPARE(log.transform.map(QPointF(0, 0)), QPointF(100, 40));
    }

    void emptyValueDrawsNothing()
    {
        VPMLBarcode barcode;
        read(barcode, Attributes{"code128", "", {}, {}, {}, {}, {}, {}});
        barcode.setText("  \n ");
        QVERIFY(drawRecorded(barcode, QRectF(5, 5, 40, 10)).calls.isEmpty());
    }

    void attributeValues()
    {
        VPMLBarcode barcode;
        QCOMPARE(barcode.mode(), -1);
        QCOMPARE(barcode.ratioMode(), 1);
        QVERIFY(barcode.hideText());
        barcode.setMode(ref(""));
        QCOMPARE(barcode.mode(), -1);
        barcode.setMode(ref("12"));
        QCOMPARE(barcode.mode(), 12);
        barcode.setMode(ref("0x1f"));
        QCOMPARE(barcode.mode(), 0);
        barcode.setRatioMode(ref("ignoreRatio"));
        QCOMPARE(barcode.ratioMode(), 0);
        barcode.setRatioMode(ref(""));
        QCOMPARE(barcode.ratioMode(), 1);

        const struct {
            QString value;
            bool hidden;
        } hideText[] = {{"false", false}, {"no", true}, {"FALSE", true}, {"true", true}};
        for (const auto &row : hideText) {
            barcode.setStyle(ref("hideText"), ref(row.value));
            QCOMPARE(barcode.hideText(), row.hidden);
        }
        barcode.setStyle(ref("rotation"), ref("-45.5"));
        QCOMPARE(barcode.rotation(), -45.5);
        barcode.setStyle(ref("rotation"), ref("ninety"));
        QCOMPARE(barcode.rotation(), 0.0);
    }

    void valueAttributeWinsOverText()
    {
        VPMLBarcode fromAttribute;
        fromAttribute.setValue(ref("attribute"));
        fromAttribute.setText("  text ");
        QCOMPARE(fromAttribute.value(), QString("attribute"));

        VPMLBarcode fromText;
        fromText.setValue(ref(""));
        fromText.setText("\n  12 34\t");
        QCOMPARE(fromText.value(), QString("12 34"));
    }

    void hexEscapes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("decoded");
        const QChar gs(0x1D);
        QTest::newRow("group separators") << "AB{0X1D}CD{0X1D}" << QString("AB") + gs + "CD" + gs;
        QTest::newRow("separator then digits") << "{0X1D}01" << gs + QString("01");
        QTest::newRow("lower-case x") << "{0x1D}" << "{0x1D}";
        QTest::newRow("not hex") << "{0X1G}" << "{0X1G}";
        QTest::newRow("one digit") << "{0X1}" << "{0X1}";
        QTest::newRow("brace") << "{0X7b}" << "{";
        QTest::newRow("lower-case digits") << "{0Xff}" << QString(QChar(0xFF));
        QTest::newRow("nul") << "a{0X00}b" << QString("a") + QChar(0) + "b";
        QTest::newRow("made by a replacement") << "{0X7B}0X41}" << "A";
        QTest::newRow("mixed") << "{0X41}{0X42}{0X41}" << "ABA";
    }

    void hexEscapes()
    {
        QFETCH(QString, text);
        QFETCH(QString, decoded);
        QCOMPARE(VPMLBarcode::decodeHexEscapes(text), decoded);

        // isHex after the value attribute decodes it; before the text, the text.
        VPMLBarcode fromAttribute;
        fromAttribute.setValue(ref(text));
        fromAttribute.setHex(ref("true"));
        QCOMPARE(fromAttribute.value(), decoded);

        VPMLBarcode fromText;
        fromText.setValue(ref(""));
        fromText.setHex(ref("true"));
        fromText.setText(" " + text + " ");
        QCOMPARE(fromText.value(), decoded);
    }

    // Any order of replacements gives the same text, so the decoder must
    // agree with the plain rule: replace the first escape found (every copy
    // of it) and search again from the start until none is left.
    void hexEscapesAgreeWithSearchFromTheStart()
    {
        static const QRegularExpression escape("\\{0X[0-9a-fA-F]{2}\\}");
        const auto reference = [](QString text) {
            for (QRegularExpressionMatch m = escape.match(text); m.hasMatch(); m = escape.match(text)) {
                const QString found = m.captured();
                text.replace(found, QChar(found.midRef(3, 2).toUShort(nullptr, 16)));
            }
            return text;
        };
        const QString alphabet = "{}0X7bBdD1A";
        QRandomGenerator random(20240601);
        for (int i = 0; i < 20000; ++i) {
            QString text;
            const int length = random.bounded(24);
            for (int j = 0; j < length; ++j)
                text += alphabet.at(random.bounded(alphabet.size()));
            // Seed a few whole escapes so that nesting happens often.
            if (random.bounded(2))
                text.insert(random.bounded(text.size() + 1), "{0X7B}");
            QCOMPARE(VPMLBarcode::decodeHexEscapes(text), reference(text));
        }

        // A chain of escapes each completed by the one before: one brace
        // opens them all and the last gives "A". Searching from the start
        // after every replacement takes a pass over the whole text per link.
        QString chain = "{0X7B}";
        for (int i = 0; i < 400000; ++i)
            chain += "0X7B}";
        chain += "0X41}";
        QCOMPARE(VPMLBarcode::decodeHexEscapes(chain), QString("A"));
    }

    void hexNeedsTheExactWord()
    {
        const QString text = "AB{0X1D}";
        for (const QString &isHex : {QString(), QString("True"), QString("1"), QString("false")}) {
            VPMLBarcode barcode;
            barcode.setValue(ref(text));
            barcode.setHex(ref(isHex));
            QVERIFY(!barcode.isHex());
            QCOMPARE(barcode.value(), text);
        }
    }

    void turnedBarcodeCoversItsDeclaredSize()
    {
        VPMLBarcode barcode;
        read(barcode, Attributes{"code128", "12345678", {}, "ignoreRatio", {}, {}, {}, "rotation:90"});
        barcode.placeAt(QPointF(20, 0));
        const QSizeF measured = barcode.measure(nullptr, QSizeF(-1, -1));
        QVERIFY(qAbs(measured.width() - 10) < 1e-9 && qAbs(measured.height() - 40) < 1e-9);

        const RecordingZint::Log log = drawRecorded(barcode, QRectF(20, 0, 10, 40));
        QCOMPARE(log.target, QRectF(-20, -80, 40, 160));
        const QRectF onPage = log.transform.mapRect(log.target);
        QVERIFY(qAbs(onPage.x() - 20) < 1e-9 && qAbs(onPage.y() - 60) < 1e-9);
        QVERIFY(qAbs(onPage.width() - 160) < 1e-9 && qAbs(onPage.height() - 40) < 1e-9);

        // The real symbol about the box's centre (25, 20), its bars lying
        // across the page over the full 40 mm. Across them the frame is 40
        // px for 79 modules: one dot a module is the least, so it keeps one
        // dot a module and stands out of the frame, centred.
        const QRectF ink = inkBounds(paintElement(barcode, QSizeF(60, 40), "vpml_barcode_turned"));
        QVERIFY2(qAbs(ink.left() - 5) < 0.5 && qAbs(ink.right() - 45) < 0.5,
                 qPrintable(QString("%1 .. %2").arg(ink.left()).arg(ink.right())));
        QVERIFY2(qAbs(ink.center().y() - 20) <= 0.25 && qAbs(ink.height() * kScale - 79) < 1e-9,
                 qPrintable(QString("%1 .. %2").arg(ink.top()).arg(ink.bottom())));
    }

    // Lengths from markup are not bounded: a box no device could hold is
    // refused with a warning rather than handed to the symbol renderer.
    void boxesBeyondTheDeviceDrawNothing_data()
    {
        QTest::addColumn<QRectF>("box");
        QTest::newRow("too wide") << QRectF(0, 0, 8.9e96, 10);
        QTest::newRow("far off the page") << QRectF(1e12, 0, 40, 10);
    }

    void boxesBeyondTheDeviceDrawNothing()
    {
        QFETCH(QRectF, box);
        VPMLBarcode barcode;
        read(barcode, Attributes{"code128", "ZR123456", {}, {}, {}, {}, {}, {}});
        QImage image = canvas(QSizeF(60, 30));
        QPainter painter(&image);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Barcode of symbology 20 not drawn: .+"));
        barcode.draw(painter, box, kScale);
        painter.end();
        QVERIFY(inkBounds(image).isEmpty());
    }

    void qrCodeStaysSquare()
    {
        VPMLBarcode barcode;
        read(barcode,
             Attributes{"qrcode", "https://example.com/label/42", {}, "ignoreRatio", {}, {}, {}, {}});
        barcode.placeAt(QPointF(5, 5));
        const QRectF ink = inkBounds(paintElement(barcode, QSizeF(50, 20), "vpml_barcode_qr_square"));
        QVERIFY(!ink.isEmpty());
        QVERIFY2(qAbs(ink.width() - ink.height()) < 0.5,
                 qPrintable(QString("%1 x %2").arg(ink.width()).arg(ink.height())));
        // 25 modules in a 40 px high box: one dot each, as two would not fit.
        QCOMPARE(ink.height() * kScale, 25.0);
    }

    void labelSymbolsPrintInWholeDots_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QSizeF>("mm");
        QTest::addColumn<double>("rotation");
        QTest::addColumn<ZXing::BarcodeFormat>("format");
        QTest::addColumn<bool>("linear");
        for (const int dpi : {203, 300}) {
            const auto row = [dpi](const char *name) {
                return &QTest::newRow(qPrintable(QString("%1 %2 dpi").arg(name).arg(dpi)));
            };
            *row("code128") << "code128" << "773012345678" << QSizeF(60, 15) << 0.0 << ZXing::BarcodeFormat::Code128
                            << true;
            *row("code128 quarter turn") << "code128" << "773012345678" << QSizeF(60, 15) << 90.0
                                   << ZXing::BarcodeFormat::Code128 << true;
            *row("qrcode") << "qrcode" << "https://t.example/773012345678" << QSizeF(20, 20) << 0.0
                           << ZXing::BarcodeFormat::QRCode << false;
            *row("pdf417") << "pdf417" << "ZR773012345678" << QSizeF(50, 15) << 0.0 << ZXing::BarcodeFormat::PDF417
                           << true;
            *row("datamatrix") << "datamatrix" << "773012345678-SZ07-0003" << QSizeF(15, 15) << 0.0
                               << ZXing::BarcodeFormat::DataMatrix << false;
            *row("aztec") << "aztec" << "773012345678" << QSizeF(15, 15) << 0.0 << ZXing::BarcodeFormat::Aztec
                          << false;
        }
    }

    // Every module is the same whole number of pixels, the largest that
    // fits the box, and the symbol decodes.
    void labelSymbolsPrintInWholeDots()
    {
        QFETCH(QString, type);
        QFETCH(QString, value);
        QFETCH(QSizeF, mm);
        QFETCH(double, rotation);
        QFETCH(ZXing::BarcodeFormat, format);
        QFETCH(bool, linear);
        const int dpi = QString(QTest::currentDataTag()).section(' ', -2, -2).toInt();

        VPMLBarcode barcode;
        barcode.setType(ref(type));
        barcode.setValue(ref(value));
        barcode.setDeclaredSizeValue(mm);
        if (rotation != 0)
            applyStyle(barcode, QString("rotation:%1").arg(rotation));
        PrintedSymbol printed = printAt(barcode, mm, dpi, rotation);
        const QString name = QString(QTest::currentDataTag()).replace(' ', '_');
        saveForInspection(printed.image, "vpml_barcode_dots_" + name);
        QCOMPARE(readBarcodeText(printed.image, format), value);

        // Read the symbol the way it was laid out: bars across the x axis, in
        // its frame about the middle.
        QImage image = printed.image;
        QRect box = printed.box;
        if (rotation != 0) {
            image = image.transformed(QTransform().rotate(-rotation));
            box.moveCenter(QRect(QPoint(0, 0), image.size()).center());
        }
        const QRect ink = inkBox(image);
        QVERIFY(box.adjusted(-1, -1, 1, 1).contains(ink));
        int module = std::numeric_limits<int>::max();
        for (int y = ink.top(); y <= ink.bottom(); ++y)
            for (int length : runs(image, ink, y, true))
                module = std::min(module, length);
        for (int y = ink.top(); y <= ink.bottom(); ++y)
            for (int length : runs(image, ink, y, true))
                QVERIFY2(length % module == 0, qPrintable(QString("run of %1 px, module %2").arg(length).arg(module)));
        if (!linear) {
            for (int x = ink.left(); x <= ink.right(); ++x)
                for (int length : runs(image, ink, x, false))
                    QVERIFY2(length % module == 0, qPrintable(QString("column run %1, module %2").arg(length).arg(module)));
        }

        // One more pixel per module would not fit: linear symbols count their
        // quiet zones of five modules on each side.
        const int quiet = type == "code128" ? 10 * module : 0;
        const int symbolWidth = ink.width() + quiet;
        const int modules = symbolWidth / module;
        QCOMPARE(symbolWidth % module, 0);
        QVERIFY(symbolWidth <= box.width() + 1 || module == 1);
        const int room = linear ? box.width() : std::min(box.width(), box.height());
        QVERIFY2(modules * (module + 1) > room, qPrintable(QString("%1 modules of %2 px in %3 px").arg(modules).arg(module).arg(room)));
        if (linear)
            QVERIFY2(ink.height() >= box.height() - 1, qPrintable(QString("%1 of %2 px high").arg(ink.height()).arg(box.height())));
        else
            QVERIFY(qAbs(ink.width() - ink.height()) <= module);
        // Centred to the pixel.
        QVERIFY(qAbs((ink.left() - quiet / 2 - box.left()) - (box.right() - ink.right() - quiet / 2)) <= 1);
    }

    void rendersAreSerialised()
    {
        std::atomic<int> inside{0};
        std::atomic<int> most{0};
        class SlowZint : public Zint::QHazePrintZint
        {
        public:
            SlowZint(std::atomic<int> &inside, std::atomic<int> &most)
                : m_inside(inside)
                , m_most(most)
            {
            }
            void render(QPainter &, const QRectF &, Qt::AspectRatioMode) override
            {
                const int now = ++m_inside;
                int seen = m_most;
                while (now > seen && !m_most.compare_exchange_weak(seen, now)) {
                }
                QThread::msleep(2);
                --m_inside;
            }

        private:
            std::atomic<int> &m_inside;
            std::atomic<int> &m_most;
        };
        VPMLBarcode::setWrapperFactory([&] { return std::make_unique<SlowZint>(inside, most); });

        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([] {
                VPMLBarcode barcode;
                barcode.setValue(QStringRef());
                barcode.setText("12345");
                QImage image(100, 100, QImage::Format_ARGB32);
                QPainter painter(&image);
                for (int i = 0; i < 10; ++i)
                    barcode.draw(painter, QRectF(0, 0, 20, 10), 4);
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        VPMLBarcode::setWrapperFactory({});
        QCOMPARE(most.load(), 1);
    }
};

QTEST_MAIN(TestVpmlBarcode)
#include "tst_vpml_barcode.moc"
