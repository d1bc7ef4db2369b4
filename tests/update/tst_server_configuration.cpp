/*
 * Tests ServerConfiguration against a local TLS server that GatewayFixture sets up as the gateway.
 * The tests check what a configuration call sends, how each kind of answer reaches the General
 * settings, TemplateListManager, NoticeService and SecretKeyManager, and how the timer is armed
 * after success and after failures. Before each test, init clears the recorded requests, the
 * General settings group and the captured log, so answers from one test cannot leak into the next.
 * Static helpers for the LAN address list and the request id counter are tested directly. At the
 * end, no logged line may contain the application secret.
 */
#include "configuration.h"
#include "gateway_fixture.h"
#include "global.h"
#include "log_capture.h"
#include "notice_service.h"
#include "program_version.h"
#include "scripted_http_server.h"
#include "secret_key_manager.h"
#include "server_configuration.h"
#include "services_config.h"
#include "settings_store.h"
#include "temp_program_folder.h"
#include "template_list_manager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QtTest>

#include <climits>

using Response = ScriptedHttpServer::Response;

namespace {

// The General setting keys checked after every answer; each row lists the ones that must be
// written.
const QStringList kSwitchKeys = {"enableHttpdns", "enableReportPrint", "validateWaybillTplIds",
                                 "customThreshold", "isDesensitization",  "waterMark"};

// Wraps data in the envelope of a successful getconfig answer.
QByteArray answerWithData(const QByteArray &data)
{
    return "{\"velmora_waybillprint_clientupdate_getconfig_response\":{\"result\":{\"data\":" + data + "}}}";
}

// Reads one fully decoded query parameter of a recorded request.
QString queryItem(const ScriptedHttpServer::Request &request, const QString &name)
{
    return QUrlQuery(request.url).queryItemValue(name, QUrl::FullyDecoded);
}

// The shared settings store that answers are written to.
SettingsStore *settings()
{
    return Configuration::instance()->settings();
}

} // namespace

// The configuration against a loopback gateway over TLS.
class TestServerConfiguration : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    ScriptedHttpServer m_server;
    QNetworkAccessManager m_network;
    // Created in initTestCase and deleted in cleanupTestCase; it captures all log lines.
    LogCapture *m_log = nullptr;

    // Starts a configuration and waits until it has handled `answers`
    // answers; its timer is left as the last answer armed it.
    bool startAndWait(ServerConfiguration &configuration, int answers = 1)
    {
        // Counting from the requests already recorded keeps earlier requests from satisfying the
        // wait.
        const int before = m_server.requests().size();
        configuration.start();
        // The timer is armed only after an answer is handled, so waiting for it as well means the
        // answer has been processed; after 10 seconds this returns false.
        return QTest::qWaitFor([&] {
            return m_server.requests().size() >= before + answers && configuration.timer()->isActive();
        }, 10000);
    }

private slots:
    void initTestCase()
    {
        m_log = new LogCapture;
        QVERIFY(m_server.startTrustedTls());
        // Points the gateway at the loopback port of the scripted server.
        GatewayFixture::write(QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()),
                              QStringLiteral("sandbox.invalid"));
    }

    void init()
    {
        m_server.clearRequests();
        // Every answer writes to General, so it is emptied before each test.
        settings()->remove("General");
        m_log->take();
    }

    void cleanupTestCase()
    {
        QVERIFY(!m_log->contains(GatewayFixture::appSecret));
        delete m_log;
    }

    void callSaysWhoWeAre()
    {
        // This stored message id must come back as msgid in json_data.
        settings()->setValue("Update/msg_id", "m-17");
        m_server.route(GatewayFixture::path, Response::ok(answerWithData("{}"), "application/json"));
        ServerConfiguration configuration(&m_network);
        // Construction alone logs the machine id and the LAN addresses.
        QVERIFY(m_log->contains("Machine ID: " + Global::machineId()));
        QVERIFY(m_log->contains("address : " + configuration.lanAddresses()));
        QCOMPARE(configuration.lanAddresses(), ServerConfiguration::lanAddressList(QNetworkInterface::allAddresses()));
        QVERIFY(startAndWait(configuration));

        const auto requests = m_server.requests();
        QCOMPARE(requests.size(), 1);
        const auto &request = requests.at(0);
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, GatewayFixture::path);
        QCOMPARE(queryItem(request, "method"), QStringLiteral("velmora.waybillprint.clientupdate.getconfig"));
        QCOMPARE(queryItem(request, "app_key"), GatewayFixture::appKey);
        // The first call of a configuration carries request id 0.
        QCOMPARE(queryItem(request, "request_id"), QStringLiteral("0"));
        const QJsonObject data = QJsonDocument::fromJson(queryItem(request, "json_data").toUtf8()).object();
        QCOMPARE(data, (QJsonObject{{"mac", Global::machineId()},
                                    {"lan_ip", configuration.lanAddresses()},
                                    {"version", "0.4.9.9"},
                                    {"msgid", "m-17"}}));
        QCOMPARE(programVersion(), QStringLiteral("0.4.9.9"));
        // Removes the message id so later tests send none.
        settings()->remove("Update");
    }

    void answersReachSettingsAndOwners_data()
    {
        QTest::addColumn<QByteArray>("body");
        // Each row gives the General settings that must hold the given texts, the ids each owner
        // must know, how many key updates are sent and a log line to expect.
        QTest::addColumn<QVariantMap>("written"); // General keys; the others stay unwritten
        QTest::addColumn<QStringList>("waybillIds");
        QTest::addColumn<QStringList>("maskedIds");
        QTest::addColumn<QStringList>("noticeIds");
        QTest::addColumn<int>("keyDeliveries");
        QTest::addColumn<QString>("logged");

        // A JSON true is not accepted: only the text "true" turns a switch on, so this writes
        // "false".
        QTest::newRow("switch as JSON true is off")
            << answerWithData("{\"enableHttpdns\":true}") << QVariantMap{{"enableHttpdns", "false"}}
            << QStringList() << QStringList() << QStringList() << 0 << QString();
        // pointReportPrint is stored as enableReportPrint, and "TRUE" in capitals reads as false.
        QTest::newRow("switches as text")
            << answerWithData("{\"enableHttpdns\":\"true\",\"pointReportPrint\":\"true\","
                              "\"validateWaybillTplIds\":\"TRUE\"}")
            << QVariantMap{{"enableHttpdns", "true"}, {"enableReportPrint", "true"}, {"validateWaybillTplIds", "false"}}
            << QStringList() << QStringList() << QStringList() << 0 << QString();
        // An empty desensitizationInfo object still writes isDesensitization as "true".
        QTest::newRow("empty desensitization info")
            << answerWithData("{\"desensitizationInfo\":{}}") << QVariantMap{{"isDesensitization", "true"}}
            << QStringList() << QStringList() << QStringList() << 0 << QString();
        // Here the text "true" is stored as "false", and a numeric id is taken as text alongside a
        // string id.
        QTest::newRow("desensitization flag as text, watermark, ids")
            << answerWithData("{\"desensitizationInfo\":{\"isDesensitization\":\"true\",\"waterMark\":\"Masked\","
                              "\"needDesensitizationTPIds\":[123,\"T-9\"]}}")
            << QVariantMap{{"isDesensitization", "false"}, {"waterMark", "Masked"}} << QStringList()
            << QStringList{"123", "T-9"} << QStringList() << 0 << QString();
        // Ids that are not an array are ignored.
        QTest::newRow("desensitization off, ids not an array")
            << answerWithData("{\"desensitizationInfo\":{\"isDesensitization\":false,"
                              "\"needDesensitizationTPIds\":\"T-10\"}}")
            << QVariantMap{{"isDesensitization", "false"}} << QStringList() << QStringList() << QStringList() << 0
            << QString();
        // Template ids, encryption versions and notices each reach their owner, with exactly one
        // key update, and no General key is written.
        QTest::newRow("lists reach their owners")
            << answerWithData("{\"waybillTplIds\":[\"W-1\",\"W-2\"],\"encryptVersions\":{\"v-test\":\"AAAA\"},"
                              "\"noticeList\":[{\"id\":\"N-1\",\"startDate\":\"20220301\",\"endDate\":\"20220302\","
                              "\"title\":\"T\",\"content\":\"C\"}]}")
            << QVariantMap() << QStringList{"W-1", "W-2"} << QStringList() << QStringList{"N-1"} << 1 << QString();
        // The answer key is spelled "customeThreshold"; text is stored as given.
        QTest::newRow("threshold as text") << answerWithData("{\"customeThreshold\":\"30\"}")
                                           << QVariantMap{{"customThreshold", "30"}} << QStringList() << QStringList()
                                           << QStringList() << 0 << QString();
        // A numeric threshold is stored as an empty text.
        QTest::newRow("threshold as number") << answerWithData("{\"customeThreshold\":30}")
                                             << QVariantMap{{"customThreshold", ""}} << QStringList() << QStringList()
                                             << QStringList() << 0 << QString();
        QTest::newRow("data without keys") << answerWithData("{}") << QVariantMap() << QStringList() << QStringList()
                                           << QStringList() << 0 << QString();
        // A gateway error writes nothing but still counts as a finished call.
        QTest::newRow("gateway error") << QByteArray("{\"error_response\":{\"code\":7}}") << QVariantMap()
                                       << QStringList() << QStringList() << QStringList() << 0 << QString();
        // A body that is not JSON is logged with the body itself; the double space is part of the
        // expected text.
        QTest::newRow("not JSON") << QByteArray("<html>busy</html>") << QVariantMap() << QStringList()
                                  << QStringList() << QStringList() << 0
                                  << "parse JSON data failed,  data=<html>busy</html> error=";
    }

    void answersReachSettingsAndOwners()
    {
        QFETCH(QByteArray, body);
        QFETCH(QVariantMap, written);
        QFETCH(QStringList, waybillIds);
        QFETCH(QStringList, maskedIds);
        QFETCH(QStringList, noticeIds);
        QFETCH(int, keyDeliveries);
        QFETCH(QString, logged);

        m_server.route(GatewayFixture::path, Response::ok(body, "application/json"));
        QSignalSpy keys(SecretKeyManager::instance(), &SecretKeyManager::keyUpdated);
        ServerConfiguration configuration(&m_network);
        QVERIFY(startAndWait(configuration));

        for (const QString &key : kSwitchKeys) {
            const QString path = "General/" + key;
            // A key missing from the row must also be missing from the settings, not just hold
            // another value.
            QVERIFY2(settings()->contains(path) == written.contains(key), qPrintable(key));
            if (written.contains(key))
                QCOMPARE(settings()->value(path).toString(), written.value(key).toString());
        }
        for (const QString &id : waybillIds)
            QVERIFY2(TemplateListManager::instance()->isWaybillTemplateId(id), qPrintable(id));
        for (const QString &id : maskedIds)
            QVERIFY2(TemplateListManager::instance()->needsDesensitization(id), qPrintable(id));
        for (const QString &id : noticeIds)
            QVERIFY2(NoticeService::instance()->notices().contains(id), qPrintable(id));
        QCOMPARE(keys.size(), keyDeliveries);
        if (!logged.isEmpty())
            QVERIFY(m_log->contains(logged));

        // Any finished call, whatever its body, repeats in half an hour.
        QCOMPARE(configuration.timer()->interval(), 1800000);
        QVERIFY(!configuration.timer()->isSingleShot());
        QVERIFY(m_log->contains("network is ok, start internal check"));
        // A finished call is not repeated at once, whatever its body.
        QCOMPARE(m_server.requests().size(), 1);
    }

    void failedCallsRetryUntilOneGetsThrough()
    {
        // Two failing answers, then a good one.
        m_server.routeSequence(GatewayFixture::path,
                               {Response::withStatus(500, "busy"), Response::withStatus(404),
                                Response::ok(answerWithData("{\"customeThreshold\":\"12\"}"), "application/json")});
        ServerConfiguration configuration(&m_network);
        QTimer *timer = configuration.timer();
        QVERIFY(startAndWait(configuration));
        for (int failed = 1; failed <= 2; ++failed) {
            QVERIFY(timer->isActive());
            QVERIFY(timer->isSingleShot());
            // The first retry waits 3 seconds and the second 6, doubling from 3000.
            QCOMPARE(timer->interval(), 3000 * failed);
            QCOMPARE(m_log->lines().filter("network is bad, try again").size(), failed);
            // Stand in for the timer rather than wait for it.
            timer->stop();
            // Calling update directly sends the next call without waiting for the retry.
            configuration.update();
            QVERIFY(QTest::qWaitFor([&] { return timer->isActive(); }, 10000));
        }
        // After the success the timer switches to the repeating half-hour interval.
        QVERIFY(!timer->isSingleShot());
        QCOMPARE(timer->interval(), 1800000);
        QCOMPARE(settings()->value("General/customThreshold").toString(), QStringLiteral("12"));

        const auto requests = m_server.requests();
        QCOMPARE(requests.size(), 3);
        QStringList ids;
        for (const auto &request : requests)
            ids << queryItem(request, "request_id");
        // The request id grows by one with every call, failed ones included.
        QCOMPARE(ids, (QStringList{"0", "1", "2"}));

        // The failing call is logged with its URL, but never its signature.
        QVERIFY(m_log->contains("Failed to download resource"));
        for (const auto &request : requests) {
            const QString signature = queryItem(request, "sign");
            QVERIFY(!signature.isEmpty());
            QVERIFY2(!m_log->contains(signature), qPrintable(signature));
        }
    }

    // The delay doubles from 3 seconds on each retry until it is capped at 10 minutes: 384000
    // doubled would be 768000, so 600000 is used.
    void retriesBackOffToTenMinutesAndStartOverAfterSuccess()
    {
        ServerConfiguration configuration(&m_network);
        QTimer *timer = configuration.timer();
        QList<int> intervals;
        for (int i = 0; i < 10; ++i) {
            configuration.tryAgain();
            intervals << timer->interval();
        }
        // Stopped so no armed retry fires during the test.
        timer->stop();
        QCOMPARE(intervals, (QList<int>{3000, 6000, 12000, 24000, 48000, 96000, 192000, 384000, 600000, 600000}));

        // startCheck resets the back-off, so the next retry waits 3 seconds again.
        configuration.startCheck();
        configuration.tryAgain();
        QCOMPARE(timer->interval(), 3000);
        timer->stop();
    }

    void withoutGatewayNothingIsSentOrRetried()
    {
        const QString file = ServicesConfig::filePath();
        const QString saved = file + ".saved";
        QFile::remove(saved);
        // The services file is saved so it can be restored after being rewritten without gateway
        // hosts.
        QVERIFY(QFile::copy(file, saved));
        GatewayFixture::write(QString(), QString(), {"hosts/gateway", "hosts/gatewaySandbox"});

        ServerConfiguration configuration(&m_network);
        configuration.start();
        configuration.update();
        // A short wait gives any request that was sent time to arrive.
        QTest::qWait(200);
        const QStringList warnings = m_log->lines().filter("hosts/gateway");

        // The file is restored before the checks, since a failing check returns from the test at
        // once.
        QVERIFY(QFile::remove(file));
        QVERIFY(QFile::rename(saved, file));
        QVERIFY(!configuration.timer()->isActive());
        QCOMPARE(m_server.requests().size(), 0);
        QVERIFY(m_log->lines().filter("network is bad").isEmpty());
        QVERIFY(m_log->lines().filter("Failed to download").isEmpty());
        // Starting and updating may warn about the missing host at most once.
        QVERIFY(warnings.size() <= 1);
    }

    void lanAddressRule_data()
    {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << QStringList() << QString();
        // Loopback and every IPv6 address are left out.
        QTest::newRow("loopback and IPv6 only") << QStringList{"127.0.0.1", "::1", "fe80::1", "2001:db8::5"}
                                                << QString();
        QTest::newRow("sorted as text, each once")
            << QStringList{"192.168.1.9", "10.0.0.2", "127.0.0.1", "192.168.1.10", "10.0.0.2", "::ffff:10.1.1.1"}
            << QStringLiteral("10.0.0.2,192.168.1.10,192.168.1.9");
    }

    void lanAddressRule()
    {
        QFETCH(QStringList, addresses);
        QFETCH(QString, expected);
        QList<QHostAddress> list;
        for (const QString &text : addresses)
            list.append(QHostAddress(text));
        QCOMPARE(ServerConfiguration::lanAddressList(list), expected);
    }

    // takeRequestId returns the counter and advances it; after returning INT_MAX it sets the
    // counter to 0 instead of overflowing.
    void requestIdStartsAgainAfterLargestInt()
    {
        int counter = INT_MAX - 1;
        QCOMPARE(ServerConfiguration::takeRequestId(counter), INT_MAX - 1);
        QCOMPARE(ServerConfiguration::takeRequestId(counter), INT_MAX);
        QCOMPARE(counter, 0);
        QCOMPARE(ServerConfiguration::takeRequestId(counter), 0);
        QCOMPARE(counter, 1);
    }
};

QTEST_GUILESS_MAIN(TestServerConfiguration)
#include "tst_server_configuration.moc"
