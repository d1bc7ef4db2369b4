/*
 * Tests QopClient and QopHandler against a ScriptedHttpServer serving TLS on loopback, whose
 * address GatewayFixture writes as the gateway setting. initTestCase sets a 10 ms retry unit and a
 * clock that advances one second per call, so every post gets a new time stamp and signature. A
 * client collects records through addData under the type set with setType, and sendQopData posts
 * them as one form-encoded batch. The tests check fields, encoding, retries and request ids, the
 * cases that drop a batch, bounds on pending records, and handlers whose client is deleted.
 */
#include "gateway_fixture.h"
#include "log_capture.h"
#include "qop_client.h"
#include "qop_handler.h"
#include "qop_request.h"
#include "scripted_http_server.h"
#include "temp_program_folder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QtTest>

using Response = ScriptedHttpServer::Response;

namespace {

Response answer(const QByteArray &successValue)
{
    // The success member holds the given text as written: "true" gives a JSON boolean, "\"true\""
    // a string.
    return Response::ok("{\"velmora_hazeprint_clientinfo_put_response\":{\"result\":{\"success\":" + successValue
                            + "}}}",
                        "application/json");
}

QString item(const ScriptedHttpServer::Request &request, const QString &name)
{
    // Decodes the form body into names and values; a missing field gives an empty string.
    return GatewayFixture::formItems(request.body).value(name);
}

} // namespace

// A client against a loopback gateway over TLS, its timers shortened.
class TestQopClient : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    ScriptedHttpServer m_server;
    // Made in initTestCase and deleted in cleanupTestCase after a last check of everything logged.
    LogCapture *m_log = nullptr;
    QString m_host;

    // Sends one record as a batch and waits until the gateway has seen
    // `posts` more requests and the client has had time for one more.
    QList<ScriptedHttpServer::Request> sendAndCollect(int posts, QopClient *client = nullptr)
    {
        // Used when no client is given; destroyed on return, after the wait.
        QopClient local;
        QopClient *used = client ? client : &local;
        // Counted from the current total, so requests made earlier in the same test do not satisfy
        // the wait.
        const int before = m_server.requests().size();
        used->setType("waybillInfo");
        used->addData(QJsonObject{{"waybill", "W1"}});
        used->sendQopData();
        // On a timeout the result is empty, so the caller's size comparison fails.
        if (!QTest::qWaitFor([&] { return m_server.requests().size() >= before + posts; }, 10000))
            return {};
        QTest::qWait(200); // room for a post that must not come
        // The list holds every request since init, not only those this call caused.
        return m_server.requests();
    }

private slots:
    void initTestCase()
    {
        // The defaults are checked before the retry unit is changed below.
        QCOMPARE(QopClient::batchIntervalMs(), 60000);
        QCOMPARE(QopHandler::retryUnitMs(), 1000);
        m_log = new LogCapture;
        QVERIFY(m_server.startTrustedTls());
        m_host = QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort());
        GatewayFixture::write(m_host, QStringLiteral("sandbox.invalid"));
        // Retry delays double from two units: with 10 ms, retries 1, 2 and 3 log times 20, 40 and
        // 80.
        QopHandler::setRetryUnitMs(10);
        // Each time stamp one second after the last, so every post signs anew.
        QopRequest::setClock([] {
            // Static, so the time keeps advancing across calls and tests.
            static QDateTime next(QDate(2026, 1, 1), QTime(8, 0, 0));
            next = next.addSecs(1);
            return next;
        });
    }

    void init()
    {
        m_server.clearRequests();
        // Clears lines from earlier tests so each test's log checks see only its own lines.
        m_log->take();
    }

    void cleanupTestCase()
    {
        // Checked once for the whole run: no test may ever have logged the app secret.
        QVERIFY(!m_log->contains(GatewayFixture::appSecret));
        delete m_log;
    }

    void successIsPostedOnce()
    {
        m_server.route(GatewayFixture::path, answer("true"));
        QopClient client;
        client.setType("waybillInfo");
        client.addData(QJsonObject{{"waybill", "W1"}});
        client.addData(QJsonObject{{"waybill", "W2"}});
        QCOMPARE(client.pendingRecords().size(), 2);
        client.sendQopData();
        // The pending list empties at once, before the post completes.
        QVERIFY(client.pendingRecords().isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return m_server.requests().size() == 1; }, 10000));
        const auto requests = sendAndCollect(1, &client); // a second batch: the id advances

        QCOMPARE(requests.size(), 2);
        const auto &first = requests.at(0);
        QCOMPARE(first.method, QByteArray("POST"));
        QCOMPARE(first.header("content-type"), QByteArray("application/x-www-form-urlencoded;charset=utf-8"));
        QCOMPARE(item(first, "method"), QStringLiteral("velmora.hazeprint.clientinfo.put"));
        QCOMPARE(item(first, "app_key"), GatewayFixture::appKey);
        // Records keep their order under the type's name; keys come out sorted, so "type" precedes
        // "waybillInfo" here but follows "addContentInfo" in timerSendsBatches.
        QCOMPARE(item(first, "json_data"),
                 QStringLiteral("{\"type\":\"waybillInfo\",\"waybillInfo\":[{\"waybill\":\"W1\"},{\"waybill\":\"W2\"}]}"));
        // Request ids start at 0 for each client and advance by one per batch.
        QCOMPARE(item(first, "request_id"), QStringLiteral("0"));
        QCOMPARE(item(requests.at(1), "request_id"), QStringLiteral("1"));
        QVERIFY(!m_log->contains("start retry"));
    }

    // Record values with what a form body or JSON could trip on arrive as
    // they were, and the batch is JSON the gateway can parse.
    void recordValuesArriveIntact()
    {
        m_server.route(GatewayFixture::path, answer("true"));
        const QStringList values = {
            QStringLiteral("https://t.test/a?q=%22x%22"), QStringLiteral("100%25 sure"), QStringLiteral("100% sure"),
            QStringLiteral("a&b=c"), QStringLiteral("=="), QStringLiteral("+86 138 0000"), QStringLiteral("a+b"),
            QStringLiteral("#tag"), QStringLiteral("  two  blanks  "), QStringLiteral("%"), QStringLiteral("%zz"),
            QStringLiteral("北京市朝阳区 \"包裹\""), QStringLiteral("%E5%8C%97 and 北"),
        };
        QopClient client;
        client.setType("waybillInfo");
        for (const QString &value : values)
            client.addData(QJsonObject{{"templateURL", value}});
        client.sendQopData();
        QVERIFY(QTest::qWaitFor([&] { return m_server.requests().size() == 1; }, 10000));

        const auto &request = m_server.requests().at(0);
        // A raw '#' in the body would cut the form short, so it must arrive encoded.
        QVERIFY(!request.body.contains('#'));
        QJsonParseError error;
        const QJsonDocument batch = QJsonDocument::fromJson(item(request, "json_data").toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        const QJsonArray records = batch.object().value("waybillInfo").toArray();
        QCOMPARE(records.size(), values.size());
        for (int i = 0; i < values.size(); ++i)
            QCOMPARE(records.at(i).toObject().value("templateURL").toString(), values.at(i));
        QCOMPARE(item(request, "method"), QStringLiteral("velmora.hazeprint.clientinfo.put"));
        // The time stamp comes from the clock set in initTestCase, in year-month-day
        // hour:minute:second form.
        QVERIFY(QRegularExpression("^2026-01-01 08:00:\\d\\d$").match(item(request, "timestamp")).hasMatch());
    }

    void unsuccessfulAnswersAreNotRetried_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("logged"); // empty: nothing to find
        // A string "true" is not success: the answer counts as a failure.
        QTest::newRow("success as text") << answer("\"true\"").body << "Got a failure response:";
        QTest::newRow("success false") << answer("false").body << "Got a failure response:";
        QTest::newRow("not JSON") << QByteArray("<html>busy</html>") << "Unable to parse the response: <html>busy</html>";
        // JSON without the expected member fails without logging a parse message.
        QTest::newRow("JSON without the member") << QByteArray("{\"error_response\":{}}") << "";
    }

    void unsuccessfulAnswersAreNotRetried()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, logged);
        m_server.route(GatewayFixture::path, Response::ok(body, "application/json"));
        // Kept until it has read the answer, however long that takes.
        QopClient client;
        // sendAndCollect waits 200 ms more, so exactly one request shows that no retry was posted.
        QCOMPARE(sendAndCollect(1, &client).size(), 1);
        // The failure may be logged after the post has arrived, so the test polls for it.
        QTRY_VERIFY_WITH_TIMEOUT(m_log->contains("Gateway upload failed"), 10000);
        const QStringList lines = m_log->take();
        QVERIFY(lines.filter("start retry").isEmpty());
        QCOMPARE(lines.filter("Gateway upload failed").size(), 1);
        if (!logged.isEmpty())
            QCOMPARE(lines.filter(logged).size(), 1);
        else
            QVERIFY(lines.filter("Unable to parse").isEmpty());
    }

    void serverErrorsAreRetriedWithOneRequestId()
    {
        // Two 500 answers and then success make three posts for one batch.
        m_server.routeSequence(GatewayFixture::path,
                               {Response::withStatus(500), Response::withStatus(500), answer("true")});
        const auto requests = sendAndCollect(3);
        QCOMPARE(requests.size(), 3);
        QSet<QString> ids;
        QSet<QString> signatures;
        QSet<QString> stamps;
        for (const auto &request : requests) {
            ids.insert(item(request, "request_id"));
            signatures.insert(item(request, "sign"));
            stamps.insert(item(request, "timestamp"));
        }
        // All retries share one request id, but each post has its own stamp and so its own
        // signature.
        QCOMPARE(ids.size(), 1);
        QCOMPARE(signatures.size(), 3);
        QCOMPARE(stamps.size(), 3);
        const QStringList lines = m_log->take();
        // The first two retries wait 20 and 40 ms with the 10 ms unit.
        QCOMPARE(lines.filter("start retry: 1 time: 20").size(), 1);
        QCOMPARE(lines.filter("start retry: 2 time: 40").size(), 1);
        QVERIFY(lines.filter("Gateway upload failed").isEmpty());
    }

    void retriesStopAfterFourPosts()
    {
        m_server.route(GatewayFixture::path, Response::withStatus(503));
        // The first post and three retries, after which the failure is logged once.
        QCOMPARE(sendAndCollect(4).size(), 4);
        const QStringList lines = m_log->take();
        QCOMPARE(lines.filter("start retry: 3 time: 80").size(), 1);
        QCOMPARE(lines.filter("Gateway upload failed").size(), 1);
    }

    void refusedConnectionIsOneAttempt()
    {
        ScriptedHttpServer closed;
        QVERIFY(closed.start());
        const quint16 port = closed.serverPort();
        closed.close();
        // The port was bound and then closed, so connecting to it is refused.
        GatewayFixture::write(QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("sandbox.invalid"));

        QopClient client;
        client.setType("previewInfo");
        client.addData(QJsonObject{{"n", 1}});
        client.sendQopData();
        QVERIFY(QTest::qWaitFor([&] { return m_log->contains("Gateway upload failed"); }, 10000));
        QTest::qWait(200);
        const QStringList lines = m_log->take();
        QCOMPARE(lines.filter("Gateway upload failed").size(), 1);
        QVERIFY(lines.filter("ConnectionRefused").size() == 1);
        QVERIFY(lines.filter("start retry").isEmpty());
        // Points the gateway back at the test server for later tests.
        GatewayFixture::write(m_host, QStringLiteral("sandbox.invalid"));
    }

    void emptyTickSendsNothing()
    {
        m_server.route(GatewayFixture::path, answer("true"));
        QopClient client;
        client.setType("reportBug");
        // With no records, sendQopData posts nothing and uses no request id.
        client.sendQopData();
        QTest::qWait(100);
        QCOMPARE(m_server.requests().size(), 0);
        // The counter did not move: the first real batch is still id 0.
        const auto requests = sendAndCollect(1, &client);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(item(requests.at(0), "request_id"), QStringLiteral("0"));
    }

    void disabledClientDropsItsBatch()
    {
        m_server.route(GatewayFixture::path, answer("true"));
        QopClient client;
        client.setType("printErrorInfo");
        client.addData(QJsonObject{{"n", 1}}); // added while enabled
        // Records added before disabling are dropped by the next sendQopData rather than kept for
        // when the client is enabled again.
        client.setEnabled(false);
        client.sendQopData();
        QVERIFY(client.pendingRecords().isEmpty());
        client.setEnabled(true);
        client.sendQopData(); // nothing kept for a later tick
        QTest::qWait(200);
        QCOMPARE(m_server.requests().size(), 0);
    }

    void timerSendsBatches()
    {
        m_server.route(GatewayFixture::path, answer("true"));
        // The client takes the interval when constructed, so it gets 50 ms while later clients get
        // 60000 again.
        QopClient::setBatchIntervalMs(50);
        QopClient client;
        QopClient::setBatchIntervalMs(60000);
        client.setType("addContentInfo");
        client.addData(QJsonObject{{"n", 1}});
        QVERIFY(QTest::qWaitFor([&] { return m_server.requests().size() == 1; }, 5000));
        QCOMPARE(item(m_server.requests().at(0), "json_data"),
                 QStringLiteral("{\"addContentInfo\":[{\"n\":1}],\"type\":\"addContentInfo\"}"));
    }

    void missingSettingDropsBatch()
    {
        m_server.route(GatewayFixture::path, answer("true"));
        // The listed key is left out of the written settings, so appSecret is missing.
        GatewayFixture::write(m_host, QStringLiteral("sandbox.invalid"), {QStringLiteral("gateway/appSecret")});
        QopClient client;
        client.setType("waybillInfo");
        // send refuses at once without posting.
        QVERIFY(!client.send(QJsonObject{{"type", "waybillInfo"}}));
        client.addData(QJsonObject{{"n", 1}});
        client.sendQopData();
        QTest::qWait(200);
        QCOMPARE(m_server.requests().size(), 0);
        // One warning names the settings file and the missing key, although two sends were tried.
        const QStringList warnings = m_log->take().filter("zr_services.ini");
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings.first().contains("gateway/appSecret"));
        GatewayFixture::write(m_host, QStringLiteral("sandbox.invalid"));
    }

    // What waits for a batch stays within its bounds whatever the records
    // hold: the newest are kept, and the batch says how many went.
    void pendingRecordsAreBoundedOldestFirst_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("valueBytes");
        // Small records, 25 more than the count bound allows.
        QTest::newRow("past the count") << QopClient::MaxPendingRecords + 25 << 10;
        // Forty records of 256 KiB of text each, about 10 MiB in values, to pass the byte bound.
        QTest::newRow("past the bytes") << 40 << 256 * 1024;
    }

    void pendingRecordsAreBoundedOldestFirst()
    {
        QFETCH(int, records);
        QFETCH(int, valueBytes);
        m_server.route(GatewayFixture::path, answer("true"));
        QopClient client;
        client.setType("previewInfo");
        const QString value(valueBytes, QLatin1Char('x'));
        for (int i = 0; i < records; ++i)
            client.addData(QJsonObject{{"n", i}, {"taskId", value}});
        QVERIFY(client.pendingRecords().size() <= QopClient::MaxPendingRecords);
        QVERIFY(client.pendingBytes() <= QopClient::MaxPendingBytes);
        const int kept = client.pendingRecords().size();
        QVERIFY(kept > 0 && kept < records);
        // The last pending record is the newest, n equal to records - 1, so the oldest were
        // dropped.
        QCOMPARE(QJsonDocument::fromJson(client.pendingRecords().last()).object().value("n").toInt(), records - 1);

        client.sendQopData();
        QVERIFY(client.pendingRecords().isEmpty());
        QCOMPARE(client.pendingBytes(), 0);
        // The number dropped is logged when the batch is sent: records minus kept.
        QVERIFY(m_log->contains(QStringLiteral("%1 oldest dropped").arg(records - kept)));
        QVERIFY(QTest::qWaitFor([&] { return m_server.requests().size() == 1; }, 10000));
        const QJsonArray sent = QJsonDocument::fromJson(item(m_server.requests().at(0), "json_data").toUtf8())
                                    .object()
                                    .value("previewInfo")
                                    .toArray();
        QCOMPARE(sent.size(), kept);
        // The batch starts at the oldest survivor: with 25 dropped, the first sent has n 25.
        QCOMPARE(sent.first().toObject().value("n").toInt(), records - kept);
    }

    // A batch that cannot be built costs that batch, not the client.
    void allocationFailureDropsOnlyThatBatch()
    {
        m_server.route(GatewayFixture::path, answer("true"));
        QopClient client;
        client.setType("previewInfo");
        client.addData(QJsonObject{{"n", 1}});
        // The hook throws when the batch tries to reserve memory; it is reset right after, so
        // later batches build normally.
        QopClient::setBatchReserveHook([](qint64) { throw std::bad_alloc(); });
        client.sendQopData();
        QopClient::setBatchReserveHook({});
        QVERIFY(m_log->contains("dropped, no memory to build it: 1 records"));
        // The failed batch is gone, not kept for another try.
        QVERIFY(client.pendingRecords().isEmpty());

        const auto requests = sendAndCollect(1, &client);
        QCOMPARE(requests.size(), 1);
        // The next batch from the same client posts normally.
        QCOMPARE(item(requests.at(0), "json_data"),
                 QStringLiteral("{\"type\":\"waybillInfo\",\"waybillInfo\":[{\"waybill\":\"W1\"}]}"));
    }

    // The handler waits for its retry when the client, and with it the
    // network manager the handler borrowed, goes away.
    void destroyedClientEndsWaitingHandler()
    {
        m_server.route(GatewayFixture::path, Response::withStatus(500));
        // With a 150 ms unit the first two retries wait 300 and 600 ms, long enough to delete the
        // client in between.
        QopHandler::setRetryUnitMs(150);
        // Made on the heap so it can be deleted while its handler still waits.
        auto *client = new QopClient;
        client->setType("waybillInfo");
        client->addData(QJsonObject{{"n", 1}});
        client->sendQopData();
        QVERIFY(QTest::qWaitFor([&] { return m_log->contains("start retry: 1"); }, 5000));
        delete client;
        QTest::qWait(700); // past the first and second retry delays
        QopHandler::setRetryUnitMs(10);
        // Only the first post ever arrived: no retry followed once the client was gone.
        QCOMPARE(m_server.requests().size(), 1);
        QVERIFY(m_log->contains("dropped: its client was closed"));
    }

    // The same while the post itself is still under way.
    void destroyedClientEndsPostingHandler()
    {
        Response slow = answer("true");
        // The answer is held back 300 ms, so the client is deleted while its post is still under
        // way.
        slow.delayMs = 300;
        m_server.route(GatewayFixture::path, slow);
        auto *client = new QopClient;
        client->setType("waybillInfo");
        client->addData(QJsonObject{{"n", 1}});
        client->sendQopData();
        QVERIFY(QTest::qWaitFor([&] { return m_server.requests().size() == 1; }, 5000));
        delete client;
        QTest::qWait(500);
        QVERIFY(m_log->contains("dropped: its client was closed"));
    }
};

QTEST_GUILESS_MAIN(TestQopClient)
#include "tst_qop_client.moc"
