#include "descriptor_limit.h"
#include "http_file_server.h"
#include "listener_recovery.h"
#include "log_capture.h"
#include "test_certificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

class TestHttpFileServer : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_root;
    HttpFileServer *m_server = nullptr;
    QByteArray m_pdf;

    static QByteArray readResource(const char *path)
    {
        QFile file(QString::fromLatin1(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Sends raw bytes and returns everything received until the server
    // closes the connection. The server lives on this thread, so wait by
    // turning the event loop, never by blocking.
    static QByteArray exchange(QTcpSocket &socket, const QByteArray &request)
    {
        QByteArray answer;
        QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
        QSignalSpy closed(&socket, &QAbstractSocket::disconnected);
        socket.write(request);
        if (!closed.wait(5000))
            return "<still open>";
        return answer + socket.readAll();
    }

    static QByteArray exchange(QTcpSocket &socket, quint16 port, const QByteArray &request)
    {
        QSignalSpy connected(&socket, &QAbstractSocket::connected);
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!connected.wait(3000))
            return "<no connection>";
        return exchange(socket, request);
    }

    QByteArray get(const QByteArray &request)
    {
        QTcpSocket socket;
        return exchange(socket, m_server->serverPort(), request);
    }

    static QByteArray fileAnswer(const QByteArray &status, const QByteArray &type, const QByteArray &body)
    {
        return "HTTP/1.0 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: "
               + QByteArray::number(body.size()) + "\r\nAccess-Control-Allow-Origin: *\r\n\r\n" + body;
    }

    static QByteArray probeAnswer(const QByteArray &body)
    {
        return "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
               "Content-Length: "
               + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }

    void writeFile(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_root = m_dir.filePath(QStringLiteral("output"));
        // Three whole chunks and a bit, so the copy loop runs more than once.
        for (int i = 0; i < 3 * 1024 + 17; ++i)
            m_pdf.append(char(i % 251));
        writeFile(m_root + "/a.pdf", m_pdf);
        writeFile(m_root + "/notes.txt", "plain notes");
        writeFile(m_root + "/sub/b.pdf", "in a sub-folder");
        writeFile(m_dir.filePath("secret.pdf"), "outside the root");
        writeFile(m_dir.filePath("output2/a.pdf"), "in a sibling folder");
        QVERIFY(QFile::link(m_dir.filePath("secret.pdf"), m_root + "/link.pdf"));

        m_server = new HttpFileServer(m_root, false, this);
        QVERIFY(m_server->start(QHostAddress::LocalHost, 0, 0));
    }

    void resources()
    {
        QCOMPARE(readResource(":/server/http_server/404.html").size(), 303);
        const QByteArray policy = readResource(":/server/http_server/crossdomain.xml");
        QCOMPARE(policy.size(), 120);
        QVERIFY(policy.startsWith("<?xml version=\"1.0\"?>\r\n<cross-domain-policy>\r\n"));
    }

    void requests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");

        const QByteArray notFoundPage = readResource(":/server/http_server/404.html");
        const QByteArray notFoundPdf = fileAnswer("404 ERROR", "application/pdf", notFoundPage);
        const QByteArray plainProbe = probeAnswer("'{\"status\":\"online\"}'");

        QTest::newRow("probe") << QByteArray("GET /check.json HTTP/1.1\r\n\r\n") << plainProbe;
        QTest::newRow("jsonp probe")
            << QByteArray("GET /check.json?callback=jQuery1_2&_=99 HTTP/1.1\r\n\r\n")
            << probeAnswer("jQuery1_2('{\"status\":\"online\"}')");
        QTest::newRow("script as callback")
            << QByteArray("GET /check.json?callback=alert(1)// HTTP/1.1\r\n\r\n") << plainProbe;
        QTest::newRow("lower-case get") << QByteArray("get /a.pdf HTTP/1.1\r\n\r\n")
                                        << fileAnswer("200 OK", "application/pdf", m_pdf);
        QTest::newRow("query cut") << QByteArray("GET /a.pdf?t=1 HTTP/1.1\r\n\r\n")
                                   << fileAnswer("200 OK", "application/pdf", m_pdf);
        QTest::newRow("missing jpg") << QByteArray("GET /missing.jpg HTTP/1.1\r\n\r\n")
                                     << fileAnswer("404 ERROR", "image/jpeg", notFoundPage);
        QTest::newRow("dot-dot") << QByteArray("GET /../secret.pdf HTTP/1.1\r\n\r\n") << notFoundPdf;
        QTest::newRow("backslash dot-dot")
            << QByteArray("GET /..\\..\\x.pdf HTTP/1.1\r\n\r\n") << notFoundPdf;
        QTest::newRow("backslash to a file outside")
            << QByteArray("GET /..\\secret.pdf HTTP/1.1\r\n\r\n") << notFoundPdf;
        QTest::newRow("backslash as separator")
            << QByteArray("GET /sub\\b.pdf HTTP/1.1\r\n\r\n")
            << fileAnswer("200 OK", "application/pdf", "in a sub-folder");
        QTest::newRow("sibling folder") << QByteArray("GET /../output2/a.pdf HTTP/1.1\r\n\r\n")
                                        << notFoundPdf;
        QTest::newRow("link out of the root") << QByteArray("GET /link.pdf HTTP/1.1\r\n\r\n")
                                              << notFoundPdf;
        QTest::newRow("no known type") << QByteArray("GET /notes.txt HTTP/1.1\r\n\r\n")
                                       << fileAnswer("200 OK", "", "plain notes");
        QTest::newRow("root folder itself") << QByteArray("GET / HTTP/1.1\r\n\r\n")
                                            << fileAnswer("404 ERROR", "", notFoundPage);
        QTest::newRow("post") << QByteArray("POST /check.json HTTP/1.1\r\n\r\n") << QByteArray();
        QTest::newRow("put") << QByteArray("PUT /a.pdf HTTP/1.1\r\n\r\n") << QByteArray();
        QTest::newRow("policy request")
            << QByteArray("<policy-file-request/>", 23) << readResource(":/server/http_server/crossdomain.xml");
        QTest::newRow("unfinished line") << QByteArray("GET /a.pdf") << QByteArray();
    }

    void requests()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        QCOMPARE(get(request), answer);
    }

    void missingFileIsLogged()
    {
        LogCapture log;
        get("GET /gone.pdf HTTP/1.1\r\n");
        QVERIFY(log.contains(m_root + "/gone.pdf not exist."));
    }

    void nextFreePort()
    {
        QTcpServer first, second;
        QVERIFY(first.listen(QHostAddress::LocalHost, 0));
        const quint16 port = first.serverPort();
        if (!second.listen(QHostAddress::LocalHost, port + 1))
            QSKIP("the port after a free one is taken by another program");

        LogCapture log;
        HttpFileServer server(m_root, false);
        if (!server.start(QHostAddress::LocalHost, port, 10))
            QFAIL("no port found");
        QCOMPARE(server.serverPort(), quint16(port + 2));
        QVERIFY(log.contains(QStringLiteral("HTTP file server listen at \"127.0.0.1\" %1").arg(port + 2)));

        HttpFileServer none(m_root, false);
        QVERIFY(!none.start(QHostAddress::LocalHost, port, 1));
        QVERIFY(!none.isListening());
    }

    // Anyone who reaches the port may open connections and send nothing:
    // beyond the cap they are closed at once, idle ones after the request
    // time-out, and then requests get through again.
    void idleConnectionsAreDroppedAndExcessRefused()
    {
        HttpFileServer server(m_root, false);
        server.setLimits(4, 3000, 30000);
        QVERIFY(server.start(QHostAddress::LocalHost, 0, 0));
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 4; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
        }
        QTRY_COMPARE(server.connectionCount(), 4);

        QTcpSocket excess;
        QSignalSpy refused(&excess, &QAbstractSocket::disconnected);
        excess.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(refused.wait(2000));
        QCOMPARE(excess.readAll(), QByteArray());
        QCOMPARE(server.connectionCount(), 4);
        for (const auto &socket : idle)
            QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);

        QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 0, 15000);
        for (const auto &socket : idle)
            QTRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
        QTcpSocket socket;
        QCOMPARE(exchange(socket, server.serverPort(), "GET /check.json HTTP/1.1\r\n\r\n"),
                 probeAnswer("'{\"status\":\"online\"}'"));
    }

    // Accepting fails while the process has no descriptor to spare; the
    // server takes it up again, and the waiting request is answered, once
    // descriptors are free.
    void acceptsAgainAfterRunningOutOfDescriptors()
    {
        qRegisterMetaType<QAbstractSocket::SocketError>();
        setAcceptRetryMs(100);
        const int limit = DescriptorLimit::current();
        const auto setLimit = [](int soft) {
            return QProcess::execute(QStringLiteral("prlimit"),
                                     {QStringLiteral("--pid"), QString::number(QCoreApplication::applicationPid()),
                                      QStringLiteral("--nofile=%1:").arg(soft)});
        };
        const auto restore = qScopeGuard([&] {
            setLimit(limit);
            setAcceptRetryMs(1000);
        });
        HttpFileServer server(m_root, false);
        QVERIFY(server.start(QHostAddress::LocalHost, 0, 0));
        QSignalSpy acceptFailed(&server, &QTcpServer::acceptError);
        QCOMPARE(setLimit(qMin(limit, 1024)), 0);

        QTcpSocket socket;
        QSignalSpy connected(&socket, &QAbstractSocket::connected);
        socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
        std::vector<std::unique_ptr<QFile>> hogs;
        for (;;) {
            hogs.push_back(std::make_unique<QFile>(QStringLiteral("/dev/null")));
            if (!hogs.back()->open(QIODevice::ReadOnly))
                break;
        }
        QVERIFY(connected.wait(3000));
        QVERIFY(acceptFailed.wait(3000));
        hogs.clear();
        QCOMPARE(setLimit(limit), 0);
        QCOMPARE(exchange(socket, "GET /check.json HTTP/1.1\r\n\r\n"), probeAnswer("'{\"status\":\"online\"}'"));
    }

    // Files leave as the reader takes them: clients that never read hold
    // a bounded send buffer each, not the file.
    void clientsThatNeverReadHoldBoundedBuffers()
    {
        const QByteArray large(5 * 1024 * 1024, 'p');
        writeFile(m_root + "/large.pdf", large);
        HttpFileServer server(m_root, false);
        QVERIFY(server.start(QHostAddress::LocalHost, 0, 0));
        constexpr int Readers = 60;
        std::vector<std::unique_ptr<QTcpSocket>> readers;
        for (int i = 0; i < Readers; ++i) {
            readers.push_back(std::make_unique<QTcpSocket>());
            readers.back()->setReadBufferSize(1024);
            readers.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
            readers.back()->write("GET /large.pdf HTTP/1.1\r\n\r\n");
        }
        QTRY_COMPARE(server.connectionCount(), Readers);
        const auto buffered = [&server] {
            qint64 total = 0;
            for (const QTcpSocket *socket : server.findChildren<QTcpSocket *>())
                total += socket->bytesToWrite();
            return total;
        };
        // Whatever the server was going to write is written by now.
        QTest::qWait(1500);
        QVERIFY2(buffered() <= Readers * 2 * HttpFileServer::SendBufferBytes, qPrintable(QString::number(buffered())));
        QCOMPARE(server.connectionCount(), Readers);

        // A reader that starts reading gets the whole file.
        QTcpSocket &first = *readers.front();
        first.setReadBufferSize(0);
        QByteArray answer;
        // Among 60 sockets the 5 MiB take tens of seconds in a sanitizer
        // build on a busy machine: the limit only guards against a hang.
        QVERIFY(QTest::qWaitFor([&] {
            answer += first.readAll();
            return first.state() == QAbstractSocket::UnconnectedState;
        }, 120000));
        answer += first.readAll();
        QCOMPARE(answer, fileAnswer("200 OK", "application/pdf", large));
    }

    void aReaderThatStallsIsDropped()
    {
        writeFile(m_root + "/large.pdf", QByteArray(5 * 1024 * 1024, 'p'));
        HttpFileServer server(m_root, false);
        server.setLimits(4, 3000, 300);
        QVERIFY(server.start(QHostAddress::LocalHost, 0, 0));
        QTcpSocket reader;
        reader.setReadBufferSize(1024);
        reader.connectToHost(QHostAddress::LocalHost, server.serverPort());
        reader.write("GET /large.pdf HTTP/1.1\r\n\r\n");
        QTRY_COMPARE(server.connectionCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 0, 10000);
    }

    void probeOverTls()
    {
        const TestCertificates certificates = TestCertificates::make();
        QVERIFY(certificates.isValid());
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificates.server);
        configuration.setPrivateKey(certificates.serverKey);

        HttpFileServer server(m_root, true);
        server.setSslConfiguration(configuration);
        QVERIFY(server.start(QHostAddress::LocalHost, 0, 0));

        QSslSocket socket;
        QSslConfiguration clientConfiguration = socket.sslConfiguration();
        clientConfiguration.setCaCertificates({certificates.ca});
        socket.setSslConfiguration(clientConfiguration);
        QSignalSpy encrypted(&socket, &QSslSocket::encrypted);
        socket.connectToHostEncrypted(QStringLiteral("localhost"), server.serverPort());
        QVERIFY2(encrypted.wait(5000), qPrintable(socket.errorString()));
        const QByteArray answer = exchange(socket, "GET /check.json HTTP/1.1\r\n\r\n");
        QCOMPARE(answer, probeAnswer("'{\"status\":\"online\"}'"));
    }
};

QTEST_MAIN(TestHttpFileServer)
#include "tst_http_file_server.moc"
