#include "client_sandbox.h"
#include "client_socket.h"
#include "http_file_server.h"
#include "log_capture.h"
#include "program_version.h"
#include "start_up.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

const int kStartTimeoutMs = 60000;
const int kExitTimeoutMs = 30000;

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ClientSandbox> m_sandbox;

    // Starts the client and waits until its WebSocket port answers.
    QProcess *startClient(ClientSocket &peer)
    {
        QProcess *client = m_sandbox->start();
        if (!client->waitForStarted(10000)
            || !peer.connect(m_sandbox->webSocketUrl(), *client)) {
            qWarning().noquote() << "The client did not answer:" << processOutput(client);
            return nullptr;
        }
        return client;
    }

    // The "exit" request is answered, then the client ends with 0.
    void exitClient(ClientSocket &peer, QProcess *client)
    {
        const QJsonObject reply = peer.request({{"cmd", "exit"}, {"requestID", "bye"}});
        QCOMPARE(reply.value(QStringLiteral("cmd")).toString(), QStringLiteral("exit"));
        QCOMPARE(reply.value(QStringLiteral("status")).toString(), QStringLiteral("success"));
        QVERIFY2(client->waitForFinished(kExitTimeoutMs), qPrintable(processOutput(client)));
        QCOMPARE(client->exitStatus(), QProcess::NormalExit);
        QCOMPARE(client->exitCode(), 0);
    }

private slots:
    void init()
    {
        m_sandbox = std::make_unique<ClientSandbox>(QStringLiteral(ZR_CLIENT_PROGRAM));
        QVERIFY(m_sandbox->isValid());
        QVERIFY(m_sandbox->writeSettings());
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
        QVERIFY(second->waitForFinished(10000));
        const QString secondOutput = processOutput(second);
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
        ClientSocket peer;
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

        ClientSocket second;
        QVERIFY(second.connect(m_sandbox->webSocketUrl(), *client));
        const QJsonObject info = second.request({{"cmd", "getAgentInfo"}, {"requestID", "after"}});
        QCOMPARE(info.value(QStringLiteral("version")).toString(), programVersion());
        exitClient(peer, client);
    }

    void busyWebSocketPortEndsStart()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, m_sandbox->webSocketPort()));
        QProcess *client = m_sandbox->start();
        if (!client->waitForFinished(kStartTimeoutMs)) {
            qWarning().noquote() << processOutput(client);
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
};

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
