#include "child_processes.h"
#include "client_sandbox.h"
#include "client_socket.h"
#include "http_file_server.h"
#include "linux/address_sanitizer.h"
#include "linux/thread_sanitizer.h"
#include "local_identity.h"
#include "log_capture.h"
#include "nss_cert_store.h"
#include "private_cupsd.h"
#include "program_version.h"
#include "raw_print_listener.h"
#include "scripted_http_server.h"
#include "web_socket_manager.h"
#include "start_up.h"
#include "test_certificates.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <memory>
#include <vector>

#include <csignal>

namespace {

const int kStartTimeoutMs = 60000;
const int kExitTimeoutMs = 30000;

// The server certificate the TLS server at the port shows when reached as
// `name`, checked against the roots alone; null when the handshake fails
// or the check finds fault.
QSslCertificate verifiedServerCertificate(quint16 port, const QString &name, const QList<QSslCertificate> &roots)
{
    QSslSocket socket;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(roots);
    socket.setSslConfiguration(ssl);
    QSignalSpy encrypted(&socket, &QSslSocket::encrypted);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port, name);
    if (!encrypted.wait(10000)) {
        qWarning().noquote() << "No handshake at" << port << "as" << name << ':' << socket.errorString();
        return QSslCertificate();
    }
    return socket.sslHandshakeErrors().isEmpty() ? socket.peerCertificate() : QSslCertificate();
}

// Whether anything accepts connections at the loopback port.
bool listens(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(5000);
}

// The first answer line of a status probe sent to the plain file server.
QByteArray probeStatus(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return QByteArray();
    socket.write("GET /check.json HTTP/1.0\r\n\r\n");
    return socket.waitForReadyRead(5000) ? socket.readLine().trimmed() : QByteArray();
}

// The whole answer of the plain file server to one GET, once it has closed
// the connection; empty when it does not within the time.
QByteArray fileServerAnswer(quint16 port, const QByteArray &target, int timeoutMs = 10000)
{
    QTcpSocket get;
    get.connectToHost(QHostAddress::LocalHost, port);
    if (!get.waitForConnected(timeoutMs))
        return QByteArray();
    get.write("GET " + target + " HTTP/1.1\r\n\r\n");
    QByteArray answer;
    const bool closed = QTest::qWaitFor([&] {
        answer += get.readAll();
        return get.state() == QAbstractSocket::UnconnectedState;
    }, timeoutMs);
    return closed ? answer : QByteArray();
}

} // namespace

bool isRunning(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
}

// A one-page preview on the unplugged label printer.
QJsonObject parcelPreview(const QString &taskID)
{
    const QString page = QStringLiteral(R"(<page width="100" height="150"><layout left="10" top="10" width="80" )"
                                        R"(height="20"><text>Parcel</text></layout></page>)");
    return {{"taskID", taskID},
            {"printer", "Label"},
            {"preview", true},
            {"previewType", "image"},
            {"documents", QJsonArray{QJsonObject{{"documentID", "1"},
                                                 {"contents", QJsonArray{QJsonObject{{"printXML", page}}}}}}}};
}

class TestProgram : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ClientSandbox> m_sandbox;

    // Starts the client and waits until its WebSocket port answers.
    QProcess *startClient(ClientSocket &peer, const QStringList &launcher = QStringList())
    {
        QProcess *client = m_sandbox->startAndWait(peer, {}, launcher);
        if (!client)
            qWarning().noquote() << m_sandbox->startError();
        return client;
    }

    // The roots the client put into its root store, once there are any.
    QList<QSslCertificate> installedRoots()
    {
        const QDir store(m_sandbox->rootStore());
        const QStringList filter{QStringLiteral("*.crt")};
        if (!QTest::qWaitFor([&] { return !store.entryList(filter, QDir::Files).isEmpty(); }, 30000))
            return {};
        QList<QSslCertificate> roots;
        for (const QString &name : store.entryList(filter, QDir::Files))
            roots << QSslCertificate::fromPath(store.filePath(name));
        return roots;
    }

    // The "exit" request is answered, then the client ends with 0.
    void exitClient(ClientSocket &peer, QProcess *client)
    {
        const QJsonObject reply = peer.request({{"cmd", "exit"}, {"requestID", "bye"}});
        QCOMPARE(reply.value(QStringLiteral("cmd")).toString(), QStringLiteral("exit"));
        QCOMPARE(reply.value(QStringLiteral("status")).toString(), QStringLiteral("success"));
        QVERIFY2(waitForExit(client, kExitTimeoutMs), qPrintable(processOutput(client)));
        QCOMPARE(client->exitStatus(), QProcess::NormalExit);
        QCOMPARE(client->exitCode(), 0);
    }

private slots:
    void init()
    {
        m_sandbox = std::make_unique<ClientSandbox>(QStringLiteral(ZR_CLIENT_PROGRAM));
        QVERIFY(m_sandbox->isValid());
        QVERIFY(m_sandbox->writeSettings());
        m_sandbox->addUnpluggedUsbPrinter(QStringLiteral("Label"));
    }

    void cleanup() { m_sandbox.reset(); }

    void answersAndEndsOnExitRequest()
    {
        ClientSocket peer;
        QProcess *client = startClient(peer);
        QVERIFY(client);
        const QJsonObject info = peer.request({{"cmd", "getAgentInfo"}, {"requestID", "who"}});
        QCOMPARE(info.value(QStringLiteral("version")).toString(), programVersion());
        exitClient(peer, client);
        const QString log = m_sandbox->logText();
        QVERIFY2(log.contains(QStringLiteral("Start printing client.")), qPrintable(log));
        QVERIFY(log.contains(QStringLiteral("ZRPrint %1 (").arg(programVersion())));
    }

    // The answer of a preview that finishes after "exit" still reaches the
    // page, and the connection ends with a close frame.
    void aPreviewFinishingAtExitIsAnsweredBeforeTheClose()
    {
        ClientSocket peer;
        QProcess *client = startClient(peer);
        QVERIFY(client);
        const QString page = QStringLiteral(R"(<page width="100" height="150"><rect left="5" top="5" width="90" height="140"/>)"
                                            R"(<layout left="10" top="10" width="80" height="20"><text>Parcel</text></layout></page>)");
        QJsonArray documents;
        // The stop waits 10 s for the task being rendered: a sanitized
        // client renders a few times slower.
        const int count = kAddressSanitized || kThreadSanitized ? 16 : 40;
        for (int i = 0; i < count; ++i)
            documents.append(QJsonObject{{"documentID", QString::number(i)},
                                         {"contents", QJsonArray{QJsonObject{{"printXML", page}}}}});
        const QJsonObject task{{"taskID", "T-EXIT"}, {"printer", "Label"}, {"preview", true},
                               {"previewType", "image"}, {"documents", documents}};
        const QJsonObject preview{{"cmd", "print"}, {"requestID", "R-EXIT"}, {"task", task}};
        peer.send(preview);

        // Exit once the preview renders: its first page is written.
        const QDir folder(m_sandbox->programFile(QStringLiteral("output")));
        QVERIFY2(QTest::qWaitFor([&] { return !folder.entryList({"*.jpg"}, QDir::Files).isEmpty(); }, 30000),
                 qPrintable(m_sandbox->logText().right(3000)));
        QVERIFY2(folder.entryList({"*.jpg"}, QDir::Files).size() < documents.size(), "the preview ended too soon");
        peer.send({{"cmd", "exit"}, {"requestID", "bye"}});
        QVERIFY2(peer.waitForDisconnected(kExitTimeoutMs), qPrintable(processOutput(client)));
        QVERIFY2(waitForExit(client, kExitTimeoutMs), qPrintable(processOutput(client)));
        QCOMPARE(client->exitStatus(), QProcess::NormalExit);
        QCOMPARE(client->exitCode(), 0);

        // Every message came before the end of the connection.
        QStringList seen;
        for (const QJsonObject &message : peer.messages()) {
            seen << message.value("requestID").toString() + ' ' + message.value("status").toString();
            if (message.value("requestID") == QLatin1String("R-EXIT"))
                QCOMPARE(message.value("previewImage").toArray().size(), documents.size());
        }
        // On a loaded machine the preview may end before "exit" is read.
        seen.sort();
        seen << QStringLiteral("closed %1").arg(int(peer.closeCode()));
        QCOMPARE(seen.join(" | "), QStringLiteral("R-EXIT success | bye success | closed 1001"));
    }

    // Previews of several sites and a printout are drawn when the client
    // stops: it ends with 0, and when it gave up on one of them the log
    // names it and the page it stopped before. Run under the sanitizers,
    // this is the stop the fonts and Qt must outlive.
    void aStopWhileSitesAreDrawnEndsInOrder()
    {
        // The printout goes to a queue of a private cupsd, so it is drawn
        // on the render thread while the previews are drawn beside it.
        PrivateCupsd cupsd;
        RawPrintListener printer;
        QVERIFY(printer.listen());
        ZR_START_PRIVATE_CUPSD(cupsd);
        QVERIFY2(cupsd.addRawQueue(QStringLiteral("Raw"), printer.port()), qPrintable(cupsd.errorString()));
        m_sandbox->useCupsd(cupsd);
        ClientSocket peer;
        QProcess *client = m_sandbox->startAndWait(peer, {QStringLiteral("Raw")});
        QVERIFY2(client, qPrintable(m_sandbox->startError()));
        // Enough large pages that the drawing outlasts the render wait.
        const QString page = QStringLiteral(R"(<page width="250" height="250"><rect left="5" top="5" width="240" )"
                                            R"(height="240"/><layout left="10" top="10" width="200" height="20">)"
                                            R"(<text>Parcel</text></layout></page>)");
        // A printed page costs far less to draw than a preview's image.
        const auto documents = [&page](int count) {
            QJsonArray list;
            for (int i = 0; i < count; ++i)
                list.append(QJsonObject{{"documentID", QString::number(i)},
                                        {"contents", QJsonArray{QJsonObject{{"printXML", page}}}}});
            return list;
        };
        std::vector<std::unique_ptr<ClientSocket>> sites;
        for (int site = 0; site < 3; ++site) {
            sites.push_back(std::make_unique<ClientSocket>(QList<QSslCertificate>(),
                                                           QStringLiteral("https://shop%1.test").arg(site)));
            QVERIFY(sites.back()->open(m_sandbox->webSocketUrl()));
            const bool preview = site > 0;
            const QJsonObject task{{"taskID", QStringLiteral("T-%1").arg(site)},
                                   {"printer", preview ? "Label" : "Raw"},
                                   {"preview", preview},
                                   {"previewType", "image"},
                                   {"documents", documents(preview ? 800 : 6000)}};
            sites.back()->send({{"cmd", "print"}, {"requestID", QStringLiteral("R-%1").arg(site)}, {"task", task}});
        }
        const QDir folder(m_sandbox->programFile(QStringLiteral("output")));
        QVERIFY2(QTest::qWaitFor([&] { return !folder.entryList({"*.jpg"}, QDir::Files).isEmpty(); }, 60000),
                 qPrintable(m_sandbox->logText().right(3000)));
        // The printout is being drawn too.
        QVERIFY(QTest::qWaitFor(
            [&] { return m_sandbox->logText().contains(QLatin1String("Task \"T-0\" finish download")); }, 60000));
        peer.send({{"cmd", "exit"}, {"requestID", "bye"}});
        QVERIFY2(peer.waitForDisconnected(3 * kExitTimeoutMs), qPrintable(m_sandbox->logText().right(6000)));
        QVERIFY2(waitForExit(client, 3 * kExitTimeoutMs), qPrintable(m_sandbox->logText().right(6000)));
        QCOMPARE(client->exitStatus(), QProcess::NormalExit);
        QCOMPARE(client->exitCode(), 0);
        const QString log = m_sandbox->logText();
        // What the stop gave up, for whoever runs this again and again.
        for (const QString &line : log.split(QLatin1Char('\n')))
            if (line.contains(QLatin1String("without it")) || line.contains(QLatin1String("without tearing")))
                qInfo().noquote() << line.right(200);
        if (log.contains(QStringLiteral("stopping without it")))
            QVERIFY2(log.contains(QStringLiteral("the client ends without it")), qPrintable(log.right(3000)));
    }

    // A template that never ends runs in its site's worker: another site's
    // requests and a preview on another printer are answered meanwhile,
    // and the workers end with the client, even a killed one.
    void aTemplateThatNeverEndsStallsNoOtherPage()
    {
        ScriptedHttpServer templates;
        QVERIFY(templates.start());
        templates.route(QStringLiteral("/endless.tpl"), ScriptedHttpServer::Response::ok("<% while (true) {} %>"));
        templates.route(QStringLiteral("/label.tpl"),
                        ScriptedHttpServer::Response::ok(R"(<page width="40" height="30"><text>)"
                                                         R"(<%= _data.name %></text></page>)"));
        m_sandbox->addUnpluggedUsbPrinter(QStringLiteral("Other"));
        ClientSocket hostile({}, QStringLiteral("https://hostile.test"));
        QProcess *client = startClient(hostile);
        QVERIFY(client);
        ClientSocket other;
        QVERIFY(other.connect(m_sandbox->webSocketUrl(), *client));

        const auto preview = [&templates](const QString &id, const QString &printer, const QString &path) {
            const QJsonArray contents{QJsonObject{{"templateURL", templates.url(path).toString()},
                                                  {"data", QJsonObject{{"name", "Parcel"}}}}};
            const QJsonObject task{{"taskID", id}, {"printer", printer}, {"preview", true}, {"previewType", "image"},
                                   {"documents", QJsonArray{QJsonObject{{"documentID", "1"}, {"contents", contents}}}}};
            return QJsonObject{{"cmd", "print"}, {"requestID", "R-" + id}, {"task", task}};
        };
        hostile.send(preview(QStringLiteral("T-ENDLESS"), QStringLiteral("Label"), QStringLiteral("/endless.tpl")));
        QVERIFY(QTest::qWaitFor([&] { return templates.requestCount(QStringLiteral("/endless.tpl")) > 0; }, 10000));
        QTest::qWait(500); // the loop is running

        QElapsedTimer clock;
        clock.start();
        const QJsonObject printers = other.request({{"cmd", "getPrinters"}, {"requestID", "list"}});
        QVERIFY(printers.value(QStringLiteral("printers")).toArray().size() >= 2);
        const QJsonObject quick = other.request(
            preview(QStringLiteral("T-QUICK"), QStringLiteral("Other"), QStringLiteral("/label.tpl")), 20000);
        QCOMPARE(quick.value(QStringLiteral("status")).toString(), QStringLiteral("success"));
        QCOMPARE(quick.value(QStringLiteral("previewImage")).toArray().size(), 1);
        qInfo() << "answered after" << clock.elapsed() << "ms";
        // Still looping: the answer came while it ran, not after it.
        for (const QJsonObject &message : hostile.messages())
            QVERIFY(message.value(QStringLiteral("requestID")) != QLatin1String("R-T-ENDLESS")
                    || message.value(QStringLiteral("taskStatus")).toString() != QLatin1String("failed"));

        // One per site and the spare for the next, which is started a while
        // after the first run in the spare the other site took.
        QList<qint64> workers;
        QTRY_COMPARE_WITH_TIMEOUT(
            (workers = childrenNamed(client->processId(), QStringLiteral("ZRPrintTemplateWorker"))).size(), 3, 20000);
        ::kill(pid_t(client->processId()), SIGKILL);
        QVERIFY(waitForExit(client, 10000));
        // Dead, if not yet reaped by whoever took them over.
        for (qint64 worker : workers)
            QVERIFY2(QTest::qWaitFor([worker] { return !isRunning(worker); }, 5000), qPrintable(QString::number(worker)));
    }

    void startEmptiesOutputAndKeepsResourcesAndTemp()
    {
        const QStringList stale{QStringLiteral("output/old.pdf"), QStringLiteral("output/nested/old.png")};
        const QStringList kept{QStringLiteral("resources/keep.txt"), QStringLiteral("temp/keep.txt")};
        for (const QString &name : stale + kept) {
            QDir().mkpath(QFileInfo(m_sandbox->programFile(name)).absolutePath());
            QFile file(m_sandbox->programFile(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
        }

        ClientSocket peer;
        QProcess *client = startClient(peer);
        QVERIFY(client);
        const QDir output(m_sandbox->programFile(QStringLiteral("output")));
        QVERIFY(output.exists());
        QCOMPARE(output.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        for (const QString &name : kept)
            QVERIFY2(QFileInfo::exists(m_sandbox->programFile(name)), qPrintable(name));
        exitClient(peer, client);
    }

    void secondCopyEndsAndLeavesTheFirstAlone()
    {
        ClientSocket peer;
        QProcess *first = startClient(peer);
        QVERIFY(first);
        const QString survivor = m_sandbox->programFile(QStringLiteral("output/printed.pdf"));
        QFile file(survivor);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        QProcess *second = m_sandbox->start();
        QVERIFY(waitForExit(second, kExitTimeoutMs));
        const QString secondOutput = processOutput(second);
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 255);
        QVERIFY(QFileInfo::exists(survivor));
        QVERIFY2(secondOutput.contains(QStringLiteral("Failed to lock process mutex, current pid ")),
                 qPrintable(secondOutput));
        QCOMPARE(first->state(), QProcess::Running);
        exitClient(peer, first);
    }

    // A page of an opaque origin is a site of its own connection, and the
    // sites are numbered anew in each run: the print record, which outlives
    // the run, keeps the same task ID of two runs' pages as two tasks.
    void opaqueSitesOfTwoRunsKeepTheirTasksApart()
    {
        const QJsonObject task = parcelPreview(QStringLiteral("T-OPAQUE"));
        for (int run = 0; run < 2; ++run) {
            ClientSocket peer({}, QStringLiteral("null"));
            QProcess *client = startClient(peer);
            QVERIFY(client);
            const QJsonObject preview = peer.request({{"cmd", "print"}, {"requestID", "R-OPAQUE"}, {"task", task}}, 30000);
            QCOMPARE(preview.value(QStringLiteral("status")).toString(), QStringLiteral("success"));
            exitClient(peer, client);
        }

        QStringList sites;
        {
            QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("record"));
            database.setDatabaseName(m_sandbox->programFile(QStringLiteral("resources/print.db")));
            QVERIFY(database.open());
            QSqlQuery query(database);
            QVERIFY(query.exec(QStringLiteral("select site from task where taskID = 'T-OPAQUE'")));
            while (query.next())
                sites << query.value(0).toString();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("record"));
        QCOMPARE(sites.size(), 2);
        QVERIFY2(sites.first() != sites.last(), qPrintable(sites.join(QLatin1String(", "))));
    }

    // With the open-file limit of a desktop session, a crowd of idle
    // connections to the file server locks out neither the file server nor
    // the WebSocket API: the server holds at most its cap, the oldest
    // making room for new ones, and drops them in time.
    void idleFileServerConnectionsLockNothingOut()
    {
        ClientSocket peer;
        QProcess *client = startClient(peer, {QStringLiteral("prlimit"), QStringLiteral("--nofile=1024:1024")});
        QVERIFY(client);
        // In batches below the listen backlog, each taken in by the program
        // (up to its cap, the oldest closed for the rest) before the next: a
        // connection the kernel drops from a full queue never reaches it.
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        const auto open = [&idle] {
            return std::count_if(idle.cbegin(), idle.cend(), [](const std::unique_ptr<QTcpSocket> &socket) {
                return socket->state() != QAbstractSocket::UnconnectedState;
            });
        };
        for (int batch = 0; batch < 1100 / 44; ++batch) {
            for (int i = 0; i < 44; ++i) {
                idle.push_back(std::make_unique<QTcpSocket>());
                idle.back()->connectToHost(QHostAddress::LocalHost, m_sandbox->fileServerPort());
            }
            QVERIFY2(QTest::qWaitFor([&] { return open() <= HttpFileServer::DefaultMaxConnections; }, 20000),
                     qPrintable(QString::number(open())));
        }
        // Under load the kernel may keep a few of the last batch in its
        // listen queue, where the program never sees them; every connection
        // the program took in is closed by then.
        QVERIFY2(QTest::qWaitFor([&] { return open() <= 44; }, 60000), qPrintable(QString::number(open())));

        const QByteArray answer = fileServerAnswer(m_sandbox->fileServerPort(), "/check.json");
        QVERIFY2(answer.startsWith("HTTP/1.0 200 OK") && answer.contains("online"), answer.constData());

        ClientSocket second;
        QVERIFY(second.connect(m_sandbox->webSocketUrl(), *client));
        const QJsonObject info = second.request({{"cmd", "getAgentInfo"}, {"requestID", "after"}});
        QCOMPARE(info.value(QStringLiteral("version")).toString(), programVersion());
        exitClient(peer, client);
    }

    // With the open-file limit of a desktop session, a crowd of idle
    // WebSockets is held at the cap and the rest refused: the file server
    // and a page already connected are answered, a preview writes its
    // files, and a new page connects once some of the crowd have gone.
    void idleWebSocketsLockNothingOut()
    {
        ClientSocket peer;
        QProcess *client = startClient(peer, {QStringLiteral("prlimit"), QStringLiteral("--nofile=1024:1024")});
        QVERIFY(client);
        // Settled: shaken hands, or closed without.
        const auto settled = [](const std::unique_ptr<QWebSocket> &socket) {
            return socket->state() == QAbstractSocket::ConnectedState
                || socket->state() == QAbstractSocket::UnconnectedState;
        };
        std::vector<std::unique_ptr<QWebSocket>> crowd;
        int accepted = 0;
        // In batches below the listen backlog, until the client refuses.
        while (accepted == int(crowd.size()) && crowd.size() < 1100) {
            for (int i = 0; i < 40; ++i) {
                crowd.push_back(std::make_unique<QWebSocket>(QStringLiteral("https://other.test")));
                crowd.back()->open(m_sandbox->webSocketUrl());
            }
            QVERIFY(QTest::qWaitFor([&] { return std::all_of(crowd.cbegin(), crowd.cend(), settled); }, 20000));
            accepted = int(std::count_if(crowd.cbegin(), crowd.cend(), [](const std::unique_ptr<QWebSocket> &socket) {
                return socket->state() == QAbstractSocket::ConnectedState;
            }));
        }
        QCOMPARE(accepted + 1, WebSocketManager::connectionCapFor(1024));

        const QByteArray probe = fileServerAnswer(m_sandbox->fileServerPort(), "/check.json");
        QVERIFY2(probe.startsWith("HTTP/1.0 200 OK") && probe.contains("online"), probe.constData());
        const QJsonObject task = parcelPreview(QStringLiteral("T-CROWD"));
        const QJsonObject preview = peer.request({{"cmd", "print"}, {"requestID", "R-CROWD"}, {"task", task}}, 30000);
        QCOMPARE(preview.value(QStringLiteral("status")).toString(), QStringLiteral("success"));
        const QJsonArray images = preview.value(QStringLiteral("previewImage")).toArray();
        QCOMPARE(images.size(), 1);
        const QByteArray image = fileServerAnswer(m_sandbox->fileServerPort(),
                                                  QUrl(images.first().toString()).path().toUtf8());
        QVERIFY2(image.startsWith("HTTP/1.0 200 OK"), image.left(200).constData());

        for (int i = 0; i < 10; ++i)
            crowd.at(size_t(i))->close();
        ClientSocket newcomer;
        QVERIFY(newcomer.connect(m_sandbox->webSocketUrl(), *client));
        const QJsonObject info = newcomer.request({{"cmd", "getAgentInfo"}, {"requestID", "newcomer"}});
        QCOMPARE(info.value(QStringLiteral("version")).toString(), programVersion());
        crowd.clear();
        exitClient(peer, client);
    }

    // A logout's SIGTERM while the log is busy ends the client the way the
    // "exit" request does: exit code 0, and every line it logged, the last
    // ones of the shut-down included, in the day's file.
    void terminationSignalStopsInOrder()
    {
        m_sandbox->setSetting(QStringLiteral("Debug/debug"), true); // every reply logged
        ClientSocket peer;
        QProcess *client = startClient(peer);
        QVERIFY(client);
        const int requests = 400;
        for (int i = 0; i < requests; ++i)
            peer.send({{"cmd", "getAgentInfo"}, {"requestID", QStringLiteral("busy-%1").arg(i)}});
        QVERIFY(QTest::qWaitFor([&] { return peer.messages().size() >= requests / 4; }, 10000));
        QVERIFY(::kill(pid_t(client->processId()), SIGTERM) == 0);
        const bool finished = waitForExit(client, kExitTimeoutMs);
        const QString console = processOutput(client);
        QVERIFY2(finished, qPrintable(console));
        QCOMPARE(client->exitStatus(), QProcess::NormalExit);
        QCOMPARE(client->exitCode(), 0);

        const QString log = m_sandbox->logText();
        QVERIFY(log.contains(QStringLiteral("Stop requested by signal 15")));
        QVERIFY(log.contains(QStringLiteral("Shutdown the print agent.")));
        // The console got each line after the file did.
        const QRegularExpression logLine(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\("));
        int lines = 0;
        for (const QString &line : console.split(QLatin1Char('\n'))) {
            if (!logLine.match(line).hasMatch())
                continue;
            ++lines;
            QVERIFY2(log.contains(line), qPrintable(line));
        }
        QVERIFY(lines > requests / 4);
        for (const QJsonObject &message : peer.messages()) {
            const QString id = message.value(QStringLiteral("requestID")).toString();
            QVERIFY2(log.contains(QStringLiteral("\"requestID\":\"%1\"").arg(id)), qPrintable(id));
        }
    }

    // A stop in the first moments, while the log starts or the TLS identity
    // is made, ends the client in order too, and leaves its identity whole.
    void terminationSignalAtStartEndsInOrder_data()
    {
        QTest::addColumn<QString>("shownBy");
        QTest::newRow("as the log starts") << QStringLiteral("log");
        QTest::newRow("while the identity is made") << QStringLiteral("resources/ca");
    }
    void terminationSignalAtStartEndsInOrder()
    {
        QFETCH(QString, shownBy);
        const QString shown = m_sandbox->programFile(shownBy);
        QProcess *client = m_sandbox->start();
        QCOMPARE(client->state(), QProcess::Running);
        QElapsedTimer waited;
        waited.start();
        while (!QFileInfo::exists(shown) && client->state() == QProcess::Running && waited.elapsed() < 20000)
            QThread::usleep(200);
        QVERIFY2(QFileInfo::exists(shown), qPrintable(processOutput(client)));
        QVERIFY(::kill(pid_t(client->processId()), SIGTERM) == 0);
        QVERIFY2(waitForExit(client, kExitTimeoutMs), qPrintable(processOutput(client)));
        QCOMPARE(client->exitStatus(), QProcess::NormalExit);
        QCOMPARE(client->exitCode(), 0);
        QVERIFY(m_sandbox->logText().contains(QStringLiteral("Stop requested by signal 15")));
        const QStringList identity = QDir(m_sandbox->identityFolder()).entryList(QDir::Files);
        QVERIFY2(identity.isEmpty() || identity.size() == 4, qPrintable(identity.join(' ')));
    }

    void busyWebSocketPortEndsStart()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, m_sandbox->webSocketPort()));
        QProcess *client = m_sandbox->start();
        if (!waitForExit(client, kStartTimeoutMs)) {
            qWarning().noquote() << processOutput(client);
            QFAIL("The client did not end");
        }
        QCOMPARE(client->exitStatus(), QProcess::NormalExit);
        QCOMPARE(client->exitCode(), 255);
        const QString log = m_sandbox->logText();
        QVERIFY2(log.contains(QStringLiteral("Failed to initialize printing service.")), qPrintable(log));
    }

    void secureServersWorkOnAFreshFolder()
    {
        ClientSocket plain;
        QProcess *client = startClient(plain);
        QVERIFY(client);
        const QList<QSslCertificate> roots = installedRoots();
        QCOMPARE(roots.size(), 1);
        QCOMPARE(roots, QSslCertificate::fromPath(LocalIdentity::caCertPath(m_sandbox->identityFolder())));

        for (quint16 port : {m_sandbox->secureWebSocketPort(), m_sandbox->secureFileServerPort()}) {
            for (const QString &name : {QStringLiteral("localhost"), QStringLiteral("127.0.0.1")})
                QVERIFY2(!verifiedServerCertificate(port, name, roots).isNull(),
                         qPrintable(QStringLiteral("%1 as %2").arg(port).arg(name)));
        }
        ClientSocket secure(roots);
        QVERIFY(secure.connect(m_sandbox->secureWebSocketUrl(), *client));
        const QJsonObject info = secure.request({{"cmd", "getAgentInfo"}, {"requestID", "tls"}});
        QCOMPARE(info.value(QStringLiteral("version")).toString(), programVersion());

        // Browsers read the same root from the user's NSS database.
        const QByteArray root = roots.first().toDer();
        NssCertStore nss(m_sandbox->nssDatabase(), QStandardPaths::findExecutable(QStringLiteral("certutil")));
        QTRY_VERIFY_WITH_TIMEOUT(nss.certificates(NssCertStore::nicknameFor(root)).contains(root), 30000);
        exitClient(plain, client);
    }

    void identityIsReusedAndAnExpiredServerCertificateRenewed()
    {
        ClientSocket first;
        QProcess *client = startClient(first);
        QVERIFY(client);
        const QList<QSslCertificate> roots = installedRoots();
        QCOMPARE(roots.size(), 1);
        const QSslCertificate server = verifiedServerCertificate(m_sandbox->secureWebSocketPort(),
                                                                 QStringLiteral("localhost"), roots);
        QVERIFY(!server.isNull());
        exitClient(first, client);

        ClientSocket second;
        client = startClient(second);
        QVERIFY(client);
        QCOMPARE(verifiedServerCertificate(m_sandbox->secureWebSocketPort(), QStringLiteral("localhost"), roots)
                     .digest(QCryptographicHash::Sha256),
                 server.digest(QCryptographicHash::Sha256));
        exitClient(second, client);

        const QString folder = m_sandbox->identityFolder();
        QVERIFY(resignCertificateFile(LocalIdentity::serverCertPath(folder), LocalIdentity::caKeyPath(folder), -30, -1));
        ClientSocket third;
        client = startClient(third);
        QVERIFY(client);
        const QSslCertificate renewed = verifiedServerCertificate(m_sandbox->secureFileServerPort(),
                                                                  QStringLiteral("127.0.0.1"), roots);
        QVERIFY(!renewed.isNull());
        QVERIFY(renewed != server);
        QVERIFY(renewed.expiryDate() > QDateTime::currentDateTimeUtc().addDays(30));
        QCOMPARE(installedRoots(), roots);
        exitClient(third, client);
    }

    // A client whose output nobody reads any more (its launcher's pipe has
    // closed) goes on: what it writes there fails without ending it.
    void outputNobodyReadsDoesNotEndTheClient()
    {
        // A plain file where the log folder belongs: the client says so on
        // its standard error, line after line.
        QDir(m_sandbox->programFile(QStringLiteral("log"))).removeRecursively();
        QFile blocker(m_sandbox->programFile(QStringLiteral("log")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        ClientSocket peer;
        // The pipe's reader ends at once.
        QProcess *client = startClient(peer, {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                              QStringLiteral("\"$1\" 2>&1 | true"), QStringLiteral("sh")});
        QVERIFY(client);
        for (int i = 0; i < 20; ++i) {
            const QJsonObject info = peer.request({{"cmd", "getAgentInfo"}, {"requestID", QString::number(i)}});
            QCOMPARE(info.value(QStringLiteral("version")).toString(), programVersion());
        }
        exitClient(peer, client);
    }

    void unwritableIdentityFolderLeavesThePlainServers()
    {
        // A plain file where the identity folder belongs: not even root can
        // write there.
        QFile blocker(m_sandbox->identityFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        ClientSocket peer;
        QProcess *client = startClient(peer);
        QVERIFY(client);
        const QJsonObject info = peer.request({{"cmd", "getAgentInfo"}, {"requestID", "plain"}});
        QCOMPARE(info.value(QStringLiteral("version")).toString(), programVersion());
        QCOMPARE(probeStatus(m_sandbox->fileServerPort()), QByteArray("HTTP/1.0 200 OK"));
        QVERIFY(!listens(m_sandbox->secureWebSocketPort()));
        QVERIFY(!listens(m_sandbox->secureFileServerPort()));
        exitClient(peer, client);

        // One critical line says it; the secure servers add none of their own.
        QStringList critical;
        for (const QString &line : m_sandbox->logText().split(QLatin1Char('\n'))) {
            for (const char *source : {"local_identity", "printing_service_extend", "web_socket_manager",
                                       "http_file_server", "cert_manager"}) {
                if (line.contains(QStringLiteral(") ERROR %1.cpp:").arg(QLatin1String(source))))
                    critical << line;
            }
        }
        QVERIFY2(critical.size() == 1, qPrintable(critical.join(QLatin1Char('\n'))));
        QVERIFY2(critical.first().endsWith(QStringLiteral("Failed to open server certificates.")),
                 qPrintable(critical.first()));
    }

    void makeDirCreatesOnlyWhatIsMissing()
    {
        QTemporaryDir root;
        const QDir dir(root.path());
        makeDir(dir, QStringLiteral("resources"));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("resources"))).isDir());

        QFile kept(dir.filePath(QStringLiteral("resources/print.db")));
        QVERIFY(kept.open(QIODevice::WriteOnly));
        kept.close();
        makeDir(dir, QStringLiteral("resources"));
        QVERIFY(kept.exists());

        // A file in the way: warned about, and start-up goes on.
        QFile blocker(dir.filePath(QStringLiteral("temp")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        LogCapture log;
        makeDir(dir, QStringLiteral("temp"));
        QVERIFY(log.contains(QStringLiteral("Directory not found: \"temp\"")));
        QVERIFY(QFileInfo(blocker.fileName()).isFile());
    }

    void cleanDirLeavesAnEmptyFolder_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::newRow("missing") << QStringList();
        QTest::newRow("empty") << QStringList{QStringLiteral("output/")};
        QTest::newRow("nested files")
            << QStringList{QStringLiteral("output/a.pdf"), QStringLiteral("output/deep/er/b.png")};
    }

    void cleanDirLeavesAnEmptyFolder()
    {
        QFETCH(QStringList, before);
        QTemporaryDir root;
        const QDir dir(root.path());
        for (const QString &name : before) {
            QDir().mkpath(QFileInfo(dir.filePath(name)).absolutePath());
            if (name.endsWith(QLatin1Char('/')))
                continue;
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QFile sibling(dir.filePath(QStringLiteral("outputs.txt")));
        QVERIFY(sibling.open(QIODevice::WriteOnly));
        sibling.close();

        cleanDir(dir, QStringLiteral("output"));
        const QDir output(dir.filePath(QStringLiteral("output")));
        QVERIFY(output.exists());
        QCOMPARE(output.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(sibling.exists());
    }

    // Links lead out of the program folder: they go, their targets stay.
    void cleanDirKeepsLinkTargets_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("output itself") << QStringLiteral("output");
        QTest::newRow("inside output") << QStringLiteral("output/shared");
    }

    void cleanDirKeepsLinkTargets()
    {
        QFETCH(QString, link);
        QTemporaryDir root;
        QTemporaryDir elsewhere;
        const QDir dir(root.path());
        const QStringList kept{QStringLiteral("precious.pdf"), QStringLiteral("deep/er.png")};
        for (const QString &name : kept) {
            QDir().mkpath(QFileInfo(elsewhere.filePath(name)).absolutePath());
            QFile file(elsewhere.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QDir().mkpath(QFileInfo(dir.filePath(link)).absolutePath());
        QVERIFY(QFile::link(elsewhere.path(), dir.filePath(link)));

        cleanDir(dir, QStringLiteral("output"));
        const QFileInfo output(dir.filePath(QStringLiteral("output")));
        QVERIFY(output.isDir());
        QVERIFY(!output.isSymLink());
        QCOMPARE(QDir(output.filePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList());
        for (const QString &name : kept)
            QVERIFY2(QFileInfo::exists(elsewhere.filePath(name)), qPrintable(name));
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
