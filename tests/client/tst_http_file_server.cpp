/*
 * Tests HttpFileServer, which serves files under a root folder, a JSON probe with an optional
 * JSONP callback and a cross-domain policy file, over plain TCP or TLS. It also caps connections,
 * evicts idle ones, gives each network host a share, bounds what it buffers per client, and
 * resumes accepting after descriptors run out. initTestCase builds a temporary tree with files
 * inside and outside the root and a link that escapes it. It then starts one shared server that
 * the table-driven requests test uses. The other tests start their own servers, often with
 * setLimits. The helpers send raw bytes, wait by turning the event loop, and build byte-exact
 * expected replies.
 */
#include "descriptor_limit.h"
#include "http_file_server.h"
#include "listener_recovery.h"
#include "log_capture.h"
#include "network_namespaces.h"
#include "test_certificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <functional>
#include <thread>
#include <memory>
#include <vector>

class TestHttpFileServer : public QObject
{
    Q_OBJECT

private:
    // Holds the root folder, the files placed beside it to test escapes, and a sibling folder; it
    // is removed when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_root;
    // Shared server on a random localhost port, owned by this object through its parent.
    HttpFileServer *m_server = nullptr;
    // 3 * 1024 + 17 bytes following the pattern i % 251, so a misplaced chunk changes the bytes,
    // not just the length.
    QByteArray m_pdf;

    // Returns an empty array when the resource cannot be opened, so a missing resource shows up as
    // a size or content mismatch.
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
        // Connected before writing so no early bytes are missed; the lambda captures locals by
        // reference, which is valid because the wait below happens inside this function.
        QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
        QSignalSpy closed(&socket, &QAbstractSocket::disconnected);
        socket.write(request);
        // A marker that can never equal an expected reply, so a connection the server keeps open
        // fails the comparison instead of hanging.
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

    // A fresh socket per request on the shared server, since the server answers once and then
    // closes.
    QByteArray get(const QByteArray &request)
    {
        QTcpSocket socket;
        return exchange(socket, m_server->serverPort(), request);
    }

    // As a browser fetches, on a thread of its own: the request leaves as
    // soon as the connection is made, whatever the server's thread does.
    static QByteArray fetchOnThisThread(quint16 port, const QByteArray &path)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(10000))
            return "<no connection>";
        socket.write("GET " + path + " HTTP/1.1\r\n\r\n");
        QByteArray answer;
        // Blocking waits are allowed here because this runs on a thread of its own. The loop ends
        // when the server closes or after 10 s with no data.
        while (socket.waitForReadyRead(10000))
            answer += socket.readAll();
        return answer + socket.readAll();
    }

    // Everything the socket still gets until the server closes it. Among
    // many sockets a few MiB take tens of seconds in a sanitizer build on a
    // busy machine: the limit only guards against a hang.
    static QByteArray readToTheEnd(QTcpSocket &socket)
    {
        // Zero means an unlimited read buffer, which lifts the small buffer a test may have set to
        // stall the reader, so the rest of the file can arrive.
        socket.setReadBufferSize(0);
        QByteArray answer;
        const bool closed = QTest::qWaitFor([&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        }, 120000);
        return closed ? answer + socket.readAll() : "<still open>";
    }

    static QByteArray fileAnswer(const QByteArray &status, const QByteArray &type, const QByteArray &body)
    {
        // Header order matters because comparisons are byte-exact: files put the CORS header last,
        // while probeAnswer puts it before Content-Length.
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
        // Creates missing parent folders first so nested paths such as sub/b.pdf can be written.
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
        // secret.pdf and output2 lie outside the root; link.pdf is inside it but points to
        // secret.pdf.
        writeFile(m_dir.filePath("secret.pdf"), "outside the root");
        writeFile(m_dir.filePath("output2/a.pdf"), "in a sibling folder");
        QVERIFY(QFile::link(m_dir.filePath("secret.pdf"), m_root + "/link.pdf"));

        m_server = new HttpFileServer(m_root, false, this);
        // Port 0 lets the system pick a free port; the third argument bounds the search for a free
        // port, as nextFreePort shows.
        QVERIFY(m_server->start(QHostAddress::LocalHost, 0, 0));
    }

    void resources()
    {
        // Exact sizes of the built-in 404 page and policy file, so a changed resource is noticed.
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
        // The plain probe wraps the JSON in single quotes; with a callback the quotes give way to
        // the callback's parentheses.
        const QByteArray plainProbe = probeAnswer("'{\"status\":\"online\"}'");

        QTest::newRow("probe") << QByteArray("GET /check.json HTTP/1.1\r\n\r\n") << plainProbe;
        QTest::newRow("jsonp probe")
            << QByteArray("GET /check.json?callback=jQuery1_2&_=99 HTTP/1.1\r\n\r\n")
            << probeAnswer("jQuery1_2('{\"status\":\"online\"}')");
        // A callback that is not a plain name such as jQuery1_2 is ignored, and the plain probe is
        // sent.
        QTest::newRow("script as callback")
            << QByteArray("GET /check.json?callback=alert(1)// HTTP/1.1\r\n\r\n") << plainProbe;
        QTest::newRow("lower-case get") << QByteArray("get /a.pdf HTTP/1.1\r\n\r\n")
                                        << fileAnswer("200 OK", "application/pdf", m_pdf);
        QTest::newRow("query cut") << QByteArray("GET /a.pdf?t=1 HTTP/1.1\r\n\r\n")
                                   << fileAnswer("200 OK", "application/pdf", m_pdf);
        QTest::newRow("missing jpg") << QByteArray("GET /missing.jpg HTTP/1.1\r\n\r\n")
                                     << fileAnswer("404 ERROR", "image/jpeg", notFoundPage);
        // Every path that escapes the root, whether by dot-dot, backslash, sibling folder or link,
        // is answered like a missing PDF. The type comes from the extension and the body is the
        // 404 page.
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
        // An extension without a known type gets an empty Content-Type.
        QTest::newRow("no known type") << QByteArray("GET /notes.txt HTTP/1.1\r\n\r\n")
                                       << fileAnswer("200 OK", "", "plain notes");
        QTest::newRow("root folder itself") << QByteArray("GET / HTTP/1.1\r\n\r\n")
                                            << fileAnswer("404 ERROR", "", notFoundPage);
        // Methods other than GET get no reply at all; the connection is just closed.
        QTest::newRow("post") << QByteArray("POST /check.json HTTP/1.1\r\n\r\n") << QByteArray();
        QTest::newRow("put") << QByteArray("PUT /a.pdf HTTP/1.1\r\n\r\n") << QByteArray();
        // The length 23 includes the terminating NUL byte after the 22 visible characters.
        QTest::newRow("policy request")
            << QByteArray("<policy-file-request/>", 23) << readResource(":/server/http_server/crossdomain.xml");
        // A request line with no line end gets no reply.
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
        // first holds a free port and second holds the one after it, so a search starting at port
        // ends at port + 2.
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
        // With a limit of 1 the search cannot get past the taken port; the server must then not be
        // listening.
        QVERIFY(!none.start(QHostAddress::LocalHost, port, 1));
        QVERIFY(!none.isListening());
    }

    // Anyone who reaches the port may open connections and send nothing:
    // at the cap the oldest of them makes room for a new one, a connection
    // that sent its request is never closed for that, and idle ones go
    // after the request time-out.
    void idleConnectionsMakeRoomForNewOnes()
    {
        writeFile(m_root + "/large.pdf", QByteArray(5 * 1024 * 1024, 'p'));
        HttpFileServer server(m_root, false);
        // A cap of 4 connections; the silent socket at the end shows that idle connections go
        // after the time-out, well within 15 s.
        server.setLimits(4, 3000, 30000);
        QVERIFY(server.start(QHostAddress::LocalHost, 0, 0));
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 4; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
            // Each connection is registered before the next is opened, so idle.front() is known to
            // be the oldest.
            QTRY_COMPARE(server.connectionCount(), i + 1);
        }

        QTcpSocket fetch;
        // The fetch is the fifth connection: the oldest idle one makes room, and once the fetch
        // ends three remain.
        QCOMPARE(exchange(fetch, server.serverPort(), "GET /a.pdf HTTP/1.1\r\n\r\n"),
                 fileAnswer("200 OK", "application/pdf", m_pdf));
        QTRY_COMPARE(idle.front()->state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(server.connectionCount(), 3);
        for (size_t i = 1; i < idle.size(); ++i)
            QCOMPARE(idle[i]->state(), QAbstractSocket::ConnectedState);

        // Readers that take nothing take the places of the idle ones.
        std::vector<std::unique_ptr<QTcpSocket>> readers;
        for (int i = 0; i < 4; ++i) {
            readers.push_back(std::make_unique<QTcpSocket>());
            // A 1 KiB read buffer makes these readers stop taking data, so they hold places with a
            // request under way.
            readers.back()->setReadBufferSize(1024);
            readers.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
            readers.back()->write("GET /large.pdf HTTP/1.1\r\n\r\n");
        }
        for (const auto &socket : idle)
            QTRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
        for (const auto &socket : readers)
            QTRY_VERIFY(socket->bytesAvailable() > 0);
        QCOMPARE(server.connectionCount(), 4);
        // Destroying the sockets closes them, and the server must release every place.
        readers.clear();
        QTRY_COMPARE(server.connectionCount(), 0);

        QTcpSocket silent;
        silent.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QTRY_COMPARE(server.connectionCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 0, 15000);
        QTRY_COMPARE(silent.state(), QAbstractSocket::UnconnectedState);
    }

    void aReconnectingIdleCrowdLeavesRoomForFetches_data()
    {
        QTest::addColumn<bool>("fromTheNetwork");
        QTest::newRow("from this machine") << false;
        QTest::newRow("from a host of the network") << true;
    }

    // Connections that send nothing and come back as soon as they are
    // dropped, many more than the cap: a page's fetches from this machine
    // are still served, each of them, and a slow fetch under way goes on.
    void aReconnectingIdleCrowdLeavesRoomForFetches()
    {
        QFETCH(bool, fromTheNetwork);
        NetworkNamespaces network;
        if (fromTheNetwork && !network.create())
            QSKIP(qPrintable("no network namespaces can be made here: " + network.errorString()));
        LogCapture log;
        HttpFileServer server(m_root, false);
        server.setLimits(8, 60000, 5000);
        // Inside namespaces of its own the client's machine is the first.
        bool started = false;
        if (fromTheNetwork)
            QVERIFY(network.runInside(0, [&] { started = server.start(QHostAddress::AnyIPv4, 0, 0); }));
        else
            started = server.start(QHostAddress::LocalHost, 0, 0);
        QVERIFY(started);
        // A fetch of a large file by a reader that takes it a little at a
        // time, steadily: it has sent its request, so it is kept.
        const QByteArray large(24 * 1024 * 1024, 's');
        writeFile(m_root + "/steady.pdf", large);
        QTcpSocket reader;
        reader.setReadBufferSize(16 * 1024);
        const auto connectReader = [&] { reader.connectToHost(QHostAddress::LocalHost, server.serverPort()); };
        if (fromTheNetwork)
            QVERIFY(network.runInside(0, connectReader));
        else
            connectReader();
        reader.write("GET /steady.pdf HTTP/1.1\r\n\r\n");
        QTRY_VERIFY(reader.bytesAvailable() > 0);
        QByteArray steady;
        QTimer steadily;
        connect(&steadily, &QTimer::timeout, &reader, [&] { steady += reader.read(16 * 1024); });
        steadily.start(25);

        constexpr int CrowdSize = 40;
        std::vector<std::unique_ptr<QTcpSocket>> crowd;
        int reconnects = 0;
        const auto connectOne = [&](QTcpSocket *socket) {
            if (fromTheNetwork)
                network.runInside(1, [&] { socket->connectToHost(NetworkNamespaces::address(0), server.serverPort()); });
            else
                socket->connectToHost(QHostAddress::LocalHost, server.serverPort());
        };
        for (int i = 0; i < CrowdSize; ++i) {
            crowd.push_back(std::make_unique<QTcpSocket>());
            QTcpSocket *socket = crowd.back().get();
            // The reconnect is deferred with a zero-delay timer so it does not happen inside the
            // socket's own state-change signal.
            connect(socket, &QAbstractSocket::stateChanged, socket, [&, socket](QAbstractSocket::SocketState state) {
                if (state != QAbstractSocket::UnconnectedState)
                    return;
                ++reconnects;
                QTimer::singleShot(0, socket, [&, socket] { connectOne(socket); });
            });
            connectOne(socket);
        }
        // At least CrowdSize reconnects means the server has been dropping crowd members, not
        // merely holding them.
        QTRY_VERIFY(reconnects >= CrowdSize);
        // The host's share of the cap, and the reader.
        QCOMPARE(server.connectionCount(), fromTheNetwork ? 4 + 1 : 8);

        for (int i = 0; i < 10; ++i) {
            QByteArray answer;
            std::atomic<bool> done{false};
            // The fetch blocks, so it runs on another thread while this thread turns the event
            // loop in qWaitFor for the server. done is atomic because both threads touch it.
            std::thread fetcher([&] {
                if (fromTheNetwork)
                    network.runInside(0, [&] { answer = fetchOnThisThread(server.serverPort(), "/a.pdf"); });
                else
                    answer = fetchOnThisThread(server.serverPort(), "/a.pdf");
                done = true;
            });
            const bool finished = QTest::qWaitFor([&] { return done.load(); }, 60000);
            fetcher.join();
            QVERIFY(finished);
            QCOMPARE(answer, fileAnswer("200 OK", "application/pdf", m_pdf));
        }
        if (fromTheNetwork) {
            // The refusal of the crowd's host is logged exactly once, not once per connection.
            QCOMPARE(log.lines().filter(QStringLiteral("refuses connections from")).size(), 1);
            QVERIFY(log.contains(QStringLiteral("refuses connections from ") + NetworkNamespaces::address(1)));
        }
        // QObject::disconnect removes the reconnect handlers, so the crowd stops coming back.
        for (const auto &socket : crowd)
            socket->disconnect();

        steadily.stop();
        // The steady reader survived the whole churn and must still get the rest of the large file
        // byte for byte.
        QCOMPARE(reader.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(steady + readToTheEnd(reader), fileAnswer("200 OK", "application/pdf", large));
    }

    // Accepting fails while the process has no descriptor to spare; the
    // server takes it up again, and the waiting request is answered, once
    // descriptors are free.
    void acceptsAgainAfterRunningOutOfDescriptors()
    {
        // SocketError must be registered for QSignalSpy to record acceptError.
        qRegisterMetaType<QAbstractSocket::SocketError>();
        // The server retries accepting every 100 ms instead of every 1000, and the scope guard
        // restores both this and the descriptor limit even if a check fails.
        setAcceptRetryMs(100);
        const int limit = DescriptorLimit::current();
        const auto setLimit = [](int soft) {
            // prlimit changes only the soft open-file limit of this process and returns 0 on
            // success.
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
        // A soft limit of at most 1024 keeps the loop below short.
        QCOMPARE(setLimit(qMin(limit, 1024)), 0);

        QTcpSocket socket;
        QSignalSpy connected(&socket, &QAbstractSocket::connected);
        // The client socket gets its descriptor before the hogs take the rest. The kernel still
        // completes the connection, but the server's accept fails.
        socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
        std::vector<std::unique_ptr<QFile>> hogs;
        for (;;) {
            // /dev/null is opened repeatedly until an open fails, which means no descriptor is
            // left.
            hogs.push_back(std::make_unique<QFile>(QStringLiteral("/dev/null")));
            if (!hogs.back()->open(QIODevice::ReadOnly))
                break;
        }
        QVERIFY(connected.wait(3000));
        QVERIFY(acceptFailed.wait(3000));
        hogs.clear();
        QCOMPARE(setLimit(limit), 0);
        // After the descriptors are freed, the retry accepts the waiting connection and the
        // request already sent is answered.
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
            // 60 readers with 1 KiB read buffers that request 5 MiB each and then take almost
            // nothing.
            readers.back()->setReadBufferSize(1024);
            readers.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
            readers.back()->write("GET /large.pdf HTTP/1.1\r\n\r\n");
        }
        QTRY_COMPARE(server.connectionCount(), Readers);
        // Sums what the server's own sockets still hold to write. If whole files were queued, this
        // would be near 60 * 5 MiB.
        const auto buffered = [&server] {
            qint64 total = 0;
            for (const QTcpSocket *socket : server.findChildren<QTcpSocket *>())
                total += socket->bytesToWrite();
            return total;
        };
        // Whatever the server was going to write is written by now.
        QTest::qWait(1500);
        // Each reader may hold at most two send buffers' worth on the server side.
        QVERIFY2(buffered() <= Readers * 2 * HttpFileServer::SendBufferBytes, qPrintable(QString::number(buffered())));
        QCOMPARE(server.connectionCount(), Readers);

        // A reader that starts reading gets the whole file.
        QCOMPARE(readToTheEnd(*readers.front()), fileAnswer("200 OK", "application/pdf", large));
    }

    // Same rows as aReconnectingIdleCrowdLeavesRoomForFetches: local client, or client from
    // another network namespace.
    void everyPlaceHoldingARequest_data() { aReconnectingIdleCrowdLeavesRoomForFetches_data(); }

    // Readers of this machine that take nothing hold every place: a page
    // of this machine takes the place of the oldest of them and is served;
    // a host of the network is closed at once, and the readers stay.
    void everyPlaceHoldingARequest()
    {
        QFETCH(bool, fromTheNetwork);
        NetworkNamespaces network;
        if (fromTheNetwork && !network.create())
            QSKIP(qPrintable("no network namespaces can be made here: " + network.errorString()));
        writeFile(m_root + "/large.pdf", QByteArray(5 * 1024 * 1024, 'p'));
        HttpFileServer server(m_root, false);
        server.setLimits(4, 3000, 60000);
        // Inside namespaces of its own the client's machine is the first.
        const auto onTheClientsMachine = [&](const std::function<void()> &run) {
            if (fromTheNetwork)
                QVERIFY(network.runInside(0, run));
            else
                run();
        };
        bool started = false;
        onTheClientsMachine([&] {
            started = server.start(fromTheNetwork ? QHostAddress::AnyIPv4 : QHostAddress::LocalHost, 0, 0);
        });
        QVERIFY(started);
        std::vector<std::unique_ptr<QTcpSocket>> readers;
        for (int i = 0; i < 4; ++i) {
            readers.push_back(std::make_unique<QTcpSocket>());
            QTcpSocket *reader = readers.back().get();
            reader->setReadBufferSize(1024);
            onTheClientsMachine([&] { reader->connectToHost(QHostAddress::LocalHost, server.serverPort()); });
            reader->write("GET /large.pdf HTTP/1.1\r\n\r\n");
            // Each reader gets data before the next connects, so readers.front() is the oldest
            // place holder.
            QTRY_VERIFY(reader->bytesAvailable() > 0);
        }
        QCOMPARE(server.connectionCount(), 4);

        QTcpSocket newcomer;
        if (fromTheNetwork) {
            QVERIFY(network.runInside(1, [&] {
                newcomer.connectToHost(NetworkNamespaces::address(0), server.serverPort());
            }));
        } else {
            newcomer.connectToHost(QHostAddress::LocalHost, server.serverPort());
        }
        newcomer.write("GET /a.pdf HTTP/1.1\r\n\r\n");
        if (fromTheNetwork) {
            // A host of the network is closed without a single byte, and the count stays at 4.
            QTRY_COMPARE(newcomer.state(), QAbstractSocket::UnconnectedState);
            QCOMPARE(newcomer.readAll(), QByteArray());
            QCOMPARE(server.connectionCount(), 4);
        } else {
            QCOMPARE(readToTheEnd(newcomer), fileAnswer("200 OK", "application/pdf", m_pdf));
            QTRY_COMPARE(server.connectionCount(), 3);
            // The oldest reader was cut off.
            QVERIFY(readToTheEnd(*readers.front()).size() < 5 * 1024 * 1024);
            readers.erase(readers.begin());
        }
        for (const auto &reader : readers)
            QCOMPARE(reader->state(), QAbstractSocket::ConnectedState);
    }

    // A reader that takes the file steadily, however slowly, keeps its
    // connection, though the kernel holds megabytes for it and what leaves
    // comes in steps as the reader's window opens. It reads fast at first,
    // as a browser does, so that the kernel's buffers for it grow.
    void aSteadySlowReaderKeepsItsConnection()
    {
        const QByteArray large(8 * 1024 * 1024, 's');
        writeFile(m_root + "/slow.pdf", large);
        HttpFileServer server(m_root, false);
        // The third limit is 1000, yet a reader that keeps taking data, however slowly, must not
        // be dropped.
        server.setLimits(4, 3000, 1000);
        QVERIFY(server.start(QHostAddress::LocalHost, 0, 0));
        QTcpSocket reader;
        reader.connectToHost(QHostAddress::LocalHost, server.serverPort());
        reader.write("GET /slow.pdf HTTP/1.1\r\n\r\n");
        const QByteArray expected = fileAnswer("200 OK", "application/pdf", large);
        QByteArray received;
        // Reads at full speed until 2 MiB has arrived, so the kernel's buffers for this connection
        // grow.
        QVERIFY(QTest::qWaitFor([&] {
            received += reader.readAll();
            return received.size() >= 2 * 1024 * 1024;
        }, 60000));
        // Then 400 KiB/s.
        reader.setReadBufferSize(64 * 1024);
        QTimer reading;
        // 40 KiB every 100 ms is 400 KiB/s.
        connect(&reading, &QTimer::timeout, &reader, [&] { received += reader.read(40 * 1024); });
        reading.start(100);
        // The wait also stops when the server has closed and nothing is left to read, so a drop
        // shows up as a size mismatch rather than a two-minute time-out.
        QVERIFY(QTest::qWaitFor([&] {
            return received.size() >= expected.size()
                || (reader.state() == QAbstractSocket::UnconnectedState && reader.bytesAvailable() == 0);
        }, 120000));
        QCOMPARE(received.size(), expected.size());
        QCOMPARE(received, expected);
    }

    void aReaderThatStallsIsDropped()
    {
        writeFile(m_root + "/large.pdf", QByteArray(5 * 1024 * 1024, 'p'));
        HttpFileServer server(m_root, false);
        // A third limit of only 300 with a reader that stops taking data; the server must drop it
        // within 10 s.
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

        // The second argument turns TLS on; the server uses the configuration with the test
        // certificate and key.
        HttpFileServer server(m_root, true);
        server.setSslConfiguration(configuration);
        QVERIFY(server.start(QHostAddress::LocalHost, 0, 0));

        QSslSocket socket;
        QSslConfiguration clientConfiguration = socket.sslConfiguration();
        // The client trusts only the test CA and connects by the name localhost, which the server
        // certificate must match for the handshake to succeed.
        clientConfiguration.setCaCertificates({certificates.ca});
        socket.setSslConfiguration(clientConfiguration);
        QSignalSpy encrypted(&socket, &QSslSocket::encrypted);
        socket.connectToHostEncrypted(QStringLiteral("localhost"), server.serverPort());
        QVERIFY2(encrypted.wait(5000), qPrintable(socket.errorString()));
        // QSslSocket is a QTcpSocket, so the plain exchange helper sends and receives through the
        // encrypted channel.
        const QByteArray answer = exchange(socket, "GET /check.json HTTP/1.1\r\n\r\n");
        QCOMPARE(answer, probeAnswer("'{\"status\":\"online\"}'"));
    }
};

QTEST_MAIN(TestHttpFileServer)
#include "tst_http_file_server.moc"
