/*
 * Tests HttpDnsManager, which rewrites URLs of the content host to a cached address and takes the
 * next address when one is reported as failed. When the list runs out it asks a signed HTTP
 * service, and if that also fails it falls back to the resolver. Time and DNS come from a clock
 * and a lookup hook that initTestCase installs once; both read this object's members, and init
 * resets those members before each test function. Each test primes a fresh manager with resolver
 * answers, reports failures, and checks convertUrl, the service's request log and the captured
 * log.
 */
#include "http_dns_manager.h"
#include "log_capture.h"
#include "scripted_http_server.h"
#include "services_fixture.h"

#include <QUrlQuery>
#include <QtTest>

namespace {

// Base time for the fake clock; tests move m_now relative to it. The signed time in the service
// query is startSeconds + 3000 = 1700003000.
const qint64 startSeconds = 1700000000;
// MD5 of "cdn.test-<secret>-1700003000", worked out independently.
const QString expectedSignature = QStringLiteral("83cfe8be74ad6164cb2db291c6f1449f");

using Response = ScriptedHttpServer::Response;

} // namespace

Q_DECLARE_METATYPE(ScriptedHttpServer::Response)

class TestHttpDns : public QObject
{
    Q_OBJECT

private:
    // Scripted HTTP server that answers the manager's signed queries; routes and request logs
    // persist across tests until init clears the requests.
    ScriptedHttpServer m_service;
    // Seconds since the epoch returned by the clock installed in initTestCase; tests advance it to
    // age cached answers.
    qint64 m_now = startSeconds;
    // What the lookup hook returns per host; a host missing here gets NotFoundError with no
    // addresses.
    QHash<QString, DnsResultObj::LookupAnswer> m_answers;
    // Every host passed to the lookup hook, in order, so tests can count resolver lookups.
    QStringList m_lookups;

    QString signPath() const { return QLatin1Char('/') + ServicesFixture::accountId + QStringLiteral("/sign_d"); }

    static QUrl content(const QString &path = QStringLiteral("/x"))
    {
        return QUrl(QStringLiteral("https://cdn.test") + path);
    }

    // A manager whose content host already has the given addresses.
    void prime(HttpDnsManager &dns, const QStringList &addresses)
    {
        // Resolver answer for the content host, then a lookup, then a wait until convertUrl uses
        // the first address. With an empty list the wait is for the bare name. The host is
        // lowercased because QUrl lowercases hosts, so "2001:DB8::1" comes back as "2001:db8::1".
        m_answers[ServicesFixture::contentHost] = {QDnsLookup::NoError, addresses};
        dns.lookup(ServicesFixture::contentHost);
        const QString first = addresses.value(0, QStringLiteral("cdn.test"));
        QTRY_COMPARE(dns.convertUrl(content()).host(), first.toLower());
    }

    void checkNoSecretsLogged(const LogCapture &log)
    {
        // The credentials, the signature they produce and the route's name must all be absent from
        // the captured log.
        for (const QString &text : {ServicesFixture::secret, ServicesFixture::accountId, expectedSignature,
                                    QStringLiteral("sign_d")}) {
            QVERIFY2(!log.contains(text), qPrintable(text));
        }
    }

private slots:
    void initTestCase()
    {
        // The service must be listening before the fixture is written, because the fixture records
        // the service's URL.
        QVERIFY(m_service.start());
        ServicesFixture::write(m_service.url(QStringLiteral("/")).toString());
        HttpDnsManager::setClock([this] { return QDateTime::fromSecsSinceEpoch(m_now, Qt::UTC); });
        DnsResultObj::setLookupHook([this](const QString &host) {
            m_lookups.append(host);
            return m_answers.value(host, {QDnsLookup::NotFoundError, {}});
        });
    }

    void init()
    {
        // Clock, answers, lookups, request log and time-out go back to defaults, so earlier tests
        // cannot leak state into later ones.
        m_now = startSeconds;
        m_answers.clear();
        m_lookups.clear();
        m_service.clearRequests();
        HttpDnsHandler::setTimeoutMs(30000);
    }

    void signature()
    {
        QCOMPARE(HttpDnsHandler::signature("cdn.test", ServicesFixture::secret, "1700003000"), expectedSignature);
    }

    void resolveThroughService()
    {
        LogCapture log;
        m_service.route(signPath(), Response::ok(R"({"ips":["127.0.0.1","127.0.0.2"],"ttl":60})",
                                                 "application/json"));
        HttpDnsManager dns;
        prime(dns, {"127.0.0.9"});

        // The one address left fails: the service is asked, signed.
        dns.reportFailure(content(), "127.0.0.9");
        // Failing the only address empties the list, so the service is asked and its first address
        // is used.
        QTRY_COMPARE(dns.convertUrl(content()), QUrl("https://127.0.0.1/x"));

        QCOMPARE(m_service.requestCount(signPath()), 1);
        const ScriptedHttpServer::Request request = m_service.requests().constFirst();
        QCOMPARE(request.method, QByteArray("GET"));
        const QUrlQuery query(request.url);
        // Exact order and contents of the query: host, then t = now + 3000, then the signature
        // over both.
        QCOMPARE(query.queryItems(),
                 (QList<QPair<QString, QString>>{{"host", "cdn.test"}, {"t", "1700003000"}, {"s", expectedSignature}}));
        // The second address shows up in the log, so the whole list from the answer was taken, not
        // only the first entry.
        QVERIFY(log.contains("http found host ip = 127.0.0.2"));

        // Scheme, port, path and query survive the rewrite.
        QCOMPARE(dns.convertUrl(QUrl("https://cdn.test:8443/a/b?c=d")), QUrl("https://127.0.0.1:8443/a/b?c=d"));
        checkNoSecretsLogged(log);
    }

    void unmanagedAndUnansweredHosts()
    {
        // An unmanaged host passes through unchanged. The content host with no answer yet also
        // goes by name, but this starts a lookup.
        HttpDnsManager dns;
        const QUrl other("https://elsewhere.test/x");
        QCOMPARE(dns.convertUrl(other), other);
        QCOMPARE(dns.convertUrl(content()), content()); // no answer yet: sent by name
        QTRY_COMPARE(m_lookups, QStringList{"cdn.test"});
        // A failure on an unmanaged host must start neither a lookup nor a service query; the 20
        // ms wait gives either one time to happen.
        dns.reportFailure(other, "127.0.0.1");
        QTest::qWait(20);
        QCOMPARE(m_lookups, QStringList{"cdn.test"});
        QCOMPARE(m_service.requests().size(), 0);
    }

    void failuresWalkTheAddressList()
    {
        // An empty answer delayed by 200 ms, so the later reportFailure calls arrive while the
        // query is still running.
        m_service.route(signPath(), [] {
            Response r = Response::ok(R"({"ips":[]})", "application/json");
            r.delayMs = 200;
            return r;
        }());
        HttpDnsManager dns;
        prime(dns, {"127.0.0.7", "127.0.0.8"});
        QCOMPARE(m_lookups.size(), 1);

        // Dropping the first of two addresses moves to the second without asking anyone.
        dns.reportFailure(content(), "127.0.0.7");
        QCOMPARE(dns.convertUrl(content()).host(), QString("127.0.0.8"));

        // Last address: one question; failures while it runs start nothing.
        dns.reportFailure(content(), "127.0.0.8");
        dns.reportFailure(content(), "127.0.0.8");
        QTRY_COMPARE(m_service.requestCount(signPath()), 1);
        dns.reportFailure(content(), "127.0.0.8");

        // The empty answer empties the list: requests go by name again.
        QTRY_COMPARE(dns.convertUrl(content()), content());
        QCOMPARE(m_service.requestCount(signPath()), 1);
        QCOMPARE(m_lookups.size(), 1);

        // Nothing left and the service already asked: back to the resolver,
        // whose success allows a new question later.
        m_answers[ServicesFixture::contentHost] = {QDnsLookup::NoError, {"127.0.0.5"}};
        // Reporting the bare name as failed, with the list empty and the service already asked,
        // sends the manager back to the resolver.
        dns.reportFailure(content(), "cdn.test");
        QTRY_COMPARE(dns.convertUrl(content()).host(), QString("127.0.0.5"));
        QCOMPARE(m_lookups.size(), 2);
        dns.reportFailure(content(), "127.0.0.5");
        // The resolver's success re-arms the service, so exhausting the new list asks it a second
        // time.
        QTRY_COMPARE(m_service.requestCount(signPath()), 2);
    }

    // Addresses are compared as addresses, not as text.
    void failedAddressInAnotherSpelling_data()
    {
        QTest::addColumn<QString>("failed");
        QTest::newRow("as requested") << "2001:db8::1";
        QTest::newRow("in brackets") << "[2001:db8::1]";
        QTest::newRow("zeros written out") << "2001:0db8:0:0:0:0:0:0001";
    }

    void failedAddressInAnotherSpelling()
    {
        QFETCH(QString, failed);
        HttpDnsManager dns;
        // The first address is uppercase; every spelling in the data rows must still match it as
        // the same IPv6 address.
        prime(dns, {"2001:DB8::1", "127.0.0.8"});
        dns.reportFailure(content(), failed);
        QCOMPARE(dns.convertUrl(content()).host(), QString("127.0.0.8"));
    }

    void serviceFailureEmptiesTheList_data()
    {
        // Each row is a service failure. A stalled reply runs into the 300 ms time-out set below.
        // The padded body is over 100 KiB, beyond the 64 KiB limit.
        QTest::addColumn<Response>("response");
        QTest::newRow("server error") << Response::withStatus(500, "oops");
        QTest::newRow("not json") << Response::ok("<html>", "text/html");
        QTest::newRow("no answer") << Response::stalled();
        QTest::newRow("answer past the limit")
            << Response::ok("{\"ips\":[\"127.0.0.1\"],\"pad\":\"" + QByteArray(100 * 1024, 'x') + "\"}",
                            "application/json");
    }

    void serviceFailureEmptiesTheList()
    {
        QFETCH(Response, response);
        LogCapture log;
        HttpDnsHandler::setTimeoutMs(300);
        m_service.route(signPath(), response);
        HttpDnsManager dns;
        prime(dns, {"127.0.0.9"});

        dns.reportFailure(content(), "127.0.0.9");
        QTRY_COMPARE(dns.convertUrl(content()), content());
        QCOMPARE(m_service.requestCount(signPath()), 1);
        // Only rows with a non-200 status or a hang log the reply error. The HTML row has status
        // 200 and is rejected after parsing, with neither line.
        if (response.status != 200 || response.hangAfterBody)
            QVERIFY(log.contains("http dns reply failed error ="));
        // Only the padded row exceeds 64 * 1024 = 65536 bytes.
        if (response.body.size() > 64 * 1024)
            QVERIFY(log.contains("http dns reply is larger than the limit of 65536 bytes"));
        checkNoSecretsLogged(log);
    }

    void answersThatAreNoAddressesGoByName_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("address with port") << "127.0.0.1:80";
        QTest::newRow("host name") << "elsewhere.test";
        QTest::newRow("not a string") << "7";
    }

    void answersThatAreNoAddressesGoByName()
    {
        QFETCH(QString, answer);
        // The "7" row is written as a bare JSON number; the other rows are written as quoted
        // strings.
        const QByteArray ips = answer == "7" ? QByteArray("[7]") : "[\"" + answer.toUtf8() + "\"]";
        m_service.route(signPath(), Response::ok("{\"ips\":" + ips + "}", "application/json"));
        HttpDnsManager dns;
        prime(dns, {"127.0.0.9"});

        dns.reportFailure(content(), "127.0.0.9");
        // Every entry is rejected, so the list stays empty and requests go by name.
        QTRY_COMPARE(dns.convertUrl(content()).host(), QString("cdn.test"));
        QCOMPARE(dns.convertUrl(content()), content());
        QCOMPARE(m_service.requestCount(signPath()), 1);
    }

    void answersGoStaleAfterTwoHours()
    {
        HttpDnsManager dns;
        prime(dns, {"127.0.0.9"});
        QCOMPARE(m_lookups.size(), 1);

        // At exactly 7200 seconds the answer is not yet stale: there is no new lookup even after a
        // 20 ms wait.
        m_now = startSeconds + 7200;
        QCOMPARE(dns.convertUrl(content()).host(), QString("127.0.0.9"));
        QTest::qWait(20);
        QCOMPARE(m_lookups.size(), 1);

        // Stale: this request still uses the old address, a refresh starts.
        m_answers[ServicesFixture::contentHost] = {QDnsLookup::NoError, {"127.0.0.4"}};
        // One second later the answer is stale. The current call still gets the old address, and
        // the refresh replaces it afterwards.
        m_now = startSeconds + 7201;
        QCOMPARE(dns.convertUrl(content()).host(), QString("127.0.0.9"));
        QTRY_COMPARE(dns.convertUrl(content()).host(), QString("127.0.0.4"));
        QCOMPARE(m_lookups.size(), 2);
    }

    void failedLookupKeepsAddresses()
    {
        LogCapture log;
        HttpDnsManager dns;
        prime(dns, {"127.0.0.9"});
        // A lookup after the answer is stale (8000 s) fails with a server error; the cached
        // address must survive.
        m_answers[ServicesFixture::contentHost] = {QDnsLookup::ServerFailureError, {}};
        m_now = startSeconds + 8000;
        dns.convertUrl(content());
        QTRY_VERIFY(log.contains("DNS lookup failed error code"));
        QCOMPARE(dns.convertUrl(content()).host(), QString("127.0.0.9"));
    }
};

QTEST_GUILESS_MAIN(TestHttpDns)
#include "tst_http_dns.moc"
