/*
 * Tests RemoteFile downloads against local servers: a scripted HTTP server, a TLS copy of it, and
 * a server whose body never ends. The tests cover the refusal of non-web URLs, redirects, the size
 * limit, output to memory or to a file, the watchdog timeout, failures reported inside download(),
 * masking of secrets in logged URLs, deleting a file mid-transfer, and repeated downloads.
 * initTestCase starts the servers, trusts the test authority and sets the watchdog to 1500 ms
 * before any download. Several routes are timed against that value. Each test goes through run(),
 * which starts a download and reports what finished(bool) delivered.
 */
#include "endless_body_server.h"
#include "log_capture.h"
#include "remote_file.h"
#include "scripted_http_server.h"
#include "test_certificates.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Response = ScriptedHttpServer::Response;

class TestRemoteFile : public QObject
{
    Q_OBJECT

private:
    // Routes are registered again in each test, so rows do not depend on one another.
    ScriptedHttpServer m_server;
    ScriptedHttpServer m_tlsServer;
    // Counts connections and bytes sent. This shows that a refused URL never connects and that an
    // endless body was read past the limit.
    EndlessBodyServer m_endless;
    QNetworkAccessManager m_nam;
    // Holds the output files and the local "secret" files that refused URLs point at.
    QTemporaryDir m_dir;

    // Downloads and returns the finished(bool) argument; -1 when it never came.
    static int run(RemoteFile &file, QNetworkAccessManager &nam, int waitMs = 5000)
    {
        // The spy is attached before download() because failures emit finished synchronously
        // inside it. In that case spy.isEmpty() is false and no waiting happens. A second emission
        // returns -2.
        QSignalSpy spy(&file, &RemoteFile::finished);
        file.download(&nam, QNetworkRequest::AlwaysNetwork);
        if (spy.isEmpty() && !spy.wait(waitMs))
            return -1;
        if (spy.size() != 1)
            return -2;
        return spy.at(0).at(0).toBool() ? 1 : 0;
    }

private slots:
    // The authority must be trusted before any https row runs. The 1500 ms watchdog lies above the
    // 900 ms gaps of /slow and below the silence of /stall.
    void initTestCase()
    {
        QVERIFY(m_server.start());
        QVERIFY(m_endless.start());
        const TestCertificates certificates = TestCertificates::make();
        QVERIFY(certificates.isValid());
        certificates.trustAuthority();
        QVERIFY(m_tlsServer.startTls(certificates.server, certificates.serverKey));
        QVERIFY(m_dir.isValid());
        RemoteFile::setWatchdogInterval(1500);
    }

    // Only web URLs reach the network; anything else fails before a byte is
    // read or the output file is touched.
    void onlyWebUrlsAreFetched_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("toFile");
        QTest::addColumn<QString>("warning"); // empty: success

        const QString secret = m_dir.filePath("secret.txt");
        // Aims at the endless server's port, so any connection attempt would show up in its
        // counter.
        const QString ftp = QStringLiteral("ftp://127.0.0.1:%1/secret.txt").arg(m_endless.serverPort());
        const QList<QPair<QString, QString>> refused = {
            {"file", QUrl::fromLocalFile(secret).toString()},
            {"ftp", ftp},
            {"qrc", "qrc:/secret.txt"},
            {"relative", "secret.txt"},
        };
        for (const bool toFile : {false, true}) {
            const char *kind = toFile ? "file kind" : "memory kind";
            for (const auto &row : refused) {
                // A relative URL has an empty scheme, so the expected warning quotes "".
                const QString scheme = row.first == "relative" ? QString() : row.first;
                QTest::addRow("%s %s", qPrintable(row.first), kind)
                    << row.second << toFile << "Refusing to download .* scheme \"" + scheme + "\" is not http or https";
            }
            QTest::addRow("empty %s", kind) << QString() << toFile << "Invalid URL";
            QTest::addRow("http %s", kind) << m_server.url("/web").toString() << toFile << QString();
            QTest::addRow("https %s", kind) << m_tlsServer.url("/web").toString() << toFile << QString();
        }
    }

    void onlyWebUrlsAreFetched()
    {
        QFETCH(QString, url);
        QFETCH(bool, toFile);
        QFETCH(QString, warning);
        m_server.route("/web", Response::ok("web bytes"));
        m_tlsServer.route("/web", Response::ok("web bytes"));
        const QString secret = m_dir.filePath("secret.txt");
        {
            QFile file(secret);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("local secret");
        }
        // Pre-filled with "kept" so that refused rows can prove the output was neither truncated
        // nor rewritten.
        const QString outPath = m_dir.filePath("web-out.bin");
        {
            QFile old(outPath);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("kept");
        }

        RemoteFile file = toFile ? RemoteFile(QUrl(url), outPath) : RemoteFile(QUrl(url));
        if (warning.isEmpty()) {
            QCOMPARE(run(file, m_nam), 1);
            QCOMPARE(toFile ? readFileBytes(outPath) : file.data(), QByteArray("web bytes"));
            return;
        }
        // No wait follows: finished must already have been emitted when download() returns.
        QSignalSpy spy(&file, &RemoteFile::finished);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^" + warning));
        file.download(&m_nam, QNetworkRequest::AlwaysNetwork);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), false);
        // No QNetworkReply child on the manager means no request was ever created.
        QVERIFY(m_nam.findChildren<QNetworkReply *>().isEmpty());
        // Gives any late connection time to reach the endless server before its counter is read.
        QTest::qWait(50);
        QCOMPARE(m_endless.connections(), 0);
        QVERIFY(file.data().isEmpty());
        QCOMPARE(readFileBytes(outPath), QByteArray("kept"));
    }

    // Qt follows redirects only to web URLs.
    void redirectToLocalFileIsNotFollowed()
    {
        const QString secret = m_dir.filePath("redirect-secret.txt");
        {
            QFile file(secret);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("local secret");
        }
        m_server.route("/to-file", Response::redirect(QUrl::fromLocalFile(secret).toString()));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to download resource .*/to-file"));
        RemoteFile file(m_server.url("/to-file"));
        QCOMPARE(run(file, m_nam), 0);
        QVERIFY(!file.data().contains("local secret"));
    }

    // A body past the limit fails the download and leaves nothing behind,
    // whether it never ends or its length is announced up front.
    void bodyOverTheLimitFails_data()
    {
        QTest::addColumn<bool>("endless");
        QTest::addColumn<bool>("toFile");
        QTest::newRow("endless body in memory") << true << false;
        QTest::newRow("endless body to a file") << true << true;
        QTest::newRow("announced length in memory") << false << false;
        QTest::newRow("announced length to a file") << false << true;
    }

    // 256 * 1024 = 262144, the number the expected warning quotes.
    void bodyOverTheLimitFails()
    {
        QFETCH(bool, endless);
        QFETCH(bool, toFile);
        constexpr qint64 limit = 256 * 1024;
        // Claims more than the limit and hangs: only the header can end it.
        Response lying;
        // With the server's own length header off, the manual one stands. 5000000000 bytes is far
        // past the limit, so the header alone must end the download while the server hangs.
        lying.sendContentLength = false;
        lying.header("Content-Length", "5000000000");
        lying.chunks = {{0, "a few bytes"}};
        lying.hangAfterBody = true;
        m_server.route("/lying", lying);

        const QUrl url = endless ? m_endless.url("/endless") : m_server.url("/lying");
        const QString outPath = m_dir.filePath("limited.bin");
        // Removes a file left by an earlier row, so the exists check reflects only this one.
        QFile::remove(outPath);
        RemoteFile file = toFile ? RemoteFile(url, outPath) : RemoteFile(url);
        file.setMaxBytes(limit);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to download resource .* larger than the "
                                                              "limit of 262144 bytes$"));
        QCOMPARE(run(file, m_nam), 0);
        QVERIFY(file.data().isEmpty());
        QVERIFY(!QFileInfo::exists(outPath));
        // For the endless body, more than 262144 bytes were sent, so the download was stopped
        // after reading past the limit rather than before.
        if (endless)
            QVERIFY(m_endless.bytesSent() > limit);
    }

    void memoryAndRedirect_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("data");

        QTest::newRow("200") << "/plain" << true << QByteArray("hello world");
        QTest::newRow("redirect followed") << "/moved" << true << QByteArray("hello world");
        // An error body stays where the bytes went.
        QTest::newRow("404 keeps body") << "/missing" << false << QByteArray("no such page");
        // Slow, but never silent for a whole watchdog period.
        QTest::newRow("slow but steady") << "/slow" << true << QByteArray("abcde");
    }

    void memoryAndRedirect()
    {
        QFETCH(QString, path);
        QFETCH(bool, ok);
        QFETCH(QByteArray, data);

        m_server.route("/plain", Response::ok("hello world"));
        m_server.route("/moved", Response::redirect("/plain", 301));
        m_server.route("/missing", Response::withStatus(404, "no such page"));
        Response slow;
        // Five one-byte chunks 900 ms apart take about 4.5 s, within run()'s 5000 ms wait. Each
        // gap is shorter than the 1500 ms watchdog, so the download must succeed.
        slow.chunks = {{900, "a"}, {900, "b"}, {900, "c"}, {900, "d"}, {900, "e"}};
        m_server.route("/slow", slow);

        if (!ok)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to download resource .*"
                                                                  "/missing , error = .* httpStatus = 404$"));
        RemoteFile file(m_server.url(path));
        QCOMPARE(run(file, m_nam), ok ? 1 : 0);
        QCOMPARE(file.data(), data);
        // The output device is closed once finished arrives, whether the download succeeded or
        // failed.
        QVERIFY(!file.output()->isOpen());
    }

    // The old content is longer than the new one, so reading back exactly "new content" shows the
    // file was truncated. data() stays empty because the bytes went to the file.
    void intoFileReplacesContent()
    {
        m_server.route("/file", Response::ok("new content"));
        const QString path = m_dir.filePath("out.bin");
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("a much longer old content that must disappear");
        }
        RemoteFile file(m_server.url("/file"), path);
        QCOMPARE(run(file, m_nam), 1);
        QCOMPARE(readFileBytes(path), QByteArray("new content"));
        QVERIFY(file.data().isEmpty());
    }

    // The server sends "partial" and then stays silent, so the 1500 ms watchdog ends the download.
    // Unlike the size limit, the partial file is kept.
    void stalledServerTimesOutKeepingPartialFile()
    {
        m_server.route("/stall", Response::stalled("partial"));
        const QString path = m_dir.filePath("stalled.bin");
        RemoteFile file(m_server.url("/stall"), path);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Resource download timeout .*/stall$"));
        QCOMPARE(run(file, m_nam), 0);
        QCOMPARE(readFileBytes(path), QByteArray("partial"));
    }

    void failuresReportedBeforeDownloadReturns_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("filePath");
        QTest::addColumn<QString>("warning");

        QTest::newRow("empty URL") << QUrl() << QString() << "Invalid URL";
        // Port 1 is never contacted because opening the output in a missing folder fails first.
        QTest::newRow("output cannot be opened")
            << QUrl("http://127.0.0.1:1/x") << "/nonexistent-folder/zr/out.bin"
            << "Failed to open output for http://127.0.0.1:1/x";
    }

    void failuresReportedBeforeDownloadReturns()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, filePath);
        QFETCH(QString, warning);

        std::unique_ptr<RemoteFile> file(filePath.isEmpty() ? new RemoteFile(url)
                                                            : new RemoteFile(url, filePath));
        QSignalSpy spy(file.get(), &RemoteFile::finished);
        // Escaped so the warning text matches literally.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^" + QRegularExpression::escape(warning)));
        file->download(&m_nam, QNetworkRequest::AlwaysNetwork);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), false);
        QVERIFY(m_nam.findChildren<QNetworkReply *>().isEmpty());
    }

    // The values of sign and encryptionCode must appear as *** in the warning, while id=7 stays
    // readable.
    void loggedUrlHidesSecrets()
    {
        m_server.route("/gone", Response::withStatus(410));
        QUrl url = m_server.url("/gone");
        url.setQuery("id=7&sign=0A1B2C&encryptionCode=abc123");
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("/gone\\?id=7&sign=\\*\\*\\*&encryptionCode=\\*\\*\\* , error"));
        RemoteFile file(url);
        QCOMPARE(run(file, m_nam), 0);
    }

    // Deleting the file mid-transfer must end its reply at once and free it later, and must not
    // emit finished. The wait past the watchdog interval shows no timer fires into the deleted
    // object.
    void destroyedWhileDownloadingAbortsReply()
    {
        m_server.route("/hang", Response::stalled("some"));
        auto *file = new RemoteFile(m_server.url("/hang"));
        QSignalSpy spy(file, &RemoteFile::finished);
        file->download(&m_nam, QNetworkRequest::AlwaysNetwork);
        // Waits until the server has really received the request before the reply is looked up.
        QTRY_COMPARE(m_server.requestCount("/hang"), 1);
        // Let the first bytes arrive so the reply has something to deliver.
        QTest::qWait(100);
        const QList<QNetworkReply *> replies = m_nam.findChildren<QNetworkReply *>();
        QCOMPARE(replies.size(), 1);
        QPointer<QNetworkReply> reply = replies.first();
        delete file;
        // At the moment of deletion the reply is either already gone or finished.
        QVERIFY(!reply || reply->isFinished());
        QTRY_VERIFY(reply.isNull());
        QCOMPARE(spy.size(), 0);
        // Longer than the watchdog: nothing fires into the freed object.
        QTest::qWait(RemoteFile::watchdogInterval() + 100);
    }

    // The route answers "first" and then "second". After the second run data() holds only
    // "second", so an earlier result is not appended to.
    void secondDownloadStartsOver()
    {
        m_server.routeSequence("/again", {Response::ok("first"), Response::ok("second")});
        RemoteFile file(m_server.url("/again"));
        QCOMPARE(run(file, m_nam), 1);
        QCOMPARE(run(file, m_nam), 1);
        QCOMPARE(file.data(), QByteArray("second"));
    }
};

// Builds a QCoreApplication without GUI support to run the test object.
QTEST_GUILESS_MAIN(TestRemoteFile)
#include "tst_remote_file.moc"
