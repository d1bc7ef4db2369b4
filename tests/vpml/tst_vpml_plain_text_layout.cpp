#include "vpml_test_canvas.h"
#include "vpml_test_render.h"
#include "vpml_text.h"

#include <QFontDatabase>
#include <QPaintEngine>
#include <QTextItem>
#include <QtTest>

namespace {

// A domestic parcel label whose texts exercise the plain layouts: wrapped
// CJK and Latin addresses, every alignment, a line that does not wrap and
// overflows its box, a word longer than its line, a glyph wider than its
// box, underline, letter spacing, a turned text, and table cells measured
// from their text. A few texts keep the document (a line height, a fitted
// font size, right to left, vertical) and sit beside the others.
const char kWaybill[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<page width="100" height="150" margins="0">
  <layout left="3" top="2" width="60" height="12" orientation="vertical">
    <text width="60" height="7" style="fontFamily:WenQuanYi Micro Hei;fontSize:16pt;fontWeight:bold;valign:middle">ZR 快运 标准快递</text>
    <text width="60" height="5" style="fontFamily:DejaVu Sans;fontSize:7pt;valign:bottom;letterSpacing:0.5">Standard parcel · 1 of 1 · 2026-12-14</text>
  </layout>
  <layout left="66" top="2" width="31" height="12">
    <text width="31" height="12" style="fontFamily:DejaVu Sans;fontSize:22pt;fontWeight:bold;align:right;valign:middle">P2</text>
  </layout>
  <line startX="0" startY="15" endX="100" endY="15" style="lineWidth:0.5mm"/>

  <layout left="3" top="16.5" width="94" height="26" orientation="vertical">
    <text width="94" height="4" style="fontFamily:WenQuanYi Micro Hei;fontSize:8pt;fontWeight:bold">收件人 TO</text>
    <text width="94" height="6" style="fontFamily:WenQuanYi Micro Hei;fontSize:13pt;fontWeight:bold">张伟 Zhang Wei  138 0013 8000</text>
    <text width="94" height="11" style="fontFamily:WenQuanYi Micro Hei;fontSize:10pt">广东省深圳市南山区科技园南区高新南七道 18 号 深圳湾科技生态园 10 栋 B 座 1203 室（前台代收）</text>
    <text width="94" height="5" style="fontFamily:DejaVu Sans;fontSize:7pt;align:right;fontItalic:true">Shenzhen Bay Eco-Park, Building 10B, Room 1203, Nanshan, Shenzhen 518057</text>
  </layout>
  <line startX="0" startY="43" endX="100" endY="43" style="lineWidth:0.5mm"/>

  <layout left="3" top="44.5" width="60" height="16" orientation="vertical">
    <text width="60" height="4" style="fontFamily:WenQuanYi Micro Hei;fontSize:7pt;fontWeight:bold">寄件人 FROM</text>
    <text width="60" height="12" style="fontFamily:DejaVu Sans;fontSize:7pt;align:center;valign:middle">Northgate Parts Ltd, Warehouse 7, 2200 Harbour Road, Pudong New Area, Shanghai 200120, China</text>
  </layout>
  <layout left="66" top="44.5" width="31" height="16" orientation="vertical">
    <text width="31" height="8" style="fontFamily:DejaVu Sans Mono;fontSize:6pt">https://track.zr-express.test/ZR1234567890CN?ref=label</text>
    <text width="31" height="8" style="fontFamily:DejaVu Sans;fontSize:9pt;lineHeight:150%">Line height keeps the document</text>
  </layout>
  <line startX="0" startY="62" endX="100" endY="62" style="lineWidth:0.5mm"/>

  <layout left="8" top="64" width="84" height="18">
    <barcode type="code128" width="84" height="18" value="ZR1234567890CN"/>
  </layout>
  <layout left="3" top="83" width="94" height="5">
    <text width="94" height="5" style="fontFamily:DejaVu Sans Mono;fontSize:11pt;fontWeight:bold;align:center;valign:middle;wrap:false">ZR 1234 5678 90 CN · ZR 1234 5678 90 CN · ZR 1234 5678 90 CN</text>
  </layout>
  <line startX="0" startY="89" endX="100" endY="89" style="lineWidth:0.5mm"/>

  <table left="3" top="91" width="62" style="cellBorderWidth:0.3mm;cellBorderColor:#000000">
    <th width="18"><text style="fontFamily:WenQuanYi Micro Hei;fontSize:6pt;fontWeight:bold;align:center">重量 WEIGHT</text></th>
    <th width="14"><text style="fontFamily:DejaVu Sans;fontSize:6pt;fontWeight:bold;align:center">PIECES</text></th>
    <th width="30"><text style="fontFamily:DejaVu Sans;fontSize:6pt;fontWeight:bold;align:center">REFERENCE</text></th>
    <tr>
      <td><text style="fontFamily:DejaVu Sans;fontSize:9pt;align:right">2.4 kg</text></td>
      <td><text style="fontFamily:DejaVu Sans;fontSize:9pt;align:center">1/1</text></td>
      <td><text style="fontFamily:WenQuanYi Micro Hei;fontSize:8pt">手机壳 phone case ×2, 充电器 charger ×1</text></td>
    </tr>
  </table>
  <layout left="69" top="91" width="28" height="28">
    <barcode type="qrcode" width="28" height="28">https://track.zr-express.test/ZR1234567890CN</barcode>
  </layout>
  <layout left="69" top="120" width="28" height="11">
    <text width="28" height="11" style="fontFamily:WenQuanYi Micro Hei;fontSize:7pt;orientation:vertical">第一件 共一件</text>
  </layout>
  <layout left="3" top="110" width="8" height="20">
    <text width="20" height="8" style="fontFamily:DejaVu Sans;fontSize:8pt;fontWeight:bold;rotation:90;align:center">ROUTE 07</text>
  </layout>
  <layout left="19" top="110" width="3" height="8">
    <text width="3" height="8" style="fontFamily:DejaVu Sans;fontSize:20pt;fontWeight:bold">W WM</text>
  </layout>
  <layout left="30" top="110" width="35" height="20" orientation="vertical">
    <text width="35" height="5" style="fontFamily:DejaVu Sans;fontSize:auto;valign:middle">Fitted size keeps the document</text>
    <text width="35" height="5" style="fontFamily:DejaVu Sans;fontSize:8pt;direction:rtl">Right to left keeps it</text>
    <text width="35" height="10" style="fontFamily:DejaVu Sans;fontSize:6pt;fontUnderline:true;fontColor:#404040;align:right;valign:bottom">Signature required on delivery. Handle with care, keep dry, this side up.</text>
  </layout>
  <line startX="0" startY="132" endX="100" endY="132" style="lineWidth:0.5mm"/>

  <layout left="3" top="133.5" width="94" height="14" orientation="vertical">
    <text width="94" height="9" style="fontFamily:WenQuanYi Micro Hei;fontSize:7pt">签收人确认包裹完好后签字。如有破损请当场拒收并联系客服热线 400-800-8000，我们将在 24 小时内为您处理。</text>
    <text width="94" height="4" style="fontFamily:DejaVu Sans;fontSize:6pt;align:center">Returns: Northgate Parts Ltd, 2200 Harbour Road, Shanghai 200120</text>
  </layout>
</page>
)";

// A stretch of glyphs of one font as the painter hands it to its engine,
// in device units: its text, baseline origin and advance.
struct GlyphRun
{
    QString text;
    QPointF origin;
    QPointF end;
};

// Keeps the glyph runs painted on it and nothing else.
class GlyphRunRecorder : public QPaintEngine
{
public:
    GlyphRunRecorder()
        : QPaintEngine(QPaintEngine::AllFeatures)
    {
    }

    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &) override {}
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawImage(const QRectF &, const QImage &, const QRectF &, Qt::ImageConversionFlags) override {}
    void drawPath(const QPainterPath &) override {}
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    Type type() const override { return QPaintEngine::User; }

    void drawTextItem(const QPointF &origin, const QTextItem &item) override
    {
        const QTransform toDevice = painter()->combinedTransform();
        runs.append({item.text(), toDevice.map(origin), toDevice.map(origin + QPointF(item.width(), 0))});
    }

    QVector<GlyphRun> runs;
};

// A label of 100 x 150 mm at a printer's resolution that records glyph runs.
class RecordingLabel : public QPaintDevice
{
public:
    explicit RecordingLabel(int dpi)
        : m_dpi(dpi)
    {
    }

    QPaintEngine *paintEngine() const override { return &m_recorder; }
    const QVector<GlyphRun> &runs() const { return m_recorder.runs; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return qRound(100 * m_dpi / 25.4);
        case PdmHeight:
            return qRound(150 * m_dpi / 25.4);
        case PdmWidthMM:
            return 100;
        case PdmHeightMM:
            return 150;
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default: // the resolutions
            return m_dpi;
        }
    }

private:
    int m_dpi;
    mutable GlyphRunRecorder m_recorder;
};

// The runs' texts joined into the lines they stand on (one baseline).
QStringList linesOf(const QVector<GlyphRun> &runs)
{
    QStringList lines;
    double baseline = qQNaN();
    for (const GlyphRun &run : runs) {
        if (!lines.isEmpty() && qAbs(run.origin.y() - baseline) < 0.5)
            lines.last() += run.text;
        else
            lines.append(run.text);
        baseline = run.origin.y();
    }
    return lines;
}

struct Painted
{
    QVector<GlyphRun> runs;
    QImage image;
    int plainLayouts = 0;
};

// The waybill painted with plain layouts or with a document for every text.
Painted paintWaybill(bool plain, int dpi)
{
    VPMLText::setPlainLayouts(plain);
    Painted painted;
    const int plainBefore = VPMLText::plainTextLayouts();
    RecordingLabel device(dpi);
    VpmlRender::Label label;
    VPMLPage *page = VpmlRender::read(kWaybill, label);
    if (page)
        VpmlRender::paintFirstPage(*page, device, dpi, label);
    painted.runs = device.runs();
    painted.plainLayouts = VPMLText::plainTextLayouts() - plainBefore;
    painted.image = VpmlRender::render(kWaybill, dpi).image;
    VPMLText::setPlainLayouts(true);
    return painted;
}

QString described(const GlyphRun &run)
{
    return QStringLiteral("\"%1\" at (%2, %3) to %4")
        .arg(run.text)
        .arg(run.origin.x(), 0, 'f', 2)
        .arg(run.origin.y(), 0, 'f', 2)
        .arg(run.end.x(), 0, 'f', 2);
}

} // namespace

class TestVpmlPlainTextLayout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QStringList families = QFontDatabase().families();
        for (const char *family : {"DejaVu Sans", "DejaVu Sans Mono", "WenQuanYi Micro Hei"})
            QVERIFY2(families.contains(family), family);
    }

    void waybillPaintsAsItsDocuments_data()
    {
        QTest::addColumn<int>("dpi");
        QTest::newRow("203 dpi") << 203;
        QTest::newRow("300 dpi") << 300;
    }

    // The plain layouts break the lines where the documents break them and
    // put every glyph run within a pixel of where the documents put it.
    void waybillPaintsAsItsDocuments()
    {
        QFETCH(int, dpi);
        // A glyph drawn for the first time at a size can come out a shade
        // off the same glyph drawn later from the cache: one paint first
        // fills the cache, so the two below compare to the pixel.
        paintWaybill(true, dpi);
        const Painted documents = paintWaybill(false, dpi);
        const Painted plain = paintWaybill(true, dpi);
        VpmlTest::saveForInspection(documents.image, QStringLiteral("waybill-documents-%1dpi").arg(dpi));
        VpmlTest::saveForInspection(plain.image, QStringLiteral("waybill-plain-%1dpi").arg(dpi));
        QCOMPARE(documents.plainLayouts, 0);
        // Every text but the four that need a document.
        QCOMPARE(plain.plainLayouts, 22);

        const QStringList lines = linesOf(documents.runs);
        QVERIFY2(lines.size() > 30, qPrintable(lines.join('\n')));
        QCOMPARE(linesOf(plain.runs), lines);
        QCOMPARE(plain.runs.size(), documents.runs.size());
        for (int i = 0; i < plain.runs.size(); ++i) {
            const GlyphRun &expected = documents.runs.at(i);
            const GlyphRun &actual = plain.runs.at(i);
            const bool near = QLineF(actual.origin, expected.origin).length() <= 1
                && QLineF(actual.end, expected.end).length() <= 1;
            QVERIFY2(near && actual.text == expected.text,
                     qPrintable(described(actual) + " where the document has " + described(expected)));
        }
        QVERIFY(plain.image == documents.image);
    }
};

QTEST_MAIN(TestVpmlPlainTextLayout)
#include "tst_vpml_plain_text_layout.moc"
