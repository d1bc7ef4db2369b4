/*
 * Renders one waybill label from template download to painted dots. A local scripted HTTP server
 * serves a template. The test downloads it as a print task would, compiles it in a TemplateEngine,
 * runs it on JSON data, loads the markup into pages and paints the single page at 8 dots per mm.
 * initTestCase must run first, because it starts the server, registers the template route and
 * turns off HTTPDNS in the general configuration. Checks count ink in millimetre boxes and compare
 * the image dot for dot with the same markup rendered directly.
 */
#include "vpml_test_render.h"

#include "configuration.h"
#include "data_content.h"
#include "general_config.h"
#include "print_context.h"
#include "print_document.h"
#include "resource_handler.h"
#include "scripted_http_server.h"
#include "temp_program_folder.h"
#include "template.h"
#include "finished_run.h"
#include "template_engine.h"
#include "template_resource.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QtTest>

namespace {

const double kDotsPerMm = 8; // a 203 dpi label printer

// A label template as a template service delivers it: the waybill code in
// large type, the receiver only when the data has one.
const QByteArray kTemplate = R"(<page width="76" height="130" margins="0">
<layout left="4" top="8" width="68" height="12">
<text width="68" height="12" style="fontFamily:DejaVu Sans;fontSize:22pt;fontWeight:bold;valign:middle"><%= _data.waybillCode %></text>
</layout>
<line startX="0" startY="24" endX="76" endY="24" style="lineWidth:0.5mm"/>
<% if (_data.receiver.name) { %>
<layout left="4" top="28" width="68" height="8"><text width="68" height="8" style="fontFamily:DejaVu Sans;fontSize:14pt"><%= _data.receiver.name %></text></layout>
<% } %>
</page>
)";

// What the template makes of the data below, written by hand.
const QByteArray kExpectedMarkup = R"(<page width="76" height="130" margins="0">
<layout left="4" top="8" width="68" height="12">
<text width="68" height="12" style="fontFamily:DejaVu Sans;fontSize:22pt;fontWeight:bold;valign:middle">ZR7301552498</text>
</layout>
<line startX="0" startY="24" endX="76" endY="24" style="lineWidth:0.5mm"/>
</page>
)";

// Counts non-white pixels in a box given in millimetres. Each edge is truncated to whole dots, and
// the loops run over top..bottom inclusive, so exactly width×height dots are read. For example,
// QRectF(0, 23.6, 76, 0.8) becomes y 188, height 6 and x 0..607, which is at most 3648 dots.
int inkIn(const QImage &image, const QRectF &mm)
{
    const QRect area(int(mm.x() * kDotsPerMm), int(mm.y() * kDotsPerMm), int(mm.width() * kDotsPerMm),
                     int(mm.height() * kDotsPerMm));
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ink += image.pixel(x, y) != qRgb(255, 255, 255) ? 1 : 0;
    return ink;
}

// Lays the page out and paints it into an image at printer resolution. A 76×130 mm page gives
// 608×1040 dots. If layout splits the content over more than one page, the result is a null image,
// so the caller's null check fails.
QImage paint(VPMLPage *page)
{
    QImage image((page->pageSize() * kDotsPerMm).toSize(), QImage::Format_RGB32);
    // Dots per metre (8000) are set before layout, so text is measured at the same resolution it
    // is drawn at.
    image.setDotsPerMeterX(int(kDotsPerMm * 1000));
    image.setDotsPerMeterY(int(kDotsPerMm * 1000));
    image.fill(Qt::white);
    const QVector<VPMLPage *> pages = page->layout(&image);
    if (pages.size() != 1)
        return QImage();
    QPainter painter(&image);
    // With antialiasing off, lines have no blended edge pixels, which keeps the dot-for-dot
    // comparison stable.
    painter.setRenderHint(QPainter::Antialiasing, false);
    pages.first()->draw(painter, kDotsPerMm);
    return image;
}

} // namespace

class TestTemplateEngineWaybill : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    ScriptedHttpServer m_server;
    QNetworkAccessManager m_manager;

    // Downloads the resources as a print task does; false on any failure.
    bool download(const QVector<RemoteResource *> &resources)
    {
        // The set is freed by deleteLater inside the finished handler. The handler captures done
        // and failed by reference, so it only writes them while download is waiting.
        auto *set = new RemoteResourceSet;
        bool done = false;
        bool failed = true;
        QObject::connect(set, &RemoteResourceSet::finished, [&](RemoteResourceSet *finished) {
            failed = finished->hasError();
            done = true;
            finished->deleteLater();
        });
        set->addResources(resources);
        set->download(&m_manager, QNetworkRequest::AlwaysNetwork, QSslSocket::AutoVerifyPeer);
        // Spins the event loop for up to 10 s. A timeout returns false even though failed was
        // never set.
        return QTest::qWaitFor([&] { return done; }, 10000) && !failed;
    }

    // One document of one content through download, compile, run and read.
    QImage print(const QJsonObject &data, const QString &pngName)
    {
        PrintDocument document(QStringLiteral("doc-1"));
        if (!document.addContent({{"templateURL", m_server.url(QStringLiteral("/templates/label.tpl")).toString()},
                                  {"data", data}}))
            return QImage();
        DataContent *content = document.contents().first();
        if (!download({content->templateResource()}))
            return QImage();

        TemplateEngine engine;
        Template *t = engine.loadTemplate(content->templateResource());
        // Pending resources would mean further downloads that this test does not make, so they
        // count as a failure.
        if (!t || !t->pendingResources().isEmpty())
            return QImage();
        PrintContext context(1);
        // The context has to be moved to its first document before the run reads it.
        context.nextDocument();
        const FinishedRun run = finishedRun(engine, content, context);
        const QString markup = run.markup;
        // A null markup marks a failed run; its error detail is logged so the failure can be read.
        if (markup.isNull()) {
            qWarning() << run.error.error().detail();
            return QImage();
        }
        document.addMarkup(markup);

        QSet<QString> fonts;
        QByteArray fallback;
        // Both template branches use only DejaVu Sans, so any other font set means the markup
        // changed.
        if (!document.loadPages(fonts, fallback) || document.pages().size() != 1
            || fonts != QSet<QString>{QStringLiteral("DejaVu Sans")})
            return QImage();
        const QImage image = paint(document.pages().first());
        // Labels are saved under ZR_TEST_OUTPUT when it is set, otherwise in the temporary
        // directory.
        const QString folder = qEnvironmentVariable("ZR_TEST_OUTPUT", QDir::tempPath());
        QDir().mkpath(folder);
        image.save(folder + QLatin1Char('/') + pngName + QStringLiteral(".png"));
        return image;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QVERIFY(m_server.start());
        m_server.route(QStringLiteral("/templates/label.tpl"), ScriptedHttpServer::Response::ok(kTemplate, "text/plain"));
        Configuration::instance()->generalConfig()->setEnableHttpdns(false);
    }

    void waybillReachesThePaper()
    {
        // There is no receiver in the data, so the if-branch is skipped and the markup should
        // equal kExpectedMarkup.
        const QImage label = print({{"waybillCode", "ZR7301552498"}}, QStringLiteral("template_engine_waybill"));
        QVERIFY(!label.isNull());
        QCOMPARE(label.size(), QSize(76 * 8, 130 * 8));
        // Exactly one request shows that the engine compiled the downloaded bytes without fetching
        // again.
        QCOMPARE(m_server.requestCount(QStringLiteral("/templates/label.tpl")), 1);

        // The code is printed in its box, the rule below it, nothing else.
        QVERIFY(inkIn(label, QRectF(4, 8, 68, 12)) > 2000);
        // The band from 23.6 to 24.4 mm straddles the rule at 24 mm and must hold at least three
        // full dot rows.
        QVERIFY(inkIn(label, QRectF(0, 23.6, 76, 0.8)) >= 76 * 8 * 3);
        // Nothing is drawn from 26 mm to 129 mm, which proves the receiver block was left out.
        QCOMPARE(inkIn(label, QRectF(0, 26, 76, 103)), 0);

        // Dot for dot what the code gives when written straight into markup.
        const VpmlRender::Label expected = VpmlRender::render(kExpectedMarkup, kDotsPerMm * 25.4);
        // 8 dots/mm × 25.4 gives the 203.2 dpi the reference renderer expects. Both images are
        // converted to one format so that only pixels are compared.
        QCOMPARE(label.convertToFormat(QImage::Format_RGB32), expected.image.convertToFormat(QImage::Format_RGB32));
    }

    void otherDataOtherLabel()
    {
        const QImage label = print({{"waybillCode", "ZR1111111111"}, {"receiver", QJsonObject{{"name", "Mara Lind"}}}},
                                   QStringLiteral("template_engine_waybill_receiver"));
        QVERIFY(!label.isNull());
        const QImage first = VpmlRender::render(kExpectedMarkup, kDotsPerMm * 25.4).image;
        // The top 20 mm hold the code box; a different waybill code must change those dots.
        QVERIFY(label.copy(0, 0, 76 * 8, 20 * 8) != first.copy(0, 0, 76 * 8, 20 * 8).convertToFormat(label.format()));
        // The receiver box at 28 mm gets ink only because the data now has a receiver name.
        QVERIFY(inkIn(label, QRectF(4, 28, 68, 8)) > 300);
    }
};

QTEST_MAIN(TestTemplateEngineWaybill)
#include "tst_template_engine_waybill.moc"
