/*
 * Tests the DynamicImage singleton, which downloads a list of bindCode and url pairs and answers
 * URL lookups by code. initTestCase writes a services file that points both the international
 * template host and the gateway at a local TLS server. The default locale then decides which list
 * path is fetched. The singleton's table lasts for the whole process, so the cases must run in
 * order. Each builds on what the one before left behind: an empty table, then an English fetch
 * with retries, a Chinese fetch, answers that are not lists, markup that uses the table, and the
 * retry backoff.
 */
#include "dynamic_image.h"
#include "log_capture.h"
#include "scripted_http_server.h"
#include "services_config.h"
#include "temp_program_folder.h"
#include "vpml_image.h"
#include "vpml_layout.h"
#include "vpml_parser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

using Response = ScriptedHttpServer::Response;

namespace {

// Path fetched when the default locale is English.
const QString kInternationalPath = QStringLiteral("/imageList");
// Path fetched when the default locale is Chinese.
const QString kDomesticPath = QStringLiteral("/hazeprint/image/list.json");

// Builds a JSON array of bindCode and url objects. A code may appear more than once.
QByteArray list(const QList<QPair<QString, QString>> &entries)
{
    QJsonArray array;
    for (const auto &entry : entries)
        array.append(QJsonObject{{"bindCode", entry.first}, {"url", entry.second}});
    return QJsonDocument(array).toJson();
}

} // namespace

// The table is process-wide, so the cases run in order against one server.
class TestDynamicImage : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    ScriptedHttpServer m_server;
    QNetworkAccessManager *m_nam = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.startTrustedTls());
        m_nam = new QNetworkAccessManager(this);
        // A 50 ms retry delay lets the failed fetches below be retried quickly.
        DynamicImage::setRetryDelayMs(50);

        const QByteArray host = "127.0.0.1:" + QByteArray::number(m_server.serverPort());
        QVERIFY(QDir().mkpath(QFileInfo(ServicesConfig::filePath()).absolutePath()));
        QFile services(ServicesConfig::filePath());
        QVERIFY(services.open(QIODevice::WriteOnly));
        // Both hosts name the local server, so either list path reaches it.
        services.write("[hosts]\ninternationalTemplate=" + host + "\ngateway=" + host + "\n");
    }

    void lookUpBeforeTheListIsEmpty()
    {
        // Before init, a lookup gives an empty string.
        QCOMPARE(DynamicImage::instance()->getDynamicImage("logo"), QString());
    }

    void englishFetchesTheInternationalListAndRetries()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
        // The first request gets a 503 and the second a dropped connection. Only the third gets
        // the list, so the fetch must retry twice.
        m_server.routeSequence(kInternationalPath,
                               {Response::withStatus(503), Response::dropped(),
                                Response::ok(list({{"logo", "https://cdn.test/logo.png"},
                                                   {"stamp", "https://cdn.test/stamp-1.png"},
                                                   {"stamp", "https://cdn.test/stamp-2.png"}}),
                                             "application/json")});
        // The log is captured from before init, so the message logged when the list is done is not
        // missed.
        LogCapture log;
        DynamicImage::instance()->init(m_nam);
        // The fetch runs in the background, so the lookup is polled until it gives the URL.
        QTRY_COMPARE(DynamicImage::instance()->getDynamicImage("logo"), QStringLiteral("https://cdn.test/logo.png"));
        QCOMPARE(m_server.requestCount(kInternationalPath), 3);
        // Three requests in all, and none to the domestic path while the locale is English.
        QCOMPARE(m_server.requestCount(kDomesticPath), 0);
        // The later entry with the same code wins.
        QCOMPARE(DynamicImage::instance()->getDynamicImage("stamp"), QStringLiteral("https://cdn.test/stamp-2.png"));
        QVERIFY(log.contains("loadData image list done"));
    }

    void chineseFetchesTheDomesticList()
    {
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::Taiwan));
        // This list includes an entry with an empty code.
        m_server.route(kDomesticPath, Response::ok(list({{"", "https://cdn.test/blank.png"},
                                                         {"stamp", "https://cdn.test/stamp-cn.png"}})));
        // downLoad fetches again without another init, this time from the domestic path.
        DynamicImage::instance()->downLoad();
        QTRY_COMPARE(DynamicImage::instance()->getDynamicImage("stamp"), QStringLiteral("https://cdn.test/stamp-cn.png"));
        QCOMPARE(m_server.requestCount(kDomesticPath), 1);
        // Not emptied first; an entry without a code is found by the empty one.
        QCOMPARE(DynamicImage::instance()->getDynamicImage("logo"), QStringLiteral("https://cdn.test/logo.png"));
        // An entry whose code is empty is found by looking up the empty code.
        QCOMPARE(DynamicImage::instance()->getDynamicImage(""), QStringLiteral("https://cdn.test/blank.png"));
    }

    void answersThatAreNoListChangeNothing()
    {
        m_server.clearRequests();
        // Valid JSON that is an object rather than an array: the load finishes and logs done, but
        // the table is not changed.
        m_server.route(kDomesticPath, Response::ok("{\"logo\": \"https://cdn.test/other.png\"}"));
        LogCapture log;
        DynamicImage::instance()->downLoad();
        QTRY_VERIFY(log.contains("loadData image list done"));
        m_server.route(kDomesticPath, Response::ok("not json"));
        DynamicImage::instance()->downLoad();
        // Waits for the request that gets the text that is not JSON.
        QTRY_COMPARE(m_server.requestCount(kDomesticPath), 2);
        // 200 ms is four retry delays of 50 ms, time enough for a retry to show up in the count.
        QTest::qWait(200);
        // Not JSON is dropped without a retry.
        QCOMPARE(m_server.requestCount(kDomesticPath), 2);
        // After both answers, the table still holds what the earlier lists put there.
        QCOMPARE(DynamicImage::instance()->getDynamicImage("logo"), QStringLiteral("https://cdn.test/logo.png"));
    }

    void markupNamesPicturesByCode()
    {
        VPMLParser parser;
        // The parser gets the singleton's current table, so an image code can resolve to a URL
        // from it.
        parser.setDynamicImages(DynamicImage::instance()->table());
        QSet<QString> fonts;
        QByteArray fallback;
        QXmlStreamReader reader(QStringLiteral("<layout><image imageType='2' imageCode='stamp' allowFailure='false' "
                                               "src='https://cdn.test/ignored.png' width='10' height='10'/></layout>"));
        // The image is given both a code and a src. The check below shows that the URL is taken
        // from the table's entry for the code.
        std::unique_ptr<VPMLLayout> root(parser.loadXml(reader, fonts, fallback));
        QVERIFY(root);
        const QList<RemoteResource *> resources = parser.resources();
        QCOMPARE(resources.size(), 1);
        QCOMPARE(resources[0]->url(), QUrl("https://cdn.test/stamp-cn.png"));
        // The resource is marked optional, with allowFailure set to false in the markup.
        QVERIFY(resources[0]->optional);
    }

    void failedFetchesWaitTwiceAsLongUpToTenMinutes()
    {
        DynamicImage *images = DynamicImage::instance();
        QTimer *retry = images->retryTimer();
        // The real default delay is used, so the intervals below are the ones the client really
        // waits.
        DynamicImage::setRetryDelayMs(DynamicImage::DefaultRetryDelayMs);
        QList<int> waits;
        // Each failed load doubles the wait from 5000 ms. 5000 times 2^7 would be 640000, so the
        // eighth and ninth waits are capped at 600000.
        for (int i = 0; i < 9; ++i) {
            images->loadData(false);
            waits << retry->interval();
        }
        // A list that arrives starts the count over.
        images->loadData(true);
        // After a successful load, the next failure starts again at 5000.
        images->loadData(false);
        waits << retry->interval();
        // The timer is stopped so no real retry fires after this case, and the short delay is
        // restored.
        retry->stop();
        DynamicImage::setRetryDelayMs(50);
        QCOMPARE(waits, (QList<int>{5000, 10000, 20000, 40000, 80000, 160000, 320000, 600000, 600000, 5000}));
    }

    void cleanupTestCase()
    {
        // The default locale is set back to C so it does not leak past this test object.
        QLocale::setDefault(QLocale::c());
    }
};

QTEST_MAIN(TestDynamicImage)
#include "tst_dynamic_image.moc"
