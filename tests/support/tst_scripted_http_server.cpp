/*
 * Exercises ScriptedHttpServer through a real QNetworkAccessManager. The slots cover routing and
 * request recording, status sequences, redirects, chunked, dropped and stalled responses, and TLS
 * with certificates from TestCertificates. Each slot starts its own server. Replies are awaited
 * with waitFinished and released with deleteLater.
 */
#include "scripted_http_server.h"
#include "test_certificates.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

class TestScriptedHttpServer : public QObject
{
    Q_OBJECT

private:
    QNetworkAccessManager m_nam;

    QNetworkReply *get(const QUrl &url)
    {
        QNetworkRequest request(url);
        // The manual policy keeps the 302 as the reply instead of following it to /target.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        return m_nam.get(request);
    }

    static bool waitFinished(QNetworkReply *reply, int ms = 5000)
    {
        // A reply that has already finished never emits finished again, so the spy would wait out
        // the whole timeout.
        if (reply->isFinished())
            return true;
        QSignalSpy spy(reply, &QNetworkReply::finished);
        return spy.wait(ms);
    }

private slots:
    void answersRoutesAndRecordsRequests()
    {
        ScriptedHttpServer server;
        QVERIFY(server.start());
        server.route("/a", ScriptedHttpServer::Response::ok("hello", "text/plain").header("X-Test", "1"));

        QNetworkRequest request(server.url("/a?x=1"));
        request.setRawHeader("X-Client", "yes");
        QNetworkReply *reply = m_nam.post(request, QByteArray("payload"));
        QVERIFY(waitFinished(reply));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(reply->readAll(), QByteArray("hello"));
        QCOMPARE(reply->rawHeader("X-Test"), QByteArray("1"));
        reply->deleteLater();

        const auto requests = server.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QByteArray("POST"));
        QCOMPARE(requests[0].path, QStringLiteral("/a"));
        // The recorded path holds only "/a"; the query stays on the recorded url.
        QCOMPARE(requests[0].url.query(), QStringLiteral("x=1"));
        // The lower-case lookup finds the header sent as X-Client, so header names are matched
        // without regard to case.
        QCOMPARE(requests[0].header("x-client"), QByteArray("yes"));
        QCOMPARE(requests[0].body, QByteArray("payload"));
    }

    void unknownPathIs404AndSequencesAdvance()
    {
        ScriptedHttpServer server;
        QVERIFY(server.start());
        server.routeSequence("/s", {ScriptedHttpServer::Response::withStatus(503),
                                    ScriptedHttpServer::Response::ok("done")});
        QList<int> statuses;
        // /missing has no route and gets 404. The /s sequence gives 503 and then 200, and its last
        // response repeats for the third request, giving {404, 503, 200, 200}.
        for (const char *path : {"/missing", "/s", "/s", "/s"}) {
            QNetworkReply *reply = get(server.url(path));
            QVERIFY(waitFinished(reply));
            statuses << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            reply->deleteLater();
        }
        QCOMPARE(statuses, (QList<int>{404, 503, 200, 200}));
        // Counts only the three /s requests, not the /missing one.
        QCOMPARE(server.requestCount("/s"), 3);
    }

    void redirectsChunksAndDrops()
    {
        ScriptedHttpServer server;
        QVERIFY(server.start());
        server.route("/r", ScriptedHttpServer::Response::redirect("/target"));
        ScriptedHttpServer::Response chunked;
        // Each chunk pairs a delay in milliseconds with bytes: "ab" at once and "cd" 50 ms later,
        // which the client joins into "abcd".
        chunked.chunks = {{0, "ab"}, {50, "cd"}};
        server.route("/chunks", chunked);
        server.route("/drop", ScriptedHttpServer::Response::dropped());

        QNetworkReply *reply = get(server.url("/r"));
        QVERIFY(waitFinished(reply));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
        QCOMPARE(reply->rawHeader("Location"), QByteArray("/target"));
        reply->deleteLater();

        reply = get(server.url("/chunks"));
        QVERIFY(waitFinished(reply));
        QCOMPARE(reply->readAll(), QByteArray("abcd"));
        reply->deleteLater();

        reply = get(server.url("/drop"));
        QVERIFY(waitFinished(reply));
        // A dropped connection ends the reply with an error instead of an HTTP status.
        QVERIFY(reply->error() != QNetworkReply::NoError);
        reply->deleteLater();
    }

    void stalledResponseNeverFinishes()
    {
        ScriptedHttpServer server;
        QVERIFY(server.start());
        server.route("/stall", ScriptedHttpServer::Response::stalled("x"));
        QNetworkReply *reply = get(server.url("/stall"));
        // The headers arrive, which emits metaDataChanged, but the body never completes, so the
        // 300 ms wait below must time out; abort then ends the reply.
        QSignalSpy headers(reply, &QNetworkReply::metaDataChanged);
        QVERIFY(headers.wait(5000));
        QVERIFY(!waitFinished(reply, 300));
        reply->abort();
        reply->deleteLater();
    }

    void tlsWithTrustedAndUntrustedCa()
    {
        const TestCertificates certs = TestCertificates::make();
        QVERIFY(certs.isValid());
        ScriptedHttpServer server;
        QVERIFY(server.startTls(certs.server, certs.serverKey));
        server.route("/secure", ScriptedHttpServer::Response::ok("tls"));

        QNetworkRequest request(server.url("/secure"));
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // The CA list holds only the test CA, so success shows the handshake verified through it.
        ssl.setCaCertificates({certs.ca});
        request.setSslConfiguration(ssl);
        QNetworkReply *reply = m_nam.get(request);
        QVERIFY(waitFinished(reply));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("tls"));
        reply->deleteLater();

        // Without our CA the handshake fails (a fresh manager, so no TLS
        // session is resumed).
        const TestCertificates other = TestCertificates::make();
        // A second make creates a CA with a different key, which cannot verify this server's
        // certificate.
        ssl.setCaCertificates({other.ca});
        request.setSslConfiguration(ssl);
        QNetworkAccessManager fresh;
        reply = fresh.get(request);
        QVERIFY(waitFinished(reply));
        QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
        reply->deleteLater();
    }
};

QTEST_GUILESS_MAIN(TestScriptedHttpServer)
#include "tst_scripted_http_server.moc"
