#include "configuration.h"
#include "general_config.h"
#include "http_dns_manager.h"
#include "log_capture.h"
#include "remote_resource_black_list_manager.h"
#include "resource_handler.h"
#include "scripted_http_server.h"
#include "services_fixture.h"
#include "test_certificates.h"

#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using Response = ScriptedHttpServer::Response;

class TestResource : public RemoteResource
{
public:
    explicit TestResource(const QUrl &url, bool isOptional = false)
        : m_url(url)
    {
        optional = isOptional;
    }
    QUrl url() const override { return m_url; }
    void setData(const QByteArray &data) override
    {
        received = data;
        ++calls;
    }

    QByteArray received;
    int calls = 0;

private:
    QUrl m_url;
};

Response delayed(const Response &response, int delayMs)
{
    Response r = response;
    r.delayMs = delayMs;
    return r;
}

GeneralConfig *settings()
{
    return Configuration::instance()->generalConfig();
}

// A set on its own; finished() is counted and the outcome kept.
struct SetRun {
    RemoteResourceSet *set = new RemoteResourceSet;
    int finishedCount = 0;
    bool error = false;
    QUrl errorUrl;

    SetRun()
    {
        QObject::connect(set, &RemoteResourceSet::finished, [this](RemoteResourceSet *finishedSet) {
            ++finishedCount;
            error = finishedSet->hasError();
            errorUrl = finishedSet->errorUrl();
        });
    }
    ~SetRun() { set->deleteLater(); }

    void start(QNetworkAccessManager *manager,
               QNetworkRequest::CacheLoadControl cache = QNetworkRequest::PreferNetwork)
    {
        set->download(manager, cache, QSslSocket::AutoVerifyPeer);
    }

    // Fills the set, starts it and waits for its one finished().
    bool finishes(QNetworkAccessManager *manager, const QVector<RemoteResource *> &resources)
    {
        set->addResources(resources);
        start(manager);
        return QTest::qWaitFor([this] { return finishedCount > 0; }) && finishedCount == 1;
    }
};

} // namespace

Q_DECLARE_METATYPE(ScriptedHttpServer::Response)
Q_DECLARE_METATYPE(QList<ScriptedHttpServer::Chunk>)

class TestResourceHandler : public QObject
{
    Q_OBJECT

private:
    ScriptedHttpServer m_server;
    QNetworkAccessManager m_manager;
    QStringList m_dnsAnswer;

    // Gives cdn.test the addresses, and waits until they are in use.
    void answerContentHost(const QStringList &addresses)
    {
        m_dnsAnswer = addresses;
        HttpDnsManager::instance()->lookup(ServicesFixture::contentHost);
        QTRY_COMPARE(HttpDnsManager::instance()->convertUrl(QUrl("http://cdn.test/")).host(), addresses.first());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        ServicesFixture::write(m_server.url(QStringLiteral("/")).toString());
        DnsResultObj::setLookupHook([this](const QString &host) {
            if (host == ServicesFixture::contentHost)
                return DnsResultObj::LookupAnswer{QDnsLookup::NoError, m_dnsAnswer};
            return DnsResultObj::LookupAnswer{QDnsLookup::NotFoundError, {}};
        });
        ResourceHandler::setRetryDelayMs(50);
    }

    void init()
    {
        settings()->setResourceTimeout(2000);
        settings()->setEnableHttpdns(false);
        m_server.clearRequests();
    }

    void invalidUrlsFinishAtOnce()
    {
        TestResource a{QUrl()}, b{QUrl("http://[::1")};
        SetRun run;
        run.set->addResources({&a, &b});
        QCOMPARE(run.set->count(), 2);
        run.start(&m_manager);
        QCOMPARE(run.finishedCount, 1);
        QVERIFY(!run.error);
        QVERIFY(run.set->isEmpty());
    }

    void sharedUrlIsFetchedOnce()
    {
        m_server.route("/shared", Response::ok("shared bytes"));
        TestResource a{m_server.url("/shared")}, b{m_server.url("/shared")};
        SetRun run;
        QVERIFY(run.finishes(&m_manager, {&a, &b}));
        QVERIFY(!run.error);
        QCOMPARE(m_server.requestCount("/shared"), 1);
        QCOMPARE(a.received, QByteArray("shared bytes"));
        QCOMPARE(b.received, QByteArray("shared bytes"));
    }

    void optionalAndRequiredFailures()
    {
        m_server.route("/missing-image", Response::withStatus(404));
        m_server.route("/missing-template", Response::withStatus(503));
        const QUrl imageUrl = m_server.url("/missing-image");
        const QUrl templateUrl = m_server.url("/missing-template");
        TestResource image{imageUrl, true}, tpl{templateUrl};

        SetRun run;

        QVERIFY(run.finishes(&m_manager, {&image, &tpl}));
        QVERIFY(run.error);
        QCOMPARE(run.errorUrl, templateUrl);
        QCOMPARE(image.calls + tpl.calls, 0);
        // The image is never retried; the template once, then from the cache only.
        QCOMPARE(m_server.requestCount("/missing-image"), 1);
        QCOMPARE(m_server.requestCount("/missing-template"), 2);

        QVERIFY(BlackListManager::instance()->contains(imageUrl.toString()));
        QVERIFY(!BlackListManager::instance()->contains(templateUrl.toString()));
        SetRun next;
        next.set->addResources({&image, &tpl});
        QCOMPARE(next.set->count(), 1);
    }

    void optionalFailureFailsSetOnlyWhileRequiredPending_data()
    {
        QTest::addColumn<int>("templateDelayMs");
        QTest::addColumn<int>("imageDelayMs");
        QTest::addColumn<bool>("error");
        QTest::newRow("template still pending") << 250 << 0 << true;
        QTest::newRow("template already done") << 0 << 250 << false;
    }

    void optionalFailureFailsSetOnlyWhileRequiredPending()
    {
        QFETCH(int, templateDelayMs);
        QFETCH(int, imageDelayMs);
        QFETCH(bool, error);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        m_server.route("/tpl-" + tag, delayed(Response::ok("template"), templateDelayMs));
        m_server.route("/img-" + tag, delayed(Response::withStatus(404), imageDelayMs));
        TestResource tpl{m_server.url("/tpl-" + tag)}, image{m_server.url("/img-" + tag), true};

        SetRun run;

        QVERIFY(run.finishes(&m_manager, {&tpl, &image}));
        QCOMPARE(run.error, error);
        QCOMPARE(run.errorUrl, error ? image.url() : QUrl());
        QCOMPARE(tpl.received, QByteArray("template"));
    }

    void firstOptionalResourceMakesSharedUrlOptional()
    {
        m_server.route("/shared-optional", Response::withStatus(503));
        const QUrl url = m_server.url("/shared-optional");
        TestResource image{url, true}, tpl{url};
        SetRun run;
        QVERIFY(run.finishes(&m_manager, {&image, &tpl}));
        QCOMPARE(m_server.requestCount("/shared-optional"), 1);
        QVERIFY(run.error); // the template was pending too
        QVERIFY(BlackListManager::instance()->contains(url.toString()));
    }

    void retryThenCacheFallback()
    {
        QTemporaryDir cacheDir;
        QNetworkAccessManager manager;
        auto *cache = new QNetworkDiskCache(&manager);
        cache->setCacheDirectory(cacheDir.path());
        manager.setCache(cache);

        m_server.route("/cached", Response::ok("cached bytes"));
        TestResource first{m_server.url("/cached")};
        SetRun seed;
        QVERIFY(seed.finishes(&manager, {&first}));
        QCOMPARE(first.received, QByteArray("cached bytes"));

        m_server.route("/cached", Response::withStatus(503, "unavailable"));
        // Qt stalls an error reply for a cached URL once its body has been
        // read, until the watchdog aborts it: keep that wait short.
        settings()->setResourceTimeout(200);
        m_server.clearRequests();
        LogCapture log;
        TestResource again{m_server.url("/cached")};
        SetRun run;
        QVERIFY(run.finishes(&manager, {&again}));
        QVERIFY(!run.error);
        // Only the cache's bytes: nothing of the failed attempts' bodies.
        QCOMPARE(again.received, QByteArray("cached bytes"));
        QCOMPARE(again.calls, 1);
        QCOMPARE(m_server.requestCount("/cached"), 2);
        QVERIFY(log.contains("Failed to download resource"));
        QVERIFY(log.contains("Resource loaded from cache successfully: " + m_server.url("/cached").toString()));
    }

    void stallWatchdog_data()
    {
        QTest::addColumn<QList<ScriptedHttpServer::Chunk>>("chunks");
        QTest::addColumn<bool>("ok");
        // resourceTimeout 200 ms: 1200 ms for the first byte, 200 ms between bytes.
        QTest::newRow("slow first byte") << QList<ScriptedHttpServer::Chunk>{{700, "ab"}, {0, "cd"}} << true;
        QTest::newRow("stall in the body") << QList<ScriptedHttpServer::Chunk>{{0, "ab"}, {700, "cd"}} << false;
    }

    void stallWatchdog()
    {
        QFETCH(QList<ScriptedHttpServer::Chunk>, chunks);
        QFETCH(bool, ok);
        settings()->setResourceTimeout(200);
        const QString path = "/chunks-" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        Response response;
        response.chunks = chunks;
        response.header("Cache-Control", "no-store");
        m_server.route(path, response);

        TestResource resource{m_server.url(path)};
        SetRun run;
        QVERIFY(run.finishes(&m_manager, {&resource}));
        QCOMPARE(run.error, !ok);
        QCOMPARE(resource.received, ok ? QByteArray("abcd") : QByteArray());
        QCOMPARE(m_server.requestCount(path), ok ? 1 : 2);
    }

    void hugeTimeoutStillWaits()
    {
        // Six times this no longer fits an int: it must not wrap to a 2 ms limit.
        settings()->setResourceTimeout(715827883);
        m_server.route("/patient", delayed(Response::ok("late bytes"), 100));
        TestResource resource{m_server.url("/patient")};
        SetRun run;
        QVERIFY(run.finishes(&m_manager, {&resource}));
        QVERIFY(!run.error);
        QCOMPARE(resource.received, QByteArray("late bytes"));
        QCOMPARE(m_server.requestCount("/patient"), 1);
    }

    void deletingSetStopsItsWork_data()
    {
        QTest::addColumn<Response>("response");
        QTest::newRow("retry scheduled") << Response::withStatus(503);
        QTest::newRow("reply running") << Response::stalled("ab");
    }

    void deletingSetStopsItsWork()
    {
        QFETCH(Response, response);
        ResourceHandler::setRetryDelayMs(200);
        const QString path = "/deleted-" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        m_server.route(path, response);
        TestResource resource{m_server.url(path)};
        auto *set = new RemoteResourceSet;
        QSignalSpy finished(set, &RemoteResourceSet::finished);
        set->addResource(&resource);
        set->download(&m_manager, QNetworkRequest::PreferNetwork, QSslSocket::AutoVerifyPeer);
        QTRY_COMPARE(m_server.requestCount(path), 1);
        QTest::qWait(50);
        delete set;
        QTest::qWait(400);
        QCOMPARE(m_server.requestCount(path), 1);
        QCOMPARE(finished.count(), 0);
        QVERIFY(m_manager.findChildren<QNetworkReply *>().isEmpty());
        ResourceHandler::setRetryDelayMs(50);
    }

    void httpDnsRefusedAddressIsDropped()
    {
        settings()->setEnableHttpdns(true);
        m_server.route("/via-address", Response::ok("by address"));
        // Nothing listens on 127.0.0.2 at the server's port: refused.
        answerContentHost({"127.0.0.2", "127.0.0.1"});
        QUrl url("http://cdn.test/via-address");
        url.setPort(m_server.serverPort());
        TestResource resource{url};
        SetRun run;
        QVERIFY(run.finishes(&m_manager, {&resource}));
        QVERIFY(!run.error);
        QCOMPARE(resource.received, QByteArray("by address"));
        const auto requests = m_server.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("Host"), "cdn.test:" + QByteArray::number(m_server.serverPort()));
    }

    void httpsThroughAddressVerifiesHostName_data()
    {
        QTest::addColumn<QString>("certificateHost");
        QTest::addColumn<bool>("ok");
        QTest::newRow("certificate for the host") << "cdn.test" << true;
        QTest::newRow("certificate for another host") << "other.test" << false;
    }

    void httpsThroughAddressVerifiesHostName()
    {
        QFETCH(QString, certificateHost);
        QFETCH(bool, ok);
        settings()->setEnableHttpdns(true);
        const TestCertificates certificates = TestCertificates::make({certificateHost});
        QVERIFY(certificates.isValid());
        certificates.trustAuthority();
        ScriptedHttpServer tls;
        QVERIFY(tls.startTls(certificates.server, certificates.serverKey));
        tls.route("/secure", Response::ok("secure bytes"));
        m_server.route("/" + ServicesFixture::accountId + "/sign_d",
                       Response::ok(R"({"ips":["127.0.0.1"]})", "application/json"));
        answerContentHost({"127.0.0.1"});

        QUrl url("https://cdn.test/secure");
        url.setPort(tls.serverPort());
        TestResource resource{url};
        SetRun run;
        QVERIFY(run.finishes(&m_manager, {&resource}));
        QCOMPARE(run.error, !ok);
        QCOMPARE(resource.received, ok ? QByteArray("secure bytes") : QByteArray());
        // The handshake itself fails: nothing reaches the server.
        QCOMPARE(tls.requestCount("/secure"), ok ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(TestResourceHandler)
#include "tst_resource_handler.moc"
