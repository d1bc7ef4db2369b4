/*
 * Exercises RemoteResourceSet and ResourceHandler against local scripted HTTP, TLS and
 * endless-body servers, with a lookup hook that answers DNS queries from a table for the HTTP DNS
 * path. Each test adds TestResource objects, which record what setData delivers, to a set wrapped
 * by SetRun. It starts the download, waits for the single finished() signal, and then checks the
 * set's error, the bytes each resource received and how many requests each server saw. init()
 * resets the resource timeout and the HTTP DNS switch. The static retry delay and deadline are
 * changed per test and set back afterwards, while the blacklist singleton and the DNS answer table
 * persist across tests.
 */
#include "configuration.h"
#include "endless_body_server.h"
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
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using Response = ScriptedHttpServer::Response;

// A resource with a fixed URL that keeps the last bytes passed to setData and counts the calls.
// This lets a test tell no delivery (0 calls) from one shared fetch (1 call per resource).
class TestResource : public RemoteResource
{
public:
    explicit TestResource(const QUrl &url, bool isOptional = false)
        : m_url(url)
    {
        // optional is inherited from RemoteResource. The tests rely on a failing optional URL
        // being blacklisted, while a failing required URL marks the set as failed instead.
        optional = isOptional;
    }
    QUrl url() const override { return m_url; }
    void setData(const QByteArray &data) override
    {
        received = data;
        ++calls;
    }

    // This stays a null array when nothing is delivered, which the data-URL test compares against
    // a null expected value for its failing rows.
    QByteArray received;
    int calls = 0;

private:
    QUrl m_url;
};

// Announces far more than any limit, sends a little and hangs.
Response lyingLength()
{
    // The header claims 5000000000 bytes, more than a 32-bit int and more than any maxBytes used
    // here. The body sends only a few bytes and the server then hangs, so only a check on the
    // announced length can end the download quickly.
    Response r;
    r.sendContentLength = false;
    r.header("Content-Length", "5000000000");
    r.chunks = {{0, "a few bytes"}};
    r.hangAfterBody = true;
    return r;
}

Response delayed(const Response &response, int delayMs)
{
    // This returns a copy with delayMs replaced. For example, an 8000 ms delay in the deadline
    // test outlasts the 1000 ms deadline, so only the deadline can end that attempt.
    Response r = response;
    r.delayMs = delayMs;
    return r;
}

// The body one byte at a time, each after the gap: never a stall.
Response trickle(int bytes, int gapMs)
{
    // trickle(100, 200) builds 100 one-byte chunks 200 ms apart, about 20 s in all. The whole body
    // therefore outlasts a 1000 ms deadline.
    Response r;
    for (int i = 0; i < bytes; ++i)
        r.chunks.append({gapMs, "x"});
    return r;
}

GeneralConfig *settings()
{
    // This is the shared GeneralConfig of the Configuration singleton. Changes made here outlive
    // the test that made them, which is why init() sets the timeout and HTTP DNS flag again each
    // time.
    return Configuration::instance()->generalConfig();
}

// A set on its own; finished() is counted and the outcome kept.
struct SetRun {
    // The set has no parent and is released by deleteLater() in the destructor, so deletion waits
    // until the event loop runs again.
    RemoteResourceSet *set = new RemoteResourceSet;
    int finishedCount = 0;
    bool error = false;
    QUrl errorUrl;

    SetRun()
    {
        // The connection is made in the constructor, before any start, because finished() can be
        // emitted inside download() itself. invalidUrlsFinishAtOnce reads finishedCount right
        // after start() to check this.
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
        // AutoVerifyPeer is always passed, so an HTTPS peer's certificate is checked against the
        // trusted authorities. The httpsThroughAddress test depends on this.
        set->download(manager, cache, QSslSocket::AutoVerifyPeer);
    }

    // Fills the set, starts it and waits for its one finished().
    bool finishes(QNetworkAccessManager *manager, const QVector<RemoteResource *> &resources)
    {
        set->addResources(resources);
        // This returns false both when no finished() arrives in time and when it arrives more than
        // once, so a duplicate signal also fails the caller's QVERIFY.
        start(manager);
        // Long enough for a loaded machine; the time a run takes is checked
        // where it matters.
        return QTest::qWaitFor([this] { return finishedCount > 0; }, 60000) && finishedCount == 1;
    }
};

} // namespace

// These registrations let Response and chunk lists be used as QFETCH columns in the data-driven
// tests below.
Q_DECLARE_METATYPE(ScriptedHttpServer::Response)
Q_DECLARE_METATYPE(QList<ScriptedHttpServer::Chunk>)

class TestResourceHandler : public QObject
{
    Q_OBJECT

private:
    // This is the main server for most routes. ServicesFixture is pointed at it in initTestCase,
    // so the sign_d routes that the HTTP DNS tests add are also served here.
    ScriptedHttpServer m_server;
    QNetworkAccessManager m_manager;
    // This maps a host to the addresses the lookup hook returns. Any host missing from it gets
    // NotFoundError.
    QHash<QString, QStringList> m_dnsAnswers;

    // Gives a managed host the addresses, and waits until they are in use.
    void answerHost(const QString &host, const QStringList &addresses)
    {
        // This records the answer and starts a lookup, then polls until convertUrl rewrites the
        // host to the first address. Only after that can a request be relied on to go through that
        // address.
        m_dnsAnswers[host] = addresses;
        HttpDnsManager::instance()->lookup(host);
        QTRY_COMPARE(HttpDnsManager::instance()->convertUrl(QUrl("http://" + host + "/")).host(), addresses.first());
    }

    void answerContentHost(const QStringList &addresses) { answerHost(ServicesFixture::contentHost, addresses); }

    QUrl managedUrl(const QString &host, const QString &path, quint16 port) const
    {
        // The explicit port is needed because the local servers listen on ports chosen at start,
        // while managed hosts resolve only through the hook.
        QUrl url("http://" + host + path);
        url.setPort(port);
        return url;
    }

    ScriptedHttpServer m_tlsServer;
    TestCertificates m_tlsCertificates;
    // This server counts connections and bytes sent. The ftp rows point at its port, so any
    // attempt to open them would show up in connections().
    EndlessBodyServer m_endless;
    // This is held as a member so the temporary file written in onlyWebUrlsAreFetched_data still
    // exists while the rows run, and its path stays valid.
    std::unique_ptr<QTemporaryFile> m_secretFile;

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        QVERIFY(m_endless.start());
        m_tlsCertificates = TestCertificates::make();
        QVERIFY(m_tlsCertificates.isValid());
        // The TLS server uses certificates from m_tlsCertificates. Clients trust them only after
        // trustAuthority() is called, as onlyWebUrlsAreFetched does for each row.
        QVERIFY(m_tlsServer.startTls(m_tlsCertificates.server, m_tlsCertificates.serverKey));
        ServicesFixture::write(m_server.url(QStringLiteral("/")).toString());
        // The hook is installed once for the whole run and reads m_dnsAnswers at each lookup, so
        // answerHost can change answers later without reinstalling it.
        DnsResultObj::setLookupHook([this](const QString &host) {
            if (m_dnsAnswers.contains(host))
                return DnsResultObj::LookupAnswer{QDnsLookup::NoError, m_dnsAnswers.value(host)};
            return DnsResultObj::LookupAnswer{QDnsLookup::NotFoundError, {}};
        });
        // A 50 ms pause before each retry keeps retrying tests fast. Tests that change the delay
        // set it back to 50.
        ResourceHandler::setRetryDelayMs(50);
    }

    void init()
    {
        settings()->setResourceTimeout(2000);
        settings()->setEnableHttpdns(false);
        // Clearing the recorded requests makes requestCount reflect only the current test's
        // requests.
        m_server.clearRequests();
    }

    void invalidUrlsFinishAtOnce()
    {
        TestResource a{QUrl()}, b{QUrl("http://[::1")};
        SetRun run;
        run.set->addResources({&a, &b});
        // Both resources are counted when added. They leave the set only once the download starts.
        QCOMPARE(run.set->count(), 2);
        run.start(&m_manager);
        // finished() has already fired by the time start() returns, with no event loop run in
        // between.
        QCOMPARE(run.finishedCount, 1);
        QVERIFY(!run.error);
        // Invalid URLs are removed from the set rather than reported, so there is no error and the
        // set ends up empty.
        QVERIFY(run.set->isEmpty());
    }

    void sharedUrlIsFetchedOnce()
    {
        m_server.route("/shared", Response::ok("shared bytes"));
        TestResource a{m_server.url("/shared")}, b{m_server.url("/shared")};
        SetRun run;
        QVERIFY(run.finishes(&m_manager, {&a, &b}));
        QVERIFY(!run.error);
        // Two resources with one URL make a single request, and the bytes of that one reply reach
        // both of them.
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
        // Neither resource is handed any bytes when its download fails.
        QCOMPARE(image.calls + tpl.calls, 0);
        // The image is never retried; the template once, then from the cache only.
        QCOMPARE(m_server.requestCount("/missing-image"), 1);
        QCOMPARE(m_server.requestCount("/missing-template"), 2);

        // Only the optional URL is blacklisted, and the required one stays fetchable.
        QVERIFY(BlackListManager::instance()->contains(imageUrl.toString()));
        QVERIFY(!BlackListManager::instance()->contains(templateUrl.toString()));
        SetRun next;
        next.set->addResources({&image, &tpl});
        // Adding both resources again skips the blacklisted image, so the new set holds one
        // resource.
        QCOMPARE(next.set->count(), 1);
    }

    void optionalFailureFailsSetOnlyWhileRequiredPending_data()
    {
        QTest::addColumn<int>("templateDelayMs");
        QTest::addColumn<int>("imageDelayMs");
        QTest::addColumn<bool>("error");
        // In this row the 404 image fails while the template is still delayed 250 ms, so the set
        // fails with the image URL. In the next row the template is done before the image fails
        // 250 ms later, so there is no error.
        QTest::newRow("template still pending") << 250 << 0 << true;
        QTest::newRow("template already done") << 0 << 250 << false;
    }

    void optionalFailureFailsSetOnlyWhileRequiredPending()
    {
        QFETCH(int, templateDelayMs);
        QFETCH(int, imageDelayMs);
        QFETCH(bool, error);
        // The tag makes each row's paths unique, e.g. /tpl-template-still-pending, so routes and
        // request counts from the two rows do not mix.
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
        // The optional image was added first, so the shared URL is fetched once without a retry
        // and then blacklisted. The set still fails because the required template shared that URL.
        QCOMPARE(m_server.requestCount("/shared-optional"), 1);
        QVERIFY(run.error); // the template was pending too
        QVERIFY(BlackListManager::instance()->contains(url.toString()));
    }

    void retryThenCacheFallback()
    {
        QTemporaryDir cacheDir;
        QNetworkAccessManager manager;
        // The disk cache is owned by this manager and lives in a temporary directory, so cached
        // entries do not leak into other tests.
        auto *cache = new QNetworkDiskCache(&manager);
        cache->setCacheDirectory(cacheDir.path());
        manager.setCache(cache);

        m_server.route("/cached", Response::ok("cached bytes"));
        TestResource first{m_server.url("/cached")};
        SetRun seed;
        // This first run fills the cache with the 200 response that the failing run later falls
        // back to.
        QVERIFY(seed.finishes(&manager, {&first}));
        QCOMPARE(first.received, QByteArray("cached bytes"));

        m_server.route("/cached", Response::withStatus(503, "unavailable"));
        // Qt never finishes an error reply for a URL its cache holds: the
        // error itself must end each attempt, not this long watchdog.
        settings()->setResourceTimeout(60000);
        m_server.clearRequests();
        LogCapture log;
        TestResource again{m_server.url("/cached")};
        SetRun run;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(run.finishes(&manager, {&again}));
        QVERIFY2(clock.elapsed() < settings()->resourceTimeout(), qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!run.error);
        QVERIFY(log.contains("httpStatus = 503"));
        // Only the cache's bytes: nothing of the failed attempts' bodies.
        QCOMPARE(again.received, QByteArray("cached bytes"));
        QCOMPARE(again.calls, 1);
        // Two requests reach the server: the first attempt and one retry. After both fail, only
        // the cache is asked.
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
        // This is the row where the 700 ms gap comes after the first bytes, so it must fail.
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
        // no-store keeps the reply out of any cache, so every attempt has to be answered by the
        // server.
        response.header("Cache-Control", "no-store");
        m_server.route(path, response);

        TestResource resource{m_server.url(path)};
        SetRun run;
        QVERIFY(run.finishes(&m_manager, {&resource}));
        QCOMPARE(run.error, !ok);
        QCOMPARE(resource.received, ok ? QByteArray("abcd") : QByteArray());
        // A stalled body is tried twice, the attempt and its retry, and delivers nothing. The slow
        // first byte succeeds on one request.
        QCOMPARE(m_server.requestCount(path), ok ? 1 : 2);
    }

    // However slowly a server answers, the network attempts of a URL end at
    // the deadline, the retry and the pause before it included; past it only
    // the disk cache is asked.
    void deadlineEndsTheNetworkAttempts_data()
    {
        QTest::addColumn<Response>("response");
        QTest::addColumn<int>("retryDelayMs");
        QTest::addColumn<bool>("cached");
        // In the cached row the URL is seeded first, so when the deadline cuts the trickle the
        // cache supplies the bytes and the set does not fail.
        QTest::newRow("trickling body") << trickle(100, 200) << 50 << false;
        QTest::newRow("trickling body, cached") << trickle(100, 200) << 50 << true;
        QTest::newRow("slow first byte") << delayed(Response::ok("late"), 8000) << 50 << false;
        // The 503 fails at once, and the 8000 ms pause before the retry runs past the 1000 ms
        // deadline, so no retry is sent.
        QTest::newRow("pause before the retry") << Response::withStatus(503) << 8000 << false;
    }

    void deadlineEndsTheNetworkAttempts()
    {
        QFETCH(Response, response);
        QFETCH(int, retryDelayMs);
        QFETCH(bool, cached);
        // The guard sets the deadline back to 0 and the retry delay back to 50 even when a QVERIFY
        // returns early, so later rows and tests see the usual values.
        const auto restore = qScopeGuard([] {
            ResourceHandler::setDeadlineMs(0);
            ResourceHandler::setRetryDelayMs(50);
        });
        QTemporaryDir cacheDir;
        QNetworkAccessManager manager;
        auto *cache = new QNetworkDiskCache(&manager);
        cache->setCacheDirectory(cacheDir.path());
        manager.setCache(cache);
        const QString path = "/deadline-" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        const QUrl url = m_server.url(path);
        if (cached) {
            m_server.route(path, Response::ok("cached bytes"));
            TestResource seed{url};
            SetRun seeding;
            QVERIFY(seeding.finishes(&manager, {&seed}));
            // The seeding request is cleared so that the single request checked below is the one
            // made under the deadline.
            m_server.clearRequests();
        }

        ResourceHandler::setDeadlineMs(1000);
        ResourceHandler::setRetryDelayMs(retryDelayMs);
        m_server.route(path, response);
        LogCapture log;
        TestResource resource{url};
        SetRun run;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(run.finishes(&manager, {&resource}));
        // Not before the deadline; and ended by it, before any row's server
        // or retry pause (8 s at the soonest) would have ended the attempts.
        QVERIFY2(clock.elapsed() >= 900 && clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(run.error, !cached);
        QCOMPARE(run.errorUrl, cached ? QUrl() : url);
        QCOMPARE(resource.received, cached ? QByteArray("cached bytes") : QByteArray());
        // Only one request is sent in each row, because the deadline ends the attempt, or the
        // pause before a retry, before a second request is made.
        QCOMPARE(m_server.requestCount(path), 1);
        QVERIFY(log.contains("Resource " + url.toString() + " not downloaded within 1000 ms"));
    }

    void hugeTimeoutStillWaits()
    {
        // Six times this no longer fits an int: it must not wrap to a 2 ms limit.
        settings()->setResourceTimeout(715827883);
        // 715827883 × 6 = 4294967298, which is 2^32 + 2, so a wrapped limit would be 2 ms and this
        // 100 ms delay would then fail.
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
        // With a 200 ms retry pause, deleting the set 50 ms after the first request comes before
        // any retry could be sent.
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
        // The 400 ms wait covers the 200 ms retry pause. With still one request and no finished(),
        // the retry and the running reply ended with the set.
        QTest::qWait(400);
        QCOMPARE(m_server.requestCount(path), 1);
        QCOMPARE(finished.count(), 0);
        // No reply is left under the manager, so the running reply was removed together with the
        // set.
        QVERIFY(m_manager.findChildren<QNetworkReply *>().isEmpty());
        ResourceHandler::setRetryDelayMs(50);
    }

    // Only web URLs reach the network layer; an invalid (empty) URL is left
    // out of the set as always, without being read either.
    void onlyWebUrlsAreFetched_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("optional");

        m_secretFile.reset(new QTemporaryFile);
        QVERIFY(m_secretFile->open());
        m_secretFile->write("local secret");
        m_secretFile->flush();
        const QString file = QUrl::fromLocalFile(m_secretFile->fileName()).toString();
        // The ftp URL points at the endless server's port, so any fetch attempt would be counted
        // by m_endless.
        const QString ftp = QStringLiteral("ftp://127.0.0.1:%1/secret.txt").arg(m_endless.serverPort());
        for (const bool optional : {false, true}) {
            const char *kind = optional ? "optional" : "required";
            // A required non-web URL fails the set. An optional one does not fail it but is
            // blacklisted, which the test checks below.
            QTest::addRow("file %s", kind) << file << !optional << optional;
            QTest::addRow("ftp %s", kind) << ftp << !optional << optional;
            QTest::addRow("qrc %s", kind) << "qrc:/secret.txt" << !optional << optional;
            QTest::addRow("relative %s", kind) << "secret.txt" << !optional << optional;
            // An empty URL is invalid, so it is dropped from the set and never causes an error,
            // whether optional or not.
            QTest::addRow("empty %s", kind) << QString() << false << optional;
        }
        QTest::newRow("http") << m_server.url("/web").toString() << false << false;
        QTest::newRow("https") << m_tlsServer.url("/web").toString() << false << false;
    }

    void onlyWebUrlsAreFetched()
    {
        QFETCH(QString, url);
        QFETCH(bool, error);
        QFETCH(bool, optional);
        m_server.route("/web", Response::ok("web bytes"));
        m_tlsServer.route("/web", Response::ok("web bytes"));
        // The prefix "http" also matches https, so both web rows take the early return below.
        const bool web = url.startsWith("http");
        // Trusted for this case only: other cases' authorities share its name.
        const QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // The guard is set up before trustAuthority() changes the default configuration, so that
        // change is undone however the row ends.
        const auto restore = qScopeGuard([ssl] { QSslConfiguration::setDefaultConfiguration(ssl); });
        m_tlsCertificates.trustAuthority();

        LogCapture log;
        TestResource resource{QUrl(url), optional};
        SetRun run;
        QVERIFY(run.finishes(&m_manager, {&resource}));
        QCOMPARE(run.error, error);
        if (web) {
            QCOMPARE(resource.received, QByteArray("web bytes"));
            return;
        }
        QCOMPARE(resource.calls, 0);
        QCOMPARE(run.errorUrl, error ? QUrl(url) : QUrl());
        // Zero connections to the endless server show the ftp URL was never opened.
        QCOMPARE(m_endless.connections(), 0);
        QVERIFY(m_manager.findChildren<QNetworkReply *>().isEmpty());
        if (!url.isEmpty()) {
            QVERIFY(log.contains("scheme \"" + QUrl(url).scheme() + "\" is not http or https"));
            // A rejected non-web URL is blacklisted only when optional, like a failed optional
            // download.
            QCOMPARE(BlackListManager::instance()->contains(url), optional);
        }
    }

    // Decoded where they stand: no request, not even a network manager.
    void dataUrlsAreDecodedInPlace_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepts");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("base64") << "data:image/png;base64,AAECAw==" << true << QByteArray::fromHex("00010203");
        QTest::newRow("percent") << "data:image/svg+xml,%3Csvg%20a='%23f'%3E" << true << QByteArray("<svg a='#f'>");
        QTest::newRow("raw, question mark and hash") << "data:image/svg+xml,<?xml?><svg fill='#f00'/>" << true
                                                     << QByteArray("<?xml?><svg fill='#f00'/>");
        // 1024 bytes equals the maxBytes set below and is accepted. The next row decodes to 1025
        // bytes and is refused.
        QTest::newRow("at the limit") << "data:," + QString(1024, 'a') << true << QByteArray(1024, 'a');
        QTest::newRow("above the limit") << "data:;base64," + QString::fromLatin1(QByteArray(1025, 'a').toBase64())
                                         << true << QByteArray();
        // A data URL without a comma has no payload to decode, so the set fails.
        QTest::newRow("no comma") << "data:abc" << true << QByteArray();
        // When the resource does not accept data URLs, a data URL is rejected like any other
        // scheme that is not http or https.
        QTest::newRow("not accepted") << "data:,abc" << false << QByteArray();
    }

    void dataUrlsAreDecodedInPlace()
    {
        QFETCH(QString, url);
        QFETCH(bool, accepts);
        QFETCH(QByteArray, bytes);
        LogCapture log;
        TestResource resource{QUrl(url, QUrl::TolerantMode)};
        resource.acceptsDataUrl = accepts;
        resource.maxBytes = 1024;
        SetRun run;
        // No manager is passed, so a data URL must be decoded without one.
        QVERIFY(run.finishes(nullptr, {&resource}));
        // A null expected array marks the rows that must fail the set.
        QCOMPARE(run.error, bytes.isNull());
        QCOMPARE(resource.received, bytes);
        QCOMPARE(resource.calls, bytes.isNull() ? 0 : 1);
        if (!accepts)
            QVERIFY(log.contains("scheme \"data\" is not http or https"));
        else if (bytes.isNull())
            QVERIFY(log.contains("does not decode or holds more than 1024 bytes"));
        // None of these rows blacklists its URL, whether it was decoded or refused.
        QVERIFY(!BlackListManager::instance()->contains(url));
    }

    void bodyOverTheLimitFails_data()
    {
        QTest::addColumn<bool>("endless");
        QTest::newRow("endless body") << true;
        QTest::newRow("announced length") << false;
    }

    void bodyOverTheLimitFails()
    {
        QFETCH(bool, endless);
        settings()->setEnableHttpdns(false);
        m_server.route("/lying", lyingLength());
        const QUrl url = endless ? m_endless.url("/endless") : m_server.url("/lying");
        TestResource resource{url};
        // 256 × 1024 = 262144, the number in the expected log line.
        resource.maxBytes = 256 * 1024;
        LogCapture log;
        SetRun run;
        QVERIFY(run.finishes(&m_manager, {&resource}));
        QVERIFY(run.error);
        QCOMPARE(run.errorUrl, url);
        QCOMPARE(resource.calls, 0);
        QVERIFY(log.contains("is larger than the limit of 262144 bytes"));
        // The endless server did send more than the limit, so the size check, not the server,
        // ended the download.
        if (endless)
            QVERIFY(m_endless.bytesSent() > resource.maxBytes);
    }

    // The manager deletes its replies with it; the set goes afterwards.
    void managerDeletedBeforeSet_data()
    {
        QTest::addColumn<Response>("response");
        QTest::addColumn<int>("finishedCount");
        // With a reply running, deleting the manager deletes the reply and no finished() follows.
        // With a retry scheduled, the retry finds no manager, so the URL fails and finished()
        // fires once.
        QTest::newRow("reply running") << Response::stalled("ab") << 0;
        QTest::newRow("retry scheduled") << Response::withStatus(503) << 1;
    }

    void managerDeletedBeforeSet()
    {
        QFETCH(Response, response);
        QFETCH(int, finishedCount);
        const QString path = "/nam-" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        m_server.route(path, response);
        ResourceHandler::setRetryDelayMs(200);
        auto *manager = new QNetworkAccessManager;
        TestResource resource{m_server.url(path)};
        auto *set = new RemoteResourceSet;
        QSignalSpy finished(set, &RemoteResourceSet::finished);
        set->addResource(&resource);
        set->download(manager, QNetworkRequest::PreferNetwork, QSslSocket::AutoVerifyPeer);
        // The test waits until the first request has reached the server before deleting the
        // manager.
        QTRY_COMPARE(m_server.requestCount(path), 1);
        QTest::qWait(50);
        delete manager;
        // A retry due now finds no manager: the URL fails.
        QTest::qWait(300);
        // Still one request, because nothing was sent after the manager was deleted.
        QCOMPARE(m_server.requestCount(path), 1);
        QCOMPARE(finished.count(), finishedCount);
        QCOMPARE(set->hasError(), finishedCount == 1);
        delete set;
        // Any deferred work gets a chance to run after the set is deleted, and the resource must
        // still have received nothing.
        QTest::qWait(50);
        QCOMPARE(resource.calls, 0);
        ResourceHandler::setRetryDelayMs(50);
    }

    // HTTP answers say nothing about the address: only network errors are
    // reported, so both attempts use the same address.
    void httpErrorsAreNotReportedToHttpDns_data()
    {
        QTest::addColumn<Response>("response");
        QTest::newRow("404") << Response::withStatus(404);
        QTest::newRow("503") << Response::withStatus(503);
        QTest::newRow("body over the limit") << lyingLength();
    }

    void httpErrorsAreNotReportedToHttpDns()
    {
        QFETCH(Response, response);
        settings()->setEnableHttpdns(true);
        const QString path = "/not-reported-" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        m_server.route(path, response);
        answerContentHost({"127.0.0.1", "127.0.0.2"});
        TestResource resource{managedUrl(ServicesFixture::contentHost, path, m_server.serverPort())};
        SetRun run;
        QVERIFY(run.finishes(&m_manager, {&resource}));
        QVERIFY(run.error);
        // Two requests reach the server: the attempt and its retry, both through the unchanged
        // address.
        QCOMPARE(m_server.requestCount(path), 2);
        // The content host still converts to the first address, so neither failure was reported to
        // HTTP DNS.
        QCOMPARE(HttpDnsManager::instance()->convertUrl(QUrl("http://cdn.test/")).host(), QString("127.0.0.1"));
    }

    // Answers fetched through an address are cached under their own URL:
    // two hosts on one address keep their bytes, and the cache-only attempt
    // finds them once the server has gone.
    void httpDnsCachesUnderTheOriginalUrl()
    {
        settings()->setEnableHttpdns(true);
        QTemporaryDir cacheDir;
        QNetworkAccessManager manager;
        auto *cache = new QNetworkDiskCache(&manager);
        cache->setCacheDirectory(cacheDir.path());
        manager.setCache(cache);

        auto *content = new ScriptedHttpServer;
        QVERIFY(content->start());
        // Every path is answered with bytes naming the host from the Host header, cacheable for an
        // hour. This lets each host's bytes be told apart.
        content->setFallback([](const ScriptedHttpServer::Request &request) {
            Response r = Response::ok("bytes of " + request.header("Host").split(':').first());
            r.header("Cache-Control", "max-age=3600");
            return r;
        });
        // The last address failing asks the service, which names it again.
        m_server.route("/" + ServicesFixture::accountId + "/sign_d",
                       Response::ok(R"({"ips":["127.0.0.1"]})", "application/json"));
        const QString adsHost = QStringLiteral("ads.test");
        answerContentHost({"127.0.0.1"});
        answerHost(adsHost, {"127.0.0.1"});
        const QUrl cdnUrl = managedUrl(ServicesFixture::contentHost, "/same", content->serverPort());
        const QUrl adsUrl = managedUrl(adsHost, "/same", content->serverPort());

        // cdn.test, ads.test, then cdn.test again, all on one address and path. The third run must
        // get the cdn.test bytes, not the ads.test entry cached just before.
        for (const QUrl &url : {cdnUrl, adsUrl, cdnUrl}) {
            TestResource resource{url};
            SetRun run;
            QVERIFY(run.finishes(&manager, {&resource}));
            QVERIFY(!run.error);
            QCOMPARE(resource.received, "bytes of " + url.host().toUtf8());
        }
        QVERIFY(cache->metaData(cdnUrl).isValid());
        // The cache holds the entry under the original host's URL, not under the address URL the
        // request was sent to.
        QVERIFY(!cache->metaData(managedUrl("127.0.0.1", "/same", content->serverPort())).isValid());

        // With the content server gone, the network attempt fails and the bytes must come from the
        // cache.
        delete content;
        LogCapture log;
        TestResource resource{cdnUrl};
        SetRun run;
        QVERIFY(run.finishes(&manager, {&resource}));
        QVERIFY(!run.error);
        QCOMPARE(resource.received, QByteArray("bytes of cdn.test"));
        QVERIFY(log.contains("Resource loaded from cache successfully:"));
        // The refused attempt asked the service; its answer is awaited here,
        // or it would land in the next test and undo the addresses set there.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("http found host ip ="), 60000);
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
        // Exactly one request arrived, and its Host header carries the original host and port, not
        // the address.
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
        // The server certificate is issued for certificateHost, and trusting its authority makes
        // the chain valid in both rows, so only the host name decides the outcome.
        const TestCertificates certificates = TestCertificates::make({certificateHost});
        QVERIFY(certificates.isValid());
        certificates.trustAuthority();
        ScriptedHttpServer tls;
        QVERIFY(tls.startTls(certificates.server, certificates.serverKey));
        tls.route("/secure", Response::ok("secure bytes"));
        // The sign_d route answers the service request that a failing address leads to, as in
        // httpDnsCachesUnderTheOriginalUrl.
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
