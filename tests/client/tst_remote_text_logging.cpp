#include "fake_peer.h"
#include "adapter/remote/remote_connection.h"
#include "configuration.h"
#include "discover_helper.h"
#include "http_file_server.h"
#include "logger.h"
#include "client_socket.h"
#include "free_ports.h"
#include "print_document.h"
#include "scripted_printing_service.h"
#include "settings_store.h"
#include "temp_program_folder.h"
#include "web_socket_config.h"
#include "web_socket_manager.h"

#include <QNetworkAccessManager>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

const QDateTime kNow(QDate(2024, 5, 6), QTime(10, 0));

// A burst small enough that a short flood runs through it; the clock
// stands still, so nothing comes back.
Logger::Bounds floodBounds()
{
    Logger::Bounds bounds;
    bounds.siteBurstBytes = 16 << 10;
    return bounds;
}
// What a flood may add: a burst for each of the few sites it passes.
constexpr qint64 kFloodBound = 4 * (16 << 10);

// The program's log as it runs: a real logger writing its day file, fed
// by the Qt messages of this process. Counts the messages that hold a
// text, before the bounds see them, so a test knows when a flood has
// been handled.
class LogFile
{
public:
    explicit LogFile(const QString &folder, const QString &counted)
    {
        s_counted = counted;
        s_seen = 0;
        m_logger.setClock([] { return kNow; });
        m_logger.setBounds(floodBounds());
        m_logger.start(folder + QStringLiteral("/log/ZRPrint"), 1);
        s_logger = &m_logger;
        m_previous = qInstallMessageHandler(&LogFile::handler);
        m_path = folder + QStringLiteral("/log/ZRPrint_") + kNow.toString("yyyy_MM_dd") + QStringLiteral(".log");
    }
    ~LogFile()
    {
        qInstallMessageHandler(m_previous);
        s_logger = nullptr;
    }

    QByteArray content()
    {
        // Returns once the logger thread has written all queued before.
        QMetaObject::invokeMethod(&m_logger, [] {}, Qt::BlockingQueuedConnection);
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static int seen() { return s_seen; }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (text.contains(s_counted))
            ++s_seen;
        if (Logger *logger = s_logger)
            logger->handleMessage(type, context, text);
    }

    inline static std::atomic<Logger *> s_logger{nullptr};
    inline static QString s_counted;
    inline static std::atomic<int> s_seen{0};
    Logger m_logger;
    QtMessageHandler m_previous = nullptr;
    QString m_path;
};

enum Route { Markup, FileServerPath, WebSocketMessages, DiscoveryDatagrams, PeerLines };

} // namespace

class TestRemoteTextLogging : public QObject
{
    Q_OBJECT

    TempProgramFolder m_folder;
    QNetworkAccessManager m_nam;

    // Invalid markup the size of a large request, written by a template.
    static void sendMarkup(int count)
    {
        for (int i = 0; i < count; ++i) {
            PrintDocument document(QStringLiteral("doc"));
            document.addMarkup(QStringLiteral("<page><text>") + QString(15 << 20, QLatin1Char('x')));
            QSet<QString> fonts;
            QByteArray fallback;
            QVERIFY(!document.loadPages(fonts, fallback));
        }
    }

    void requestPaths(int count)
    {
        HttpFileServer server(m_folder.filePath("output"), false);
        QVERIFY(server.start(QHostAddress::LocalHost, 0, 0));
        const QByteArray request = "GET /" + QByteArray(60000, 'a') + ".pdf HTTP/1.1\r\n\r\n";
        for (int i = 0; i < count; ++i) {
            QTcpSocket socket;
            QSignalSpy closed(&socket, &QAbstractSocket::disconnected);
            socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
            QVERIFY(socket.waitForConnected(5000));
            socket.write(request);
            QVERIFY(closed.wait(5000));
        }
    }

    // A page of another origin over ws:// that sends text that is not JSON.
    void sendWebSocketMessages(int count)
    {
        const quint16 port = freeLoopbackPorts(1);
        WebSocketConfig *config = Configuration::instance()->webSocketConfig();
        config->setListenAddress(QHostAddress::LocalHost);
        config->setNonSecurePort(port);
        auto *service = new ScriptedPrintingService(&m_nam);
        auto manager = std::make_unique<WebSocketManager>(service);
        QVERIFY(manager->start(QSslConfiguration()));
        ClientSocket page({}, QStringLiteral("https://other.test"));
        QVERIFY(page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port))));
        const QString invalid = QStringLiteral("{") + QString(1100, QLatin1Char('x'));
        for (int i = 0; i < count; ++i)
            page.socket().sendTextMessage(invalid);
        QTRY_COMPARE_WITH_TIMEOUT(LogFile::seen(), count, 20000);
        manager.reset();
        delete service;
    }

    // A LAN host that sends datagrams the discovery does not know.
    static void sendDatagrams(int count)
    {
        QUdpSocket probe;
        QVERIFY(probe.bind(QHostAddress(QHostAddress::LocalHost), 0));
        const quint16 port = probe.localPort();
        probe.close();
        SettingsStore *settings = Configuration::instance()->settings();
        settings->setValue("Debug/broadcastAddress", "127.0.0.1");
        settings->setValue("General/broadcastPort", port);
        DiscoverHelper helper;
        QVERIFY(helper.init());
        QUdpSocket host;
        QVERIFY(host.bind(QHostAddress(QHostAddress::LocalHost), 0));
        const QByteArray datagram = "{\"cmd\":\"" + QByteArray(1100, 'x') + "\"}";
        // In rounds, each handled before the next, so none is lost to a
        // full receive buffer.
        for (int sent = 0; sent < count;) {
            for (int i = 0; i < 50 && sent < count; ++i, ++sent)
                QCOMPARE(host.writeDatagram(datagram, QHostAddress::LocalHost, port), qint64(datagram.size()));
            QTRY_COMPARE_WITH_TIMEOUT(LogFile::seen(), sent, 10000);
        }
    }

    // A configured peer that answers with lines that are not JSON.
    static void sendPeerLines(int count)
    {
        FakePeer peer;
        QVERIFY(peer.start());
        RemoteConnection::setPortForTests(peer.port());
        RemoteConnection connection(QStringLiteral("127.0.0.1"));
        QTRY_VERIFY(connection.isConnected());
        const QString line = QStringLiteral("not json ") + QString(1100, QLatin1Char('x'));
        for (int i = 0; i < count; ++i)
            peer.send(line);
        QTRY_COMPARE_WITH_TIMEOUT(LogFile::seen(), count, 20000);
    }

private slots:
    void initTestCase()
    {
        m_folder.useAllUsersProfile();
        QVERIFY(QDir().mkpath(m_folder.filePath("output")));
    }

    // Whatever a page or peer sends, the log grows by at most the bound,
    // and the program's next line is still written.
    void floodsStayWithinTheBound_data()
    {
        QTest::addColumn<int>("route");
        QTest::addColumn<QString>("counted");
        QTest::addColumn<int>("count");
        QTest::addColumn<qint64>("bound");
        // One excerpt per line where a line is all it takes.
        QTest::newRow("invalid markup of 15 MiB") << int(Markup) << "Failed to parse xml" << 1 << qint64(2048);
        QTest::newRow("file-server path of 60 000 characters")
            << int(FileServerPath) << "not exist." << 3 << qint64(3 * 2048);
        QTest::newRow("WebSocket messages") << int(WebSocketMessages) << "parse JSON data failed" << 200
                                            << kFloodBound;
        QTest::newRow("discovery datagrams") << int(DiscoveryDatagrams) << "unknow cmd:" << 200 << kFloodBound;
        QTest::newRow("peer lines") << int(PeerLines) << "Failed to parse data" << 200 << kFloodBound;
    }

    void floodsStayWithinTheBound()
    {
        QFETCH(int, route);
        QFETCH(QString, counted);
        QFETCH(int, count);
        QFETCH(qint64, bound);
        TempProgramFolder logFolder;
        LogFile log(logFolder.filePath("program"), counted);
        qInfo("before");
        const qint64 before = log.content().size();

        switch (Route(route)) {
        case Markup: sendMarkup(count); break;
        case FileServerPath: requestPaths(count); break;
        case WebSocketMessages: sendWebSocketMessages(count); break;
        case DiscoveryDatagrams: sendDatagrams(count); break;
        case PeerLines: sendPeerLines(count); break;
        }
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(LogFile::seen(), count);

        const qint64 growth = log.content().size() - before;
        QVERIFY2(growth <= bound, qPrintable(QStringLiteral("the log grew by %1 bytes").arg(growth)));
        qInfo("the program's own line after the flood");
        QVERIFY(log.content().endsWith(" the program's own line after the flood\n"));
    }
};

QTEST_MAIN(TestRemoteTextLogging)
#include "tst_remote_text_logging.moc"
