#include "free_ports.h"
#include "http_file_server.h"
#include "log_capture.h"
#include "program_version.h"
#include "start_up.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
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

// Everything a run of the client may touch, in one throwaway folder: its
// program folder, home, XDG folders (the runtime folder holds the instance
// lock, so copies started here meet only each other) and temp folder.
class Sandbox
{
public:
    Sandbox()
    {
        for (const char *name : {"program/resources", "home", "config", "data", "cache", "tmp", "runtime"})
            QDir().mkpath(m_root.filePath(QLatin1String(name)));
        QFile::setPermissions(m_root.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.remove(QStringLiteral("ALLUSERSPROFILE"));
        m_environment.insert(QStringLiteral("ZRPRINT_HOME"), programFolder());
        m_environment.insert(QStringLiteral("HOME"), m_root.filePath(QStringLiteral("home")));
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("config")));
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_root.filePath(QStringLiteral("data")));
        m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_root.filePath(QStringLiteral("cache")));
        m_environment.insert(QStringLiteral("TMPDIR"), m_root.filePath(QStringLiteral("tmp")));
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root.filePath(QStringLiteral("runtime")));
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // No spooler answers here.
        m_environment.insert(QStringLiteral("CUPS_SERVER"), m_root.filePath(QStringLiteral("no-cupsd.sock")));
        // The test runner points the trust stores at private folders; a run
        // without it must not reach the machine's own.
        for (const char *name : {"ZRPRINT_ROOT_STORE", "ZRPRINT_NSS_DB"}) {
            const QString key = QLatin1String(name);
            if (m_environment.value(key).isEmpty())
                m_environment.insert(key, m_root.filePath(key.toLower()));
        }
    }

    ~Sandbox()
    {
        for (const std::unique_ptr<QProcess> &process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    bool isValid() const { return m_root.isValid(); }
    QString programFolder() const { return m_root.filePath(QStringLiteral("program")); }
    QString programFile(const QString &name) const { return programFolder() + QLatin1Char('/') + name; }
    quint16 webSocketPort() const { return quint16(m_firstPort + 2); }
    quint16 fileServerPort() const { return m_firstPort; }

    // Settings with free loopback ports, no monitor program, and the
    // service hosts on a closed loopback port.
    bool writeSettings()
    {
        m_firstPort = freeLoopbackPorts(5);
        if (!m_firstPort)
            return false;
        QSettings settings(programFile(QStringLiteral("resources/zr_print.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("General/localFileServerPort"), m_firstPort);
        settings.setValue(QStringLiteral("SocketInfo/nonSecurePort"), m_firstPort + 2);
        settings.setValue(QStringLiteral("SocketInfo/securePort"), m_firstPort + 3);
        settings.setValue(QStringLiteral("General/broadcastPort"), m_firstPort + 4);
        settings.setValue(QStringLiteral("SocketInfo/listenAddress"), QStringLiteral("127.0.0.1"));
        settings.setValue(QStringLiteral("Debug/broadcastAddress"), QStringLiteral("127.0.0.1"));
        settings.setValue(QStringLiteral("Debug/needMonitor"), false);
        settings.sync();

        QSettings services(programFile(QStringLiteral("resources/zr_services.ini")), QSettings::IniFormat);
        const QString closed = QStringLiteral("127.0.0.1:1");
        for (const char *key : {"content/host", "support/host", "update/host", "hosts/content", "hosts/gateway",
                                "hosts/gatewaySandbox", "hosts/advertising", "hosts/internationalTemplate"})
            services.setValue(QLatin1String(key), closed);
        services.setValue(QStringLiteral("httpdns/serviceUrl"), QStringLiteral("http://") + closed);
        services.sync();
        return settings.status() == QSettings::NoError && services.status() == QSettings::NoError;
    }

    QProcess *start()
    {
        m_processes.push_back(std::make_unique<QProcess>());
        QProcess *process = m_processes.back().get();
        process->setProcessEnvironment(m_environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->setWorkingDirectory(m_root.path());
        process->start(QStringLiteral(ZR_CLIENT_PROGRAM), QStringList());
        return process;
    }

    // Every log file the client wrote, in one text.
    QString logText() const
    {
        QString text;
        QDirIterator files(programFile(QStringLiteral("log")), {QStringLiteral("*.log")}, QDir::Files);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

private:
    QTemporaryDir m_root;
    QProcessEnvironment m_environment;
    quint16 m_firstPort = 0;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// A WebSocket connection to the client that keeps the text frames it gets.
class Peer
{
public:
    Peer()
    {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived,
                         [this](const QString &text) { m_frames << text; });
    }

    // Tries until the client answers, gives up when it has ended.
    bool connect(quint16 port, const QProcess &client)
    {
        const QUrl url(QStringLiteral("ws://127.0.0.1:%1").arg(port));
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < kStartTimeoutMs && client.state() == QProcess::Running) {
            QSignalSpy connected(&m_socket, &QWebSocket::connected);
            QSignalSpy failed(&m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error));
            m_socket.open(url);
            if (!QTest::qWaitFor([&] { return !connected.isEmpty() || !failed.isEmpty(); }, 10000))
                return false;
            if (!connected.isEmpty())
                return true;
            m_socket.abort();
            QTest::qWait(200);
        }
        return false;
    }

    void send(const QByteArray &json) { m_socket.sendTextMessage(QString::fromUtf8(json)); }
    const QStringList &frames() const { return m_frames; }

    // The reply to a request that carries `requestID`.
    QJsonObject request(const QByteArray &json)
    {
        const QString requestID = QJsonDocument::fromJson(json).object().value(QStringLiteral("requestID")).toString();
        m_socket.sendTextMessage(QString::fromUtf8(json));
        QJsonObject reply;
        const bool answered = QTest::qWaitFor([&] {
            for (const QString &frame : qAsConst(m_frames)) {
                const QJsonObject object = QJsonDocument::fromJson(frame.toUtf8()).object();
                if (object.value(QStringLiteral("requestID")).toString() == requestID) {
                    reply = object;
                    return true;
                }
            }
            return false;
        }, 10000);
        if (!answered)
            qWarning().noquote() << "No reply to" << requestID;
        return reply;
    }

private:
    QWebSocket m_socket;
    QStringList m_frames;
};

QString output(QProcess *process)
{
    return QString::fromLocal8Bit(process->readAll());
}

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Sandbox> m_sandbox;

    // Starts the client and waits until its WebSocket port answers.
    QProcess *startClient(Peer &peer)
    {
        QProcess *client = m_sandbox->start();
        if (!client->waitForStarted(10000) || !peer.connect(m_sandbox->webSocketPort(), *client)) {
            qWarning().noquote() << "The client did not answer:" << output(client);
            return nullptr;
        }
        return client;
    }

    // The "exit" request is answered, then the client ends with 0.
    void exitClient(Peer &peer, QProcess *client)
    {
        const QJsonObject reply = peer.request(R"({"cmd":"exit","requestID":"bye"})");
        QCOMPARE(reply.value(QStringLiteral("cmd")).toString(), QStringLiteral("exit"));
        QCOMPARE(reply.value(QStringLiteral("status")).toString(), QStringLiteral("success"));
        QVERIFY2(client->waitForFinished(kExitTimeoutMs), qPrintable(output(client)));
        QCOMPARE(client->exitStatus(), QProcess::NormalExit);
        QCOMPARE(client->exitCode(), 0);
    }

private slots:
    void init()
    {
        m_sandbox = std::make_unique<Sandbox>();
        QVERIFY(m_sandbox->isValid());
        QVERIFY(m_sandbox->writeSettings());
    }

    void cleanup() { m_sandbox.reset(); }

    void answersAndEndsOnExitRequest()
    {
        Peer peer;
        QProcess *client = startClient(peer);
        QVERIFY(client);
        const QJsonObject info = peer.request(R"({"cmd":"getAgentInfo","requestID":"who"})");
        QCOMPARE(info.value(QStringLiteral("version")).toString(), programVersion());
        exitClient(peer, client);
        const QString log = m_sandbox->logText();
        QVERIFY2(log.contains(QStringLiteral("Start printing client.")), qPrintable(log));
        QVERIFY(log.contains(QStringLiteral("ZRPrint %1 (").arg(programVersion())));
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

        Peer peer;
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
        Peer peer;
        QProcess *first = startClient(peer);
        QVERIFY(first);
        const QString survivor = m_sandbox->programFile(QStringLiteral("output/printed.pdf"));
        QFile file(survivor);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        QProcess *second = m_sandbox->start();
        QVERIFY(second->waitForFinished(10000));
        const QString secondOutput = output(second);
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 255);
        QVERIFY(QFileInfo::exists(survivor));
        QVERIFY2(secondOutput.contains(QStringLiteral("Failed to lock process mutex, current pid ")),
                 qPrintable(secondOutput));
        QCOMPARE(first->state(), QProcess::Running);
        exitClient(peer, first);
    }

    // With the open-file limit of a desktop session, a crowd of idle
    // connections to the file server locks out neither the file server nor
    // the WebSocket API: each is refused at the cap or dropped in time.
    void idleFileServerConnectionsLockNothingOut()
    {
        Peer peer;
        QProcess *client = startClient(peer);
        QVERIFY(client);
        QCOMPARE(QProcess::execute(QStringLiteral("prlimit"),
                                   {QStringLiteral("--pid"), QString::number(client->processId()),
                                    QStringLiteral("--nofile=1024:1024")}),
                 0);
        // In batches below the listen backlog, each taken in by the program
        // (kept up to its cap, the rest refused) before the next: a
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
        QVERIFY2(QTest::qWaitFor([&] { return open() == 0; }, 60000), qPrintable(QString::number(open())));

        QTcpSocket get;
        get.connectToHost(QHostAddress::LocalHost, m_sandbox->fileServerPort());
        QVERIFY(get.waitForConnected(10000));
        get.write("GET /check.json HTTP/1.1\r\n\r\n");
        QByteArray answer;
        QVERIFY(QTest::qWaitFor([&] {
            answer += get.readAll();
            return get.state() == QAbstractSocket::UnconnectedState;
        }, 10000));
        QVERIFY2(answer.startsWith("HTTP/1.0 200 OK") && answer.contains("online"), answer.constData());

        Peer second;
        QVERIFY(second.connect(m_sandbox->webSocketPort(), *client));
        const QJsonObject info = second.request(R"({"cmd":"getAgentInfo","requestID":"after"})");
        QCOMPARE(info.value(QStringLiteral("version")).toString(), programVersion());
        exitClient(peer, client);
    }

    // A logout's SIGTERM while the log is busy ends the client the way the
    // "exit" request does: exit code 0, and every line it logged, the last
    // ones of the shut-down included, in the day's file.
    void terminationSignalStopsInOrder()
    {
        {
            QSettings settings(m_sandbox->programFile(QStringLiteral("resources/zr_print.ini")), QSettings::IniFormat);
            settings.setValue(QStringLiteral("Debug/debug"), true); // every reply logged
        }
        Peer peer;
        QProcess *client = startClient(peer);
        QVERIFY(client);
        const int requests = 400;
        for (int i = 0; i < requests; ++i)
            peer.send(QStringLiteral(R"({"cmd":"getAgentInfo","requestID":"busy-%1"})").arg(i).toUtf8());
        QVERIFY(QTest::qWaitFor([&] { return peer.frames().size() >= requests / 4; }, 10000));
        QVERIFY(::kill(pid_t(client->processId()), SIGTERM) == 0);
        const bool finished = client->waitForFinished(kExitTimeoutMs);
        const QString console = output(client);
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
        for (const QString &frame : peer.frames()) {
            const QString id = QJsonDocument::fromJson(frame.toUtf8()).object().value(QStringLiteral("requestID")).toString();
            QVERIFY2(log.contains(QStringLiteral("\"requestID\":\"%1\"").arg(id)), qPrintable(id));
        }
    }

    void busyWebSocketPortEndsStart()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, m_sandbox->webSocketPort()));
        QProcess *client = m_sandbox->start();
        if (!client->waitForFinished(kStartTimeoutMs)) {
            qWarning().noquote() << output(client);
            QFAIL("The client did not end");
        }
        QCOMPARE(client->exitStatus(), QProcess::NormalExit);
        QCOMPARE(client->exitCode(), 255);
        const QString log = m_sandbox->logText();
        QVERIFY2(log.contains(QStringLiteral("Failed to initialize printing service.")), qPrintable(log));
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
