#include "configuration.h"
#include "log_capture.h"
#include "client_socket.h"
#include "free_ports.h"
#include "lan_listening.h"
#include "network_namespaces.h"
#include "page_write_watch.h"
#include "rate_clock.h"
#include "scripted_printing_service.h"
#include "split_message_sender.h"
#include "temp_program_folder.h"
#include "test_certificates.h"
#include "web_socket_config.h"
#include "web_socket_frame_reader.h"
#include "web_socket_manager.h"
#include "web_socket_worker.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <cerrno>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString kOrigin = QStringLiteral("https://shop.test");
const QString kAgentInfo = json("{'cmd':'getAgentInfo'}");

// Holds every thread that parses large requests until released.
class HeldParsers
{
public:
    HeldParsers()
    {
        for (int i = 0; i < m_pool->maxThreadCount(); ++i) {
            m_pool->start([this] {
                m_started.release();
                m_release.acquire();
            });
        }
        m_started.acquire(m_pool->maxThreadCount());
    }
    ~HeldParsers()
    {
        release();
        m_pool->waitForDone();
    }
    void release()
    {
        m_release.release(m_pool->maxThreadCount() - m_released);
        m_released = m_pool->maxThreadCount();
    }

private:
    QThreadPool *m_pool = WebSocketWorker::requestParsers();
    QSemaphore m_started;
    QSemaphore m_release;
    int m_released = 0;
};

constexpr int MiB = 1024 * 1024;

// A getAgentInfo request of that many bytes.
QByteArray paddedRequest(const QString &requestID, int bytes)
{
    QByteArray request = json("{'cmd':'getAgentInfo','requestID':'%1','pad':'").arg(requestID).toUtf8();
    return request + QByteArray(bytes - request.size() - 2, 'x') + "\"}";
}

// Turns the event loop without pause until the condition holds or the time
// is up. QTRY does too, but waits twice as long again once it fails; and
// QTest::qWaitFor sleeps between turns, so the client here answers a page
// that floods it far more slowly than it would on its own.
template<typename Condition>
bool turnUntil(Condition condition, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition() && waited.elapsed() < timeoutMs)
        QTest::qWait(50);
    return condition();
}

// A getAgentInfo request whose answer echoes a request ID of that many bytes.
QByteArray echoingRequest(int idBytes)
{
    return json("{'cmd':'getAgentInfo','requestID':'%1'}").arg(QString(idBytes, QLatin1Char('x'))).toUtf8();
}

// Pages that keep messages unfinished: each writes a piece of its message
// to its connection at every tick.
class SlowSenders
{
public:
    explicit SlowSenders(int intervalMs) { m_timer.setInterval(intervalMs); }

    // Opens a connection that sends the first frame, then the piece at every tick.
    SplitMessageSender *add(quint16 port, const QString &origin, const QByteArray &first, const QByteArray &piece)
    {
        auto sender = std::make_unique<SplitMessageSender>();
        if (!sender->open(port, origin))
            return nullptr;
        sender->socket.write(first);
        SplitMessageSender *added = sender.get();
        QObject::connect(&m_timer, &QTimer::timeout, &added->socket, [added, piece] {
            if (added->socket.state() == QAbstractSocket::ConnectedState)
                added->socket.write(piece);
        });
        m_senders.push_back(std::move(sender));
        m_timer.start();
        return added;
    }

    int connected() const
    {
        return int(std::count_if(m_senders.begin(), m_senders.end(), [](const auto &sender) {
            return sender->socket.state() == QAbstractSocket::ConnectedState;
        }));
    }

private:
    QTimer m_timer;
    std::vector<std::unique_ptr<SplitMessageSender>> m_senders;
};

// A page on a bare socket, which tells how the client ended it: by closing
// its end after all it sent (end of stream), or by a reset.
class BarePage
{
public:
    ~BarePage()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }

    bool open(quint16 port)
    {
        m_descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_descriptor < 0 || ::connect(m_descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::fcntl(m_descriptor, F_SETFL, O_NONBLOCK) != 0)
            return false;
        send(QStringLiteral("GET / HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nUpgrade: websocket\r\n"
                            "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                            "Sec-WebSocket-Version: 13\r\nOrigin: https://shop.test\r\n\r\n")
                 .arg(port)
                 .toLatin1());
        return QTest::qWaitFor([this] { return exchange() && m_received.contains("\r\n\r\n"); }, 10000)
            && m_received.startsWith("HTTP/1.1 101");
    }

    void send(const QByteArray &bytes) { m_unsent += bytes; }

    // Sends and receives what it can; false once the connection failed.
    bool exchange()
    {
        while (!m_unsent.isEmpty()) {
            const ssize_t sent = ::send(m_descriptor, m_unsent.constData(), size_t(m_unsent.size()), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno != EAGAIN)
                    m_error = errno;
                break;
            }
            m_unsent.remove(0, int(sent));
        }
        char buffer[65536];
        while (!m_ended && m_error == 0) {
            const ssize_t got = ::recv(m_descriptor, buffer, sizeof buffer, 0);
            if (got > 0)
                m_received.append(buffer, int(got));
            else if (got == 0)
                m_ended = true;
            else if (errno != EAGAIN)
                m_error = errno;
            else
                break;
        }
        return m_error == 0;
    }

    // Exchanges, turning the event loop without pause between, until the
    // connection failed or done says so. Objects let go meanwhile are
    // deleted before it returns, as QTest::qWait does: a deletion left
    // pending here would never run inside a later nested loop (a signal
    // spy's wait), whose level is deeper than the one it was posted at.
    bool exchangeUntil(const std::function<bool()> &done, int timeoutMs)
    {
        QElapsedTimer waited;
        waited.start();
        while (exchange() && !done() && waited.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return m_error == 0 && done();
    }

    // The code of the close frame the client sent, 0 before it came.
    int closeCode() const
    {
        const QByteArray frames = m_received.mid(m_received.indexOf("\r\n\r\n") + 4);
        if (frames.size() < 4 || (uchar(frames.at(0)) & 0x0F) != 0x8)
            return 0;
        return (uchar(frames.at(2)) << 8) | uchar(frames.at(3));
    }
    bool allSent() const { return m_unsent.isEmpty(); }
    // The client closed its end, all it sent read.
    bool ended() const { return m_ended; }
    int error() const { return m_error; }
    void shutDownWrites() { ::shutdown(m_descriptor, SHUT_WR); }
    void closeNow()
    {
        ::close(m_descriptor);
        m_descriptor = -1;
    }

private:
    int m_descriptor = -1;
    QByteArray m_unsent;
    QByteArray m_received;
    bool m_ended = false;
    int m_error = 0;
};

} // namespace

class TestWebSocketManager : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    QNetworkAccessManager m_nam;
    std::unique_ptr<LogCapture> m_log;
    QSslConfiguration m_ssl;
    quint16 m_plainPort = 0;
    quint16 m_securePort = 0;
    // The clock frames are counted on: it stands still unless a test moves
    // it, so what a page may send does not hang on how fast the client reads.
    qint64 m_rateClockNs = 0;
    ScriptedPrintingService *m_service = nullptr;
    WebSocketManager *m_manager = nullptr;

    QUrl plainUrl() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_plainPort)); }
    QUrl secureUrl() const { return QUrl(QStringLiteral("wss://localhost:%1").arg(m_securePort)); }

    int workers() const { return m_manager->findChildren<WebSocketWorker *>().size(); }

    // A page whose end holds no more than readBuffer and 64 KiB in the
    // kernel of what comes for it: unless it reads, the client soon holds
    // its answers.
    bool openTakingLittle(SplitMessageSender &page, qint64 readBuffer) const
    {
        if (!page.open(m_plainPort, kOrigin, 64 * 1024))
            return false;
        page.socket.setReadBufferSize(readBuffer);
        return true;
    }

    // A page of the origin that sends empty frames until it is closed:
    // true once it is, with 1008.
    bool floodsUntilClosed(const QString &origin) const
    {
        SplitMessageSender page;
        if (!page.open(m_plainPort, origin))
            return false;
        page.socket.write(SplitMessageSender::frameOf("").repeated(2 * WebSocketFrameReader::FrameBurst));
        return QTest::qWaitFor([&page] { return page.socket.state() == QAbstractSocket::UnconnectedState; }, 60000)
            && page.closeCode() == 1008;
    }

private slots:
    void initTestCase()
    {
        m_folder.useAllUsersProfile();
        m_log = std::make_unique<LogCapture>();

        const TestCertificates certificates = TestCertificates::make();
        QVERIFY(certificates.isValid());
        certificates.trustAuthority();
        m_ssl = QSslConfiguration::defaultConfiguration();
        m_ssl.setLocalCertificate(certificates.server);
        m_ssl.setPrivateKey(certificates.serverKey);
        m_ssl.setPeerVerifyMode(QSslSocket::VerifyNone);

        m_plainPort = freeLoopbackPorts(2);
        m_securePort = m_plainPort ? quint16(m_plainPort + 1) : 0;
        QVERIFY(m_plainPort && m_securePort);
        WebSocketConfig *config = Configuration::instance()->webSocketConfig();
        config->setListenAddress(QHostAddress::LocalHost);
        config->setNonSecurePort(m_plainPort);
        config->setSecurePort(m_securePort);
        m_rateClockNs = RateClock::nowNs();
    }

    void init()
    {
        // An hour on: every allowance a test before used is whole again.
        m_rateClockNs += qint64(3600) * 1000 * 1000 * 1000;
        RateClock::setForTests([this] { return m_rateClockNs; });
        m_service = new ScriptedPrintingService(&m_nam);
        m_manager = new WebSocketManager(m_service);
        m_log->take();
    }

    void cleanup()
    {
        PageWriteWatch::setStallForTests(0);
        delete m_manager;
        delete m_service;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        RateClock::setForTests({});
    }

    void schemeAndHostOfTheConnection_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::addColumn<QString>("url");
        QTest::newRow("plain") << false << "http://127.0.0.1/output/";
        QTest::newRow("tls") << true << "https://localhost/output/";
    }

    void schemeAndHostOfTheConnection()
    {
        QFETCH(bool, secure);
        QFETCH(QString, url);
        QVERIFY(m_manager->start(m_ssl));
        ClientSocket client;
        QVERIFY(client.open(secure ? secureUrl() : plainUrl()));
        client.socket().sendTextMessage(printRequest(QStringLiteral("T1"), QStringLiteral("r1")));
        const QJsonObject answer = QJsonDocument::fromJson(client.next(0).toUtf8()).object();
        QCOMPARE(answer.value(QLatin1String("taskID")).toString(), QStringLiteral("T1"));
        QCOMPARE(answer.value(QLatin1String("url")).toString(), url);

        const QStringList log = m_log->take();
        const auto connectionLine = std::find_if(log.cbegin(), log.cend(), [](const QString &line) {
            return line.contains(QLatin1String("New connection from"));
        });
        QVERIFY(connectionLine != log.cend());
        QVERIFY2(connectionLine->contains(kOrigin), qPrintable(*connectionLine));
    }

    void binaryFrameIsNotAnswered()
    {
        QVERIFY(m_manager->start(m_ssl));
        ClientSocket client;
        QVERIFY(client.open(plainUrl()));
        client.socket().sendBinaryMessage(json("{'cmd':'getAgentInfo','requestID':'binary'}").toUtf8());
        client.socket().sendTextMessage(kAgentInfo);
        // The first frame back answers the text request.
        QVERIFY(!client.next(0).isEmpty());
        QVERIFY(!client.frames().first().contains(QLatin1String("binary")));
        QTest::qWait(50);
        QCOMPARE(client.frames().size(), 1);
        QVERIFY(m_log->contains(QStringLiteral("Binary message received from")));
    }

    void taskOutlivingItsConnectionSendsNothing()
    {
        QVERIFY(m_manager->start(m_ssl));
        {
            ClientSocket client;
            QVERIFY(client.open(plainUrl()));
            client.socket().sendTextMessage(printRequest(QStringLiteral("T1"), QStringLiteral("r1")));
            QVERIFY(!client.next(0).isEmpty());
            client.socket().close();
            QTRY_COMPARE(workers(), 0);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AnsweringTask *task = m_service->lastTask();
        QVERIFY(task);
        m_log->take();
        task->answer();
        const QString log = m_log->take().join(QLatin1Char('\n'));
        QVERIFY2(!log.contains(QLatin1String("result message")), qPrintable(log));
        QVERIFY(!log.contains(QLatin1String("Unable to send message")));
    }

    void plainPortTakenStopsBeforeTls()
    {
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, m_plainPort));
        QVERIFY(!m_manager->start(m_ssl));
        QVERIFY(m_log->contains(QStringLiteral("WebSocket server listen failed at")));
        QTcpServer tlsPort;
        QVERIFY2(tlsPort.listen(QHostAddress::LocalHost, m_securePort), "the TLS server listens");
    }

    void tlsPortTakenLeavesPlainServer()
    {
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, m_securePort));
        QVERIFY(!m_manager->start(m_ssl));
        QVERIFY(m_log->contains(QStringLiteral("WebSocket secure server listen failed at")));
        ClientSocket client;
        QVERIFY(client.open(plainUrl()));
        client.socket().sendTextMessage(kAgentInfo);
        QVERIFY(client.next(0).contains(QLatin1String("0.4.9.9")));
    }

    // A page sending the largest message allowed, slowly, holds no other
    // page: another's request is answered while half of it is in.
    void aLargeMessageDoesNotHoldOtherConnections()
    {
        QVERIFY(m_manager->start(m_ssl));
        SplitMessageSender large;
        QVERIFY(large.open(m_plainPort));
        QByteArray message = json("{'cmd':'getAgentInfo','requestID':'large','pad':'").toUtf8();
        message += QByteArray(int(WebSocketWorker::MaxIncomingMessageSize) - message.size() - 2, 'x') + "\"}";
        QCOMPARE(quint64(message.size()), WebSocketWorker::MaxIncomingMessageSize);
        large.start(message, message.size() / 2);
        QTRY_VERIFY(large.flushed());

        ClientSocket page;
        QVERIFY(page.open(plainUrl()));
        page.socket().sendTextMessage(json("{'cmd':'getAgentInfo','requestID':'small'}"));
        QVERIFY(page.next(0).contains(QLatin1String("small")));
        // Answered while the large message was still half on its way.
        QVERIFY(large.messages().isEmpty());

        large.finish();
        QTRY_COMPARE_WITH_TIMEOUT(large.messages().size(), 1, 30000);
        QVERIFY(large.messages().first().contains(QLatin1String("\"requestID\":\"large\"")));
        QCOMPARE(large.socket.state(), QAbstractSocket::ConnectedState);
    }

    // A page's batch on one connection is handled in turns: a request on its
    // other connection, read while most of the batch waits, is answered
    // after one turn of the batch at most, and the batch's answers keep
    // their order.
    void aBatchTakesTurnsWithTheOtherConnections()
    {
        QVERIFY(m_manager->start(m_ssl));
        ClientSocket batch;
        ClientSocket other;
        QVERIFY(batch.open(plainUrl()));
        QVERIFY(other.open(plainUrl()));
        const int count = 8 * WebSocketWorker::RequestsPerTurn;
        for (int i = 0; i < count; ++i)
            batch.socket().sendTextMessage(json("{'cmd':'getAgentInfo','requestID':'batch-%1'}").arg(i));
        batch.socket().flush();
        other.socket().sendTextMessage(json("{'cmd':'getAgentInfo','requestID':'other'}"));
        other.socket().flush();
        QVERIFY(other.next(0).contains(QLatin1String("\"requestID\":\"other\"")));
        QTRY_COMPARE(batch.messages().size(), count);
        for (int i = 0; i < count; ++i)
            QCOMPARE(batch.messages().at(i).value(QLatin1String("requestID")).toString(), QStringLiteral("batch-%1").arg(i));

        // The batch's answers sent before the other request was read, and
        // between then and its answer.
        const QStringList lines = m_log->lines();
        const QString otherID = QStringLiteral("\"requestID\":\"other\"");
        const auto firstWith = [&lines, &otherID](const QString &text) {
            for (int i = 0; i < lines.size(); ++i) {
                if (lines.at(i).contains(text) && lines.at(i).contains(otherID))
                    return i;
            }
            return -1;
        };
        const int read = firstWith(QStringLiteral("Message received from"));
        const int answered = firstWith(QStringLiteral("sent msg: "));
        QVERIFY(read >= 0 && answered > read);
        const int before = lines.mid(0, read).filter(QStringLiteral("sent msg: ")).size();
        const int between = lines.mid(read, answered - read).filter(QStringLiteral("sent msg: ")).size();
        QVERIFY2(before < count - 2 * WebSocketWorker::RequestsPerTurn, qPrintable(QString::number(before)));
        QVERIFY2(between <= WebSocketWorker::RequestsPerTurn, qPrintable(QString::number(between)));
    }

    // A large request is parsed apart from the thread that answers pages:
    // while it is, other pages are answered, and the requests its page sent
    // after it wait for it.
    void aLargeRequestIsParsedApart()
    {
        QVERIFY(m_manager->start(m_ssl));
        HeldParsers parsers;

        ClientSocket large;
        QVERIFY(large.open(plainUrl()));
        QString request = json("{'cmd':'getAgentInfo','requestID':'large','pad':'");
        request += QString(int(WebSocketWorker::ParseApartFrom), QLatin1Char('x')) + QStringLiteral("\"}");
        large.socket().sendTextMessage(request);
        large.socket().sendTextMessage(json("{'cmd':'getAgentInfo','requestID':'after'}"));
        // Both read: the first waits for a parser.
        QTRY_VERIFY(m_log->contains(QStringLiteral("\"requestID\":\"after\"")));

        ClientSocket other;
        QVERIFY(other.open(plainUrl()));
        other.socket().sendTextMessage(kAgentInfo);
        QVERIFY(!other.next(0).isEmpty());
        QVERIFY(large.messages().isEmpty());

        parsers.release();
        QVERIFY(large.next(0).contains(QLatin1String("\"requestID\":\"large\"")));
        QVERIFY(large.next(1).contains(QLatin1String("\"requestID\":\"after\"")));
    }

    // What a page sends stays counted while it is parsed, after the page
    // has gone; its worker stays for it until it has been handled.
    void aRequestBeingParsedStaysCountedAfterItsPage()
    {
        QVERIFY(m_manager->start(m_ssl));
        HeldParsers parsers;
        {
            ClientSocket large;
            QVERIFY(large.open(plainUrl()));
            large.socket().sendTextMessage(json("{'cmd':'getAgentInfo','pad':'")
                                           + QString(int(WebSocketWorker::ParseApartFrom), QLatin1Char('x'))
                                           + QStringLiteral("\"}"));
            QTRY_VERIFY(m_log->contains(QStringLiteral("Message received from")));
        }
        QTRY_VERIFY(m_log->contains(QStringLiteral("Client disconnected")));
        QCOMPARE(workers(), 1);
        QVERIFY(m_manager->byteBudget()->held() > 0);
        parsers.release();
        QTRY_COMPARE(workers(), 0);
        QTRY_COMPARE(m_manager->byteBudget()->held(), 0);
    }

    // A page may send its last requests and end its connection without a
    // close frame: every request read is handled, in turns, and each share
    // of the budget given back.
    void aPageEndingWithoutCloseFrameHasAllItSentHandled_data()
    {
        QTest::addColumn<bool>("readsOn");
        QTest::newRow("FIN, the page reads on") << true;
        QTest::newRow("socket closed") << false;
    }

    void aPageEndingWithoutCloseFrameHasAllItSentHandled()
    {
        QFETCH(bool, readsOn);
        QVERIFY(m_manager->start(m_ssl));
        const int count = 3 * WebSocketWorker::RequestsPerTurn + 1;
        BarePage page;
        QVERIFY(page.open(m_plainPort));
        for (int i = 0; i < count; ++i)
            page.send(SplitMessageSender::frameOf(printRequest(QStringLiteral("T%1").arg(i), QStringLiteral("r%1").arg(i)).toUtf8()));
        QVERIFY2(page.exchangeUntil([&page] { return page.allSent(); }, 30000), strerror(page.error()));
        if (readsOn)
            page.shutDownWrites();
        else
            page.closeNow();
        QTRY_COMPARE(workers(), 0);
        QCOMPARE(m_service->tasks.size(), count);
        QCOMPARE(m_service->lastTask()->taskID(), QStringLiteral("T%1").arg(count - 1));
        QCOMPARE(m_manager->byteBudget()->held(), 0);
    }

    // A stop does not wait for what an ended page still had: its worker goes
    // at once, and what is being parsed stays counted until it is.
    void aStopDoesNotHandleWhatAnEndedPageSent()
    {
        QVERIFY(m_manager->start(m_ssl));
        HeldParsers parsers;
        BarePage page;
        QVERIFY(page.open(m_plainPort));
        page.send(SplitMessageSender::frameOf(json("{'cmd':'getAgentInfo','pad':'").toUtf8()
                                              + QByteArray(int(WebSocketWorker::ParseApartFrom), 'x') + "\"}"));
        page.send(SplitMessageSender::frameOf(printRequest(QStringLiteral("T1"), QStringLiteral("r1")).toUtf8()));
        QVERIFY2(page.exchangeUntil([&page] { return page.allSent(); }, 30000), strerror(page.error()));
        page.shutDownWrites();
        QTRY_VERIFY(m_log->contains(QStringLiteral("Client disconnected")));
        // Still there for the request being parsed and the one behind it.
        QCOMPARE(workers(), 1);
        QSignalSpy closed(m_manager, &WebSocketManager::closed);
        m_manager->closeAll(600000);
        QTRY_COMPARE(closed.size(), 1);
        QCOMPARE(workers(), 0);
        QVERIFY(m_manager->byteBudget()->held() > 0);
        parsers.release();
        QTRY_COMPARE(m_manager->byteBudget()->held(), 0);
        QVERIFY(m_service->tasks.isEmpty());
    }

    // What a page may send besides whole text frames, frame by frame: the
    // frames that come back ("close:" with the code of the close frame).
    void framesOfAPage_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QStringList>("expected");
        const auto frame = [](const QByteArray &payload, int opCode, bool final = true) {
            return SplitMessageSender::frameOf(payload, opCode, final);
        };
        const QByteArray request = json("{'cmd':'getAgentInfo','requestID':'A1'}").toUtf8();
        const QByteArray head = request.left(10);
        const QByteArray rest = request.mid(10);
        const QByteArray goingAway("\x03\xe9" "bye", 5);
        QTest::newRow("ping") << frame("hello", 0x9) << QStringList{"pong:hello"};
        QTest::newRow("text in fragments, a ping between")
            << frame(head, 0x1, false) + frame("p", 0x9) + frame(rest, 0x0) << QStringList{"pong:p", "text:A1"};
        QTest::newRow("binary dropped, text after it answered")
            << frame("\x01\x02", 0x2) + frame(request, 0x1) << QStringList{"text:A1"};
        QTest::newRow("empty text") << frame("", 0x1) + frame(request, 0x1)
                                    << QStringList{"text:", "text:A1"};
        QTest::newRow("close echoed") << frame(goingAway, 0x8) + frame(request, 0x1) << QStringList{"close:1001"};
        const QList<QPair<const char *, QByteArray>> brokenUtf8{
            {"invalid byte", "\xff"}, {"overlong", "\xc0\xaf"}, {"surrogate", "\xed\xa0\x80"},
            {"past U+10FFFF", "\xf4\x90\x80\x80"}, {"cut at the end", "\xe2\x82"}};
        for (const auto &broken : brokenUtf8) {
            QTest::newRow(broken.first) << frame("{\"cmd\":\"a long enough text " + broken.second, 0x1)
                                        << QStringList{"close:1007"};
        }
        QTest::newRow("U+FFFD sent as such") << frame("{\"cmd\":\"\xef\xbf\xbd\"}", 0x1) << QStringList{"text:"};
        QTest::newRow("UTF-8 cut between fragments is whole")
            << frame("{\"cmd\":\"\xc3", 0x1, false) + frame("\xa9\"}", 0x0) << QStringList{"text:"};
        QTest::newRow("close with an application's code echoed")
            << frame(QByteArray("\x0f\xa0", 2), 0x8) << QStringList{"close:4000"};
        QTest::newRow("invalid UTF-8 in a fragment of a message not ended")
            << frame("{\"cmd\":\"\xff", 0x1, false) << QStringList{"close:1007"};
        QTest::newRow("surrogate cut between fragments of a message not ended")
            << frame("{\"cmd\":\"\xed", 0x1, false) + frame("\xa0\x80", 0x0, false) << QStringList{"close:1007"};
        QTest::newRow("length with the highest bit set")
            << SplitMessageSender::headerOf(quint64(1) << 63) << QStringList{"close:1002"};
        QTest::newRow("continuation of nothing") << frame(request, 0x0) << QStringList{"close:1002"};
        QTest::newRow("text inside a fragmented text")
            << frame(head, 0x1, false) + frame(request, 0x1) << QStringList{"close:1002"};
        QTest::newRow("reserved opcode") << frame("x", 0x3) << QStringList{"close:1002"};
        QTest::newRow("fragmented ping") << frame("x", 0x9, false) << QStringList{"close:1002"};
        const auto unmasked = [](const QByteArray &payload, int opCode) {
            return char(0x80 | opCode) + (char(payload.size()) + payload);
        };
        QTest::newRow("unmasked request") << unmasked(request, 0x1) << QStringList{"close:1002"};
        QTest::newRow("unmasked ping") << unmasked("p", 0x9) << QStringList{"close:1002"};
    }

    void framesOfAPage()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QStringList, expected);
        QVERIFY(m_manager->start(m_ssl));
        SplitMessageSender page;
        QVERIFY(page.open(m_plainPort));
        page.socket.write(sent);
        const auto received = [&page] {
            QStringList frames;
            for (const auto &frame : page.frames()) {
                const QJsonObject reply = QJsonDocument::fromJson(frame.second).object();
                switch (frame.first) {
                case 0x1:
                    frames << "text:" + reply.value("requestID").toString();
                    break;
                case 0x8:
                    frames << "close:" + QString::number((uchar(frame.second.at(0)) << 8) | uchar(frame.second.at(1)));
                    break;
                case 0xA:
                    frames << "pong:" + QString::fromUtf8(frame.second);
                    break;
                default:
                    frames << QString::number(frame.first);
                }
            }
            return frames;
        };
        QTRY_COMPARE(received().size(), expected.size());
        // Nothing more follows.
        QTest::qWait(50);
        QCOMPARE(received(), expected);
        if (expected.last().startsWith("close:"))
            QTRY_COMPARE(page.socket.state(), QAbstractSocket::UnconnectedState);
        else
            QCOMPARE(page.socket.state(), QAbstractSocket::ConnectedState);
    }

    // Large messages in fragments, as browsers send them, from several
    // pages at once and more than the room for whole messages holds: each
    // is paid for once, whole, and all are answered.
    void largeMessagesInFragmentsAtOnceAreAllAnswered()
    {
        QVERIFY(m_manager->start(m_ssl));
        std::vector<std::unique_ptr<SplitMessageSender>> pages;
        for (int i = 0; i < 6; ++i) {
            pages.push_back(std::make_unique<SplitMessageSender>());
            QVERIFY(pages.back()->open(m_plainPort, QStringLiteral("https://shop%1.test").arg(i % 3)));
        }
        for (int i = 0; i < 6; ++i)
            pages[i]->socket.write(SplitMessageSender::fragmentsOf(paddedRequest(QString::number(i), 4 * MiB), 131000));
        ClientSocket page;
        QVERIFY(page.open(plainUrl()));
        page.socket().sendTextMessage(kAgentInfo);
        QVERIFY(!page.next(0, 30000).isEmpty());
        for (int i = 0; i < 6; ++i) {
            QTRY_COMPARE_WITH_TIMEOUT(pages[i]->messages().size(), 1, 60000);
            QVERIFY(pages[i]->messages().first().contains(QStringLiteral("\"requestID\":\"%1\"").arg(i)));
        }
        QTRY_COMPARE(m_manager->byteBudget()->held(), 0);
    }

    // A page begins a large message in fragments and then sends nothing for
    // a while, as a browser busy making its next messages does, while
    // another page of its site keeps sending one: a third page of that site
    // is read meanwhile, and the silent one, holding no room then, is
    // answered when it sends the rest after longer than a message holding
    // room may keep silent.
    void aSilentMessageLeavesItsRoomToOtherPages()
    {
        QVERIFY(m_manager->start(m_ssl));
        QElapsedTimer begun;
        begun.start();
        SlowSenders holder(100);
        QVERIFY(holder.add(m_plainPort, QStringLiteral("https://shop.test"),
                           SplitMessageSender::frameOf(QByteArray(64 * 1024, 'x'), 0x1, false, 0),
                           SplitMessageSender::frameOf(QByteArray(64 * 1024, 'x'), 0x0, false, 0)));
        const QByteArray message = paddedRequest(QStringLiteral("silent"), 4 * MiB);
        const QByteArray fragments = SplitMessageSender::fragmentsOf(message, 16 * 1024);
        const int first = SplitMessageSender::frameOf(message.left(16 * 1024), 0x1, false).size();
        SplitMessageSender silent;
        QVERIFY(silent.open(m_plainPort, QStringLiteral("https://shop.test")));
        silent.socket.write(fragments.left(first));
        PageByteBudget *budget = m_manager->byteBudget();
        QTRY_COMPARE(budget->largeHeld(), budget->partyCap());

        SplitMessageSender fresh;
        QVERIFY(fresh.open(m_plainPort, QStringLiteral("https://shop.test")));
        fresh.socket.write(SplitMessageSender::fragmentsOf(paddedRequest(QStringLiteral("fresh"), MiB), 131000));
        QTRY_COMPARE_WITH_TIMEOUT(fresh.messages().size(), 1, 60000);
        QCOMPARE(holder.connected(), 1);
        QTest::qWait(int(qMax<qint64>(0, MessagePace::GraceMs + 3000 - begun.elapsed())));
        QCOMPARE(silent.socket.state(), QAbstractSocket::ConnectedState);
        silent.socket.write(fragments.mid(first));
        QTRY_COMPARE_WITH_TIMEOUT(silent.messages().size(), 1, 60000);
        QVERIFY(silent.messages().first().contains(QLatin1String("\"requestID\":\"silent\"")));
    }

    // Pages that trickle what they send, a header of the largest message
    // and then a byte now and then, or a fragmented message that never
    // ends, lose their connections: another page's everyday requests are
    // read meanwhile, its large ones once they have gone.
    void tricklingPagesHoldNoOtherPage()
    {
        QVERIFY(m_manager->start(m_ssl));
        SlowSenders trickles(500);
        QByteArray fragments;
        for (int i = 0; i < 16; ++i)
            fragments += SplitMessageSender::frameOf(QByteArray(43690, 'x'), i == 0 ? 0x1 : 0x0, false, 0);
        fragments += SplitMessageSender::headerOf(MiB, 0x0, false);
        QVERIFY(trickles.add(m_plainPort, QStringLiteral("https://shop.test"), fragments, "x"));
        QVERIFY(trickles.add(m_plainPort, QString(), fragments, "x"));
        const QByteArray header = SplitMessageSender::headerOf(WebSocketWorker::MaxIncomingMessageSize);
        for (int i = 0; i < 4; ++i)
            QVERIFY(trickles.add(m_plainPort, i % 2 ? QStringLiteral("https://shop.test") : QString(), header, "x"));
        QTRY_VERIFY(m_manager->byteBudget()->largeHeld() > 0);

        ClientSocket page;
        QVERIFY(page.open(plainUrl()));
        page.socket().sendTextMessage(kAgentInfo);
        QVERIFY(!page.next(0).isEmpty());
        page.socket().sendTextMessage(QString::fromUtf8(paddedRequest(QStringLiteral("large"), MiB)));
        QVERIFY(page.next(1, 60000).contains(QLatin1String("\"requestID\":\"large\"")));
        QTRY_COMPARE_WITH_TIMEOUT(trickles.connected(), 0, 60000);
        QTRY_COMPARE(m_manager->byteBudget()->held(), 0);
    }

    // Pages whose origin is opaque or absent, any number of them, are one
    // party: those that trickle large messages hold half the large room at
    // most, and a named page's large request is read at once, long before
    // the trickles are dropped for their pace.
    void opaquePagesShareOneParty_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::newRow("absent") << QString();
        QTest::newRow("null") << QStringLiteral("null");
    }

    void opaquePagesShareOneParty()
    {
        QFETCH(QString, origin);
        QVERIFY(m_manager->start(m_ssl));
        // More whole messages than the large room holds.
        const int count = int(PageByteBudget::DefaultLargeCapacity / (MiB * WebSocketFrameReader::CopiesHeld)) + 16;
        SlowSenders trickles(500);
        const QByteArray header = SplitMessageSender::headerOf(MiB) + "x";
        for (int i = 0; i < count; ++i)
            QVERIFY(trickles.add(m_plainPort, origin, header, "x"));
        PageByteBudget *budget = m_manager->byteBudget();
        QTRY_COMPARE(budget->largeHeld(), budget->partyCap());
        QTRY_COMPARE(budget->waiting(), count - int(budget->partyCap() / (MiB * WebSocketFrameReader::CopiesHeld)));

        ClientSocket page;
        QVERIFY(page.open(plainUrl()));
        page.socket().sendTextMessage(QString::fromUtf8(paddedRequest(QStringLiteral("large"), MiB)));
        QVERIFY(page.next(0, 60000).contains(QLatin1String("\"requestID\":\"large\"")));
        QCOMPARE(trickles.connected(), count);
    }

    // A page that sends more frames than it may is closed for it (1008)
    // after no more answers than it may have had: pings, and every other
    // frame that costs the client a turn without bringing a request,
    // however little it carries. The clock stands still: the allowance is
    // what the page may send at once.
    void aFrameFloodIsClosed_data()
    {
        QTest::addColumn<QByteArray>("flood");
        QTest::addColumn<int>("burst");
        const auto repeated = [](const QByteArray &frame, int times) {
            QByteArray frames;
            frames.reserve(frame.size() * times);
            for (int i = 0; i < times; ++i)
                frames += frame;
            return frames;
        };
        QByteArray pings;
        for (int i = 0; i < 10 * WebSocketFrameReader::PingBurst; ++i)
            pings += SplitMessageSender::frameOf(QByteArray::number(i), 0x9);
        const int burst = WebSocketFrameReader::FrameBurst;
        const int flood = 3 * burst;
        QTest::newRow("pings") << pings << WebSocketFrameReader::PingBurst;
        QTest::newRow("empty text frames") << repeated(SplitMessageSender::frameOf(""), flood) << burst;
        QTest::newRow("messages that are no JSON")
            << repeated(SplitMessageSender::frameOf("x"), flood) << burst;
        QTest::newRow("one-byte fragments of one message")
            << SplitMessageSender::frameOf("{", 0x1, false)
                + repeated(SplitMessageSender::frameOf("x", 0x0, false),
                           (WebSocketFrameReader::FragmentsPerFrame + 1) * burst)
            << burst;
        QTest::newRow("requests of commands there are not")
            << repeated(SplitMessageSender::frameOf(json("{'cmd':'noSuchCommand'}").toUtf8()), flood) << burst;
        QTest::newRow("pongs") << repeated(SplitMessageSender::frameOf("p", 0xA), flood) << burst;
    }

    void aFrameFloodIsClosed()
    {
        QFETCH(QByteArray, flood);
        QFETCH(int, burst);
        QVERIFY(m_manager->start(m_ssl));
        SplitMessageSender page;
        QVERIFY(page.open(m_plainPort, QStringLiteral("https://flood.test")));
        page.socket.write(flood);
        QTRY_COMPARE_WITH_TIMEOUT(page.socket.state(), QAbstractSocket::UnconnectedState, 60000);
        const auto frames = page.frames();
        QCOMPARE(page.closeCode(), 1008);
        QVERIFY2(frames.size() - 1 <= burst, qPrintable(QString::number(frames.size())));
        QVERIFY(m_log->contains(QStringLiteral("with 1008")));
    }

    // A site whose page was closed for a flood and comes back at once
    // finds the allowance used up, however many connections it opens; a
    // page of another site is read as ever.
    void aFloodingSiteComingBackIsClosedAgain()
    {
        QVERIFY(m_manager->start(m_ssl));
        QVERIFY(floodsUntilClosed(QStringLiteral("https://again.test")));
        const QByteArray empty = SplitMessageSender::frameOf("");
        // Fewer than one connection may send at once: the site's allowance
        // is used up while the clock stands still.
        const int sent = WebSocketFrameReader::FrameBurst - 100;
        SplitMessageSender again;
        QVERIFY(again.open(m_plainPort, QStringLiteral("https://again.test")));
        SplitMessageSender other;
        QVERIFY(other.open(m_plainPort, QStringLiteral("https://other.test")));
        again.socket.write(empty.repeated(sent));
        other.socket.write(empty.repeated(sent));
        QTRY_COMPARE_WITH_TIMEOUT(again.socket.state(), QAbstractSocket::UnconnectedState, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(other.messages().size(), sent, 60000);
        QCOMPARE(other.socket.state(), QAbstractSocket::ConnectedState);
    }

    // A page that floods uses up its party's allowance and is closed for
    // it, and so is the next one that floods; a page of the same party that
    // asks a few things meanwhile keeps its connection and gets its answers,
    // whether the party is a site or every page without an origin.
    void aFloodClosesTheFlooderNotItsPartysPages_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::newRow("a site") << QStringLiteral("https://shared.test");
        QTest::newRow("no origin") << QString();
    }

    void aFloodClosesTheFlooderNotItsPartysPages()
    {
        QFETCH(QString, origin);
        QVERIFY(m_manager->start(m_ssl));
        SplitMessageSender honest;
        QVERIFY(honest.open(m_plainPort, origin));
        QVERIFY(floodsUntilClosed(origin));

        // The party's allowance is used up for seconds: the next flood takes
        // what came back of it, and the page's requests come after.
        SplitMessageSender next;
        QVERIFY(next.open(m_plainPort, origin));
        next.socket.write(SplitMessageSender::frameOf("").repeated(WebSocketFrameReader::FrameBurst));
        QVERIFY(next.socket.waitForBytesWritten(10000));
        const int asked = WebSocketFrameReader::LittleFrameUse / 2;
        QByteArray requests;
        for (int i = 0; i < asked; ++i)
            requests += SplitMessageSender::frameOf(json("{'cmd':'getAgentInfo','requestID':'%1'}").arg(i).toUtf8());
        honest.socket.write(requests);
        QTRY_COMPARE_WITH_TIMEOUT(next.socket.state(), QAbstractSocket::UnconnectedState, 60000);
        QCOMPARE(next.closeCode(), 1008);
        QTRY_COMPARE_WITH_TIMEOUT(honest.messages().size(), asked, 60000);
        QCOMPARE(honest.socket.state(), QAbstractSocket::ConnectedState);
    }

    // What a busy page sends at once, as a browser sends it: large messages
    // in frames of 131,000 bytes and a long run of small requests, far less
    // than a flood. All of it is answered, and the page keeps its
    // connection.
    void aBusyPageIsNoFlood()
    {
        QVERIFY(m_manager->start(m_ssl));
        SplitMessageSender page;
        QVERIFY(page.open(m_plainPort));
        const int small = WebSocketFrameReader::FrameBurst / 4;
        QByteArray burst;
        for (int i = 0; i < 3; ++i)
            burst += SplitMessageSender::fragmentsOf(paddedRequest(QStringLiteral("large%1").arg(i), 8 * MiB), 131000);
        for (int i = 0; i < small; ++i)
            burst += SplitMessageSender::frameOf(json("{'cmd':'getAgentInfo','requestID':'%1'}").arg(i).toUtf8());
        page.socket.write(burst);
        QTRY_COMPARE_WITH_TIMEOUT(page.messages().size(), small + 3, 60000);
        QCOMPARE(page.socket.state(), QAbstractSocket::ConnectedState);
        QVERIFY(!m_log->contains(QStringLiteral("with 1008")));
    }

    // Honest pages send far more frames than the allowance holds, the clock
    // standing still: requests the client answers, read round after round;
    // large requests in small frames; a large message after many others of
    // its party. None of them is closed.
    void honestSendersAreNoFlood_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("rounds");
        // What each page sends each round, and the answers it gets for it.
        QTest::addColumn<QByteArray>("round");
        QTest::addColumn<int>("answers");
        const auto requests = [](int count) {
            QByteArray sent;
            for (int i = 0; i < count; ++i)
                sent += SplitMessageSender::frameOf(json("{'cmd':'getTaskStatus','requestID':'%1'}").arg(i).toUtf8());
            return sent;
        };
        QTest::newRow("10 pages of a site polling") << QStringLiteral("https://busy.test") << 10 << 10
                                                    << requests(200) << 200;
        QTest::newRow("20 tools without an origin") << QString() << 20 << 5 << requests(200) << 200;
        QTest::newRow("a large request in 100-byte frames, twice")
            << QStringLiteral("https://frames.test") << 1 << 2
            << SplitMessageSender::fragmentsOf(paddedRequest(QStringLiteral("large"), MiB), 100) << 1;
        const int others = WebSocketFrameReader::FrameBurst * 9 / 10;
        QTest::newRow("a 4 MiB message in 1 KiB frames after many others")
            << QStringLiteral("https://after.test") << 1 << 1
            << SplitMessageSender::frameOf("x").repeated(others)
                + SplitMessageSender::fragmentsOf(paddedRequest(QStringLiteral("large"), 4 * MiB), 1024)
            << others + 1;
    }

    void honestSendersAreNoFlood()
    {
        QFETCH(QString, origin);
        QFETCH(int, pages);
        QFETCH(int, rounds);
        QFETCH(QByteArray, round);
        QFETCH(int, answers);
        QVERIFY(m_manager->start(m_ssl));
        std::vector<std::unique_ptr<SplitMessageSender>> senders;
        for (int i = 0; i < pages; ++i) {
            senders.push_back(std::make_unique<SplitMessageSender>());
            QVERIFY(senders.back()->open(m_plainPort, origin));
        }
        for (int sent = 1; sent <= rounds; ++sent) {
            for (const auto &page : senders)
                page->socket.write(round);
            for (const auto &page : senders) {
                QTRY_VERIFY_WITH_TIMEOUT(page->messages().size() == sent * answers
                                             || page->socket.state() != QAbstractSocket::ConnectedState,
                                         60000);
                QCOMPARE(page->socket.state(), QAbstractSocket::ConnectedState);
            }
        }
        QVERIFY(!m_log->contains(QStringLiteral("with 1008")));
    }

    // A page still sending when the client closes its connection gets the
    // close frame and then the end of the stream, not a reset that would
    // overtake it: what the page sends meanwhile is read and dropped.
    void aPageStillSendingGetsItsCloseFrame_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<int>("code");
        const QByteArray oversize(int(WebSocketWorker::MaxIncomingMessageSize) + 1, 'x');
        QTest::newRow("1009, the rest of a message past the limit")
            << SplitMessageSender::frameOf(oversize, 0x1, true, 0) << 1009;
        QTest::newRow("1007, more fragments after broken UTF-8")
            << SplitMessageSender::frameOf("{\"cmd\":\"\xff", 0x1, false)
                + SplitMessageSender::frameOf(QByteArray(4 * MiB, 'x'), 0x0, true, 0)
            << 1007;
        QTest::newRow("1002, frames after a broken one")
            << SplitMessageSender::frameOf("x", 0x3) + SplitMessageSender::frameOf(QByteArray(4 * MiB, 'x'), 0x1)
            << 1002;
    }

    void aPageStillSendingGetsItsCloseFrame()
    {
        QFETCH(QByteArray, sent);
        QFETCH(int, code);
        QVERIFY(m_manager->start(m_ssl));
        BarePage page;
        QVERIFY(page.open(m_plainPort));
        page.send(sent);
        QVERIFY2(page.exchangeUntil([&page] { return page.allSent(); }, 60000), strerror(page.error()));
        QVERIFY2(page.exchangeUntil([&page] { return page.ended(); }, 30000), strerror(page.error()));
        QCOMPARE(page.closeCode(), code);
        page.shutDownWrites();
        QTRY_COMPARE(m_manager->connectionCount(), 0);
    }

    // Over TLS too: the close frame leaves, encrypted, before the end of
    // the stream does.
    void aTlsPageStillSendingGetsItsCloseFrame()
    {
        QVERIFY(m_manager->start(m_ssl));
        QSslSocket page;
        page.setPeerVerifyMode(QSslSocket::VerifyNone);
        QByteArray received;
        QObject::connect(&page, &QIODevice::readyRead, &page, [&] { received += page.readAll(); });
        page.connectToHostEncrypted(QStringLiteral("localhost"), m_securePort);
        QTRY_VERIFY_WITH_TIMEOUT(page.isEncrypted(), 10000);
        page.write(QStringLiteral("GET / HTTP/1.1\r\nHost: localhost:%1\r\nUpgrade: websocket\r\n"
                                  "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                  "Sec-WebSocket-Version: 13\r\nOrigin: https://shop.test\r\n\r\n")
                       .arg(m_securePort)
                       .toLatin1());
        QTRY_VERIFY(received.contains("\r\n\r\n"));
        page.write(SplitMessageSender::frameOf(QByteArray(int(WebSocketWorker::MaxIncomingMessageSize) + 1, 'x'),
                                               0x1, true, 0));
        QTRY_COMPARE_WITH_TIMEOUT(page.state(), QAbstractSocket::UnconnectedState, 30000);
        const QByteArray frames = received.mid(received.indexOf("\r\n\r\n") + 4);
        QVERIFY2(frames.size() >= 4, frames.toHex().constData());
        QCOMPARE(uchar(frames.at(0)) & 0x0F, 0x8);
        QCOMPARE((uchar(frames.at(2)) << 8) | uchar(frames.at(3)), 1009);
    }

    // A page that leaves while it waits for room gives back its turn at
    // once, not when the room comes free.
    void aPageLeavingWhileItWaitsIsGoneAtOnce_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::newRow("FIN") << false;
        QTest::newRow("RST") << true;
    }

    void aPageLeavingWhileItWaitsIsGoneAtOnce()
    {
        QFETCH(bool, reset);
        QVERIFY(m_manager->start(m_ssl));
        // Four fragmented messages that keep pace hold all the large room.
        SlowSenders holders(100);
        const QByteArray piece = SplitMessageSender::frameOf(QByteArray(64 * 1024, 'x'), 0x0, false, 0);
        for (int i = 0; i < 4; ++i) {
            QVERIFY(holders.add(m_plainPort, QStringLiteral("https://shop%1.test").arg(i % 2),
                                SplitMessageSender::frameOf(QByteArray(64 * 1024, 'x'), 0x1, false, 0), piece));
        }
        PageByteBudget *budget = m_manager->byteBudget();
        QTRY_COMPARE(budget->largeHeld(), budget->largeCapacity());

        SplitMessageSender waiter;
        QVERIFY(waiter.open(m_plainPort, QStringLiteral("https://other.test")));
        waiter.socket.write(SplitMessageSender::headerOf(MiB) + QByteArray(100 * 1024, 'x'));
        QTRY_COMPARE(budget->waiting(), 1);
        QTRY_VERIFY(waiter.flushed());
        if (reset) {
            const linger hard{1, 0};
            QCOMPARE(::setsockopt(int(waiter.socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
            waiter.socket.abort();
        } else {
            waiter.socket.disconnectFromHost();
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_manager->connectionCount(), 4, 10000);
        QCOMPARE(budget->waiting(), 0);
        // Still all held: it was gone before its turn came.
        QCOMPARE(budget->largeHeld(), budget->largeCapacity());
        QCOMPARE(holders.connected(), 4);
    }

    // A page that sends and never reads what comes back is dropped (one
    // that floods, sooner, for that), and the client keeps no more for it
    // than a bound.
    void aPageThatDoesNotReadIsDropped_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<int>("times");
        QTest::addColumn<QString>("logged");
        QTest::newRow("pings") << SplitMessageSender::frameOf(QByteArray(125, 'p'), 0x9) << 10 * 1000 * 1000
                               << "with 1008";
        // Answers of 2 KiB, more than the kernel holds for the page, fewer
        // requests than a flood.
        QTest::newRow("getAgentInfo") << SplitMessageSender::frameOf(echoingRequest(2048), 0x1)
                                      << WebSocketFrameReader::FrameBurst / 2 << "Dropping the connection of";
    }

    void aPageThatDoesNotReadIsDropped()
    {
        QFETCH(QByteArray, frame);
        QFETCH(int, times);
        QFETCH(QString, logged);
        PageWriteWatch::setStallForTests(1000);
        QVERIFY(m_manager->start(m_ssl));
        SplitMessageSender page;
        QVERIFY(openTakingLittle(page, 4096));
        page.sendRepeatedly(frame, times);
        QVERIFY2(turnUntil([this] { return m_manager->connectionCount() == 0; }, 30000),
                 "a page that reads nothing still has its connection 30 s on");
        QVERIFY(m_log->contains(logged));
    }

    // A page that reads steadily, however slowly, keeps its connection:
    // the kernel takes what it reads off the client's send queue long
    // before Qt may hand the kernel more; at 20 KB/s the send queue itself
    // stands still for seconds (the page's kernel opens its window again
    // only once a segment's worth is free), while its own socket's queue
    // shrinks at every read.
    void aPageReadingSlowlyKeepsItsConnection_data()
    {
        QTest::addColumn<int>("slowBytesPerTick");
        QTest::addColumn<int>("slowMs");
        QTest::newRow("400 KiB/s") << 40 * 1024 << 0;
        QTest::newRow("20 KB/s, then 400 KiB/s") << 2000 << 8000;
    }

    void aPageReadingSlowlyKeepsItsConnection()
    {
        QFETCH(int, slowBytesPerTick);
        QFETCH(int, slowMs);
        PageWriteWatch::setStallForTests(1000);
        QVERIFY(m_manager->start(m_ssl));
        SplitMessageSender page;
        QVERIFY(openTakingLittle(page, 64 * 1024));
        // More than the kernel queues for the page at once (up to 4 MiB).
        const int answerBytes = 8 * MiB;
        page.socket.write(SplitMessageSender::frameOf(echoingRequest(answerBytes)));
        qint64 received = 0;
        QElapsedTimer readingFor;
        QTimer reading;
        // What it reads slowly it takes off its kernel's queue as it reads.
        page.socket.setReadBufferSize(slowMs > 0 ? slowBytesPerTick : 64 * 1024);
        connect(&reading, &QTimer::timeout, &page.socket, [&] {
            const bool slow = readingFor.elapsed() < slowMs;
            if (!slow)
                page.socket.setReadBufferSize(64 * 1024);
            received += page.socket.read(slow ? slowBytesPerTick : 40 * 1024).size();
        });
        // From the first byte of the answer on.
        QVERIFY(turnUntil([&] { return page.socket.bytesAvailable() > 0; }, 30000));
        readingFor.start();
        reading.start(100);
        QVERIFY2(turnUntil([&] { return received > answerBytes || m_manager->connectionCount() == 0; }, 120000),
                 "the answer has not come within 120 s");
        QVERIFY2(!m_log->contains(QStringLiteral("Dropping the connection of")), "the page was dropped");
        QVERIFY(received > answerBytes);
        QCOMPARE(m_manager->connectionCount(), 1);
    }

    // An answer that does not fit in what may wait for the page is not
    // sent: the page reads an error in its place, and a close frame.
    void anAnswerThatCannotWaitIsRefused()
    {
        // The page reads nothing until answers fill what may wait for it:
        // however long the client takes for them on a loaded machine, the
        // page is not dropped for it meanwhile.
        PageWriteWatch::setStallForTests(600000);
        QVERIFY(m_manager->start(m_ssl));
        SplitMessageSender page;
        QVERIFY(openTakingLittle(page, 4096));
        const QByteArray request = echoingRequest(MiB);
        // One at a time, each once the one before is answered: what the
        // page sent is all read when the client closes.
        for (int sent = 1; sent <= 40 && !m_log->contains(QStringLiteral("not sent")); ++sent) {
            page.socket.write(SplitMessageSender::frameOf(request));
            QVERIFY2(turnUntil([&] {
                return m_log->lines().filter(QStringLiteral("sent msg")).size() == sent
                    || m_log->contains(QStringLiteral("not sent"));
            }, 30000), "a request was not answered within 30 s");
        }
        QVERIFY2(m_log->contains(QStringLiteral("not sent")), "40 answers of 1 MiB all wait for the page");
        // It reads on steadily but slowly, 64 KiB a turn: the answers before
        // the close frame take longer than a page has to close its end after
        // it, and none of them is lost for it.
        page.socket.setReadBufferSize(64 * 1024);
        QVERIFY2(turnUntil([&] {
            const auto frames = page.frames();
            return !frames.isEmpty() && frames.last().first == 0x8;
        }, 120000), "no close frame came");
        const auto frames = page.frames();
        const QByteArray close = frames.last().second;
        QCOMPARE(qFromBigEndian<quint16>(close.constData()), quint16(QWebSocketProtocol::CloseCodeBadOperation));
        const QJsonObject refused = QJsonDocument::fromJson(frames.at(frames.size() - 2).second).object();
        QCOMPARE(refused.value(QLatin1String("status")).toString(), QStringLiteral("failed"));
        QVERIFY2(refused.value(QLatin1String("detail")).toString().contains(QLatin1String("(16 MiB) that may wait")),
                 qPrintable(refused.value(QLatin1String("detail")).toString()));
        // Every answer before it came whole.
        const int answered = m_log->lines().filter(QStringLiteral("sent msg")).size() - 1;
        qint64 answerBytes = 0;
        for (int i = 0; i < frames.size() - 2; ++i)
            answerBytes += frames.at(i).second.size();
        QVERIFY(answered > 1);
        QVERIFY2(answerBytes > qint64(answered) * MiB, qPrintable(QString::number(answerBytes)));
    }

    // A page still sending when the client stops gets its close frame
    // (1001) and then the end of the stream, like every close of the
    // client's own; one that goes on sending is cut off after a short
    // linger, and the stop waits no longer for it.
    void stoppingClosesAPageStillSending_data()
    {
        QTest::addColumn<bool>("closesItsEnd");
        QTest::newRow("the page closes its end") << true;
        QTest::newRow("the page sends on") << false;
    }

    void stoppingClosesAPageStillSending()
    {
        QFETCH(bool, closesItsEnd);
        QVERIFY(m_manager->start(m_ssl));
        BarePage page;
        QVERIFY(page.open(m_plainPort));
        page.send(SplitMessageSender::headerOf(WebSocketWorker::MaxIncomingMessageSize) + QByteArray(MiB, 'x'));
        QVERIFY2(page.exchangeUntil([&page] { return page.allSent(); }, 30000), strerror(page.error()));
        QTRY_VERIFY(m_manager->byteBudget()->held() > 0);
        QSignalSpy closed(m_manager, &WebSocketManager::closed);
        m_manager->closeAll(600000);
        page.send(QByteArray(4 * MiB, 'x'));
        QVERIFY2(page.exchangeUntil([&page] { return page.closeCode() != 0; }, 30000), strerror(page.error()));
        QCOMPARE(page.closeCode(), int(QWebSocketProtocol::CloseCodeGoingAway));
        if (closesItsEnd) {
            QVERIFY2(page.exchangeUntil([&page] { return page.ended(); }, 30000), strerror(page.error()));
            page.shutDownWrites();
        } else {
            page.send(QByteArray(64 * MiB, 'x'));
            page.exchangeUntil([&closed] { return !closed.isEmpty(); }, 30000);
        }
        QVERIFY(!closed.isEmpty() || closed.wait(30000));
        QTRY_COMPARE(m_manager->connectionCount(), 0);
    }

    // Stopping does not wait for pages that leave unread what was sent to them.
    void stoppingDoesNotWaitForPagesThatDoNotRead()
    {
        QVERIFY(m_manager->start(m_ssl));
        SplitMessageSender page;
        QVERIFY(openTakingLittle(page, 4096));
        // Answers that echo long request IDs: more than the kernel takes
        // for a page that does not read, less than a connection may keep.
        const QByteArray request = echoingRequest(300 * 1024);
        page.sendRepeatedly(SplitMessageSender::frameOf(request, 0x1), 30);
        QTRY_VERIFY_WITH_TIMEOUT(m_log->lines().filter(QStringLiteral("sent msg")).size() == 30, 60000);
        ClientSocket other;
        QVERIFY(other.open(plainUrl()));
        QSignalSpy closed(m_manager, &WebSocketManager::closed);
        m_manager->closeAll(600000);
        QVERIFY(closed.wait(60000));
        QTRY_COMPARE(m_manager->connectionCount(), 0);
        QVERIFY(other.waitForDisconnected());
        QCOMPARE(other.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
    }

    // A page that stops halfway through a message loses its connection: what
    // it held goes back to the other pages.
    void aMessageLeftUnfinishedClosesTheConnection()
    {
        QVERIFY(m_manager->start(m_ssl));
        SplitMessageSender page;
        QVERIFY(page.open(m_plainPort));
        const QByteArray message(MiB, 'x');
        page.start(message, message.size() / 2);
        QTRY_VERIFY(m_manager->byteBudget()->held() > 0);
        QTRY_COMPARE_WITH_TIMEOUT(page.socket.state(), QAbstractSocket::UnconnectedState, 60000);
        QCOMPARE(page.frames().value(0).first, 0x8);
        QTRY_COMPARE(m_manager->byteBudget()->held(), 0);
    }

    // What a page sends is logged in part: a hostile page cannot fill the
    // disk through the log, whatever it sends and whatever comes back.
    void remoteTextIsLoggedInPart_data()
    {
        const QByteArray pad(10 * 1024 * 1024, 'x');
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("reply");
        // The message once; an echoing reply three times, as it is passed on.
        QTest::addColumn<int>("limit");
        QTest::newRow("invalid json") << QString::fromUtf8("{\"cmd\":\"print\",\"x\":\"" + pad) << "invalid json" << 4096;
        QTest::newRow("command not a string")
            << QString::fromUtf8("{\"cmd\":1,\"task\":{\"data\":\"" + pad + "\"}}") << "invalid command" << 4096;
        QTest::newRow("request ID echoed")
            << QString::fromUtf8("{\"cmd\":\"scan\",\"requestID\":\"" + pad + "\"}") << "invalid command" << 6144;
    }

    void remoteTextIsLoggedInPart()
    {
        QFETCH(QString, message);
        QFETCH(QString, reply);
        QFETCH(int, limit);
        QVERIFY(m_manager->start(m_ssl));
        ClientSocket client;
        QVERIFY(client.open(plainUrl()));
        m_log->take();
        client.socket().sendTextMessage(message);
        QVERIFY(client.next(0, 30000).contains(reply));
        QTRY_VERIFY(m_log->contains(QStringLiteral("sent msg: ")));
        const QStringList log = m_log->take();
        qint64 logged = 0;
        for (const QString &line : log)
            logged += line.toUtf8().size();
        QVERIFY2(logged < limit, qPrintable(QString::number(logged)));
        // The whole length of what the page sent, in bytes of its UTF-8.
        QVERIFY(log.join(QLatin1Char('\n')).contains(QStringLiteral("[%1 bytes]").arg(message.toUtf8().size())));
    }

    void noIdentityStartsThePlainServerOnly()
    {
        QVERIFY(m_manager->start(QSslConfiguration()));
        QVERIFY(m_log->contains(QStringLiteral("WebSocket secure server not started")));
        QTcpServer tlsPort;
        QVERIFY2(tlsPort.listen(QHostAddress::LocalHost, m_securePort), "the TLS server listens");
        ClientSocket client;
        QVERIFY(client.open(plainUrl()));
        client.socket().sendTextMessage(kAgentInfo);
        QVERIFY(client.next(0).contains(QLatin1String("0.4.9.9")));
    }

    // Past the cap a connection is closed at once, one still shaking hands
    // counting as well; once others close, pages connect again.
    void connectionsOverTheCapAreRefused()
    {
        m_manager->setLimits(3, 60000);
        QVERIFY(m_manager->start(m_ssl));
        ClientSocket plain;
        ClientSocket secure;
        QVERIFY(plain.open(plainUrl()));
        QVERIFY(secure.open(secureUrl()));
        QTcpSocket silent;
        silent.connectToHost(QHostAddress::LocalHost, m_plainPort);
        QVERIFY(silent.waitForConnected(5000));
        QTRY_COMPARE(m_manager->connectionCount(), 3);

        for (const QUrl &url : {plainUrl(), secureUrl()}) {
            ClientSocket refused;
            QSignalSpy connected(&refused.socket(), &QWebSocket::connected);
            QSignalSpy disconnected(&refused.socket(), &QWebSocket::disconnected);
            refused.socket().open(url);
            QVERIFY2(disconnected.wait(5000), qPrintable(url.toString()));
            QCOMPARE(connected.count(), 0);
        }
        QVERIFY(m_log->contains(QStringLiteral("WebSocket server refuses connections beyond 3")));
        QCOMPARE(m_manager->connectionCount(), 3);
        secure.socket().sendTextMessage(kAgentInfo);
        QVERIFY(!secure.next(0).isEmpty());

        // Every descriptor comes back, the WebSocket's own included.
        silent.abort();
        secure.socket().close();
        QTRY_COMPARE(m_manager->connectionCount(), 1);
        ClientSocket later;
        QVERIFY(later.open(secureUrl()));
        later.socket().sendTextMessage(kAgentInfo);
        QVERIFY(!later.next(0).isEmpty());
        plain.socket().close();
        later.socket().close();
        QTRY_COMPARE(m_manager->connectionCount(), 0);
    }

    // A connection without a handshake in time is dropped, plain or TLS,
    // whatever it did send; one that shook hands stays however idle.
    void aHandshakeNotFinishedInTimeIsDropped_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("plain, nothing") << false << QByteArray();
        QTest::newRow("plain, half a request") << false << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n");
        QTest::newRow("tls, no tls handshake") << true << QByteArray();
    }

    void aHandshakeNotFinishedInTimeIsDropped()
    {
        QFETCH(bool, secure);
        QFETCH(QByteArray, sent);
        m_manager->setLimits(8, 300);
        QVERIFY(m_manager->start(m_ssl));
        ClientSocket page;
        QVERIFY(page.open(secure ? secureUrl() : plainUrl()));
        QTcpSocket silent;
        QSignalSpy dropped(&silent, &QTcpSocket::disconnected);
        silent.connectToHost(QHostAddress::LocalHost, secure ? m_securePort : m_plainPort);
        QVERIFY(silent.waitForConnected(5000));
        silent.write(sent);
        QVERIFY(dropped.wait(5000));
        QTRY_COMPARE(m_manager->connectionCount(), 1);
        QTest::qWait(300);
        QCOMPARE(page.socket().state(), QAbstractSocket::ConnectedState);
        page.socket().sendTextMessage(kAgentInfo);
        QVERIFY(!page.next(0).isEmpty());
    }

    // A host of the network that opens connection after connection holds
    // only its share, the rest closed at once and the refusal logged once;
    // a page on this machine still connects and is answered.
    void aLanHostLeavesRoomForPagesOnThisMachine()
    {
        NetworkNamespaces network;
        if (!network.create())
            QSKIP(qPrintable("no network namespaces can be made here: " + network.errorString()));
        m_manager->setLimits(48, 60000);
        bool started = false;
        const auto restore = startOnTheLan(network, *m_manager, m_ssl, started);
        QVERIFY(started);

        const QUrl lanUrl(QStringLiteral("ws://%1:%2").arg(NetworkNamespaces::address(0)).arg(m_plainPort));
        std::vector<std::unique_ptr<ClientSocket>> flood;
        QVERIFY(network.runInside(1, [&] {
            for (int i = 0; i < 64; ++i) {
                flood.push_back(std::make_unique<ClientSocket>());
                flood.back()->socket().open(lanUrl);
            }
        }));
        const auto inState = [&flood](QAbstractSocket::SocketState state) {
            return int(std::count_if(flood.begin(), flood.end(),
                                     [state](const auto &socket) { return socket->socket().state() == state; }));
        };
        QTRY_VERIFY_WITH_TIMEOUT(inState(QAbstractSocket::ConnectingState) == 0, 20000);

        ClientSocket page;
        QSignalSpy connected(&page.socket(), &QWebSocket::connected);
        QVERIFY(network.runInside(0, [&] { page.socket().open(plainUrl()); }));
        QVERIFY(connected.wait(5000));
        page.socket().sendTextMessage(kAgentInfo);
        QVERIFY(!page.next(0).isEmpty());
        QCOMPARE(inState(QAbstractSocket::ConnectedState), ConnectionShares::MaxPerRemoteAddress);
        QCOMPARE(m_manager->connectionCount(), ConnectionShares::MaxPerRemoteAddress + 1);
        QCOMPARE(m_log->lines().filter(QStringLiteral("refuses connections from")).size(), 1);
        QVERIFY(m_log->contains(QStringLiteral("refuses connections from ") + NetworkNamespaces::address(1)));
    }

    void capFollowsTheDescriptorLimit_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("cap");
        QTest::newRow("desktop default") << 1024 << 1024 - WebSocketManager::ReservedDescriptors;
        QTest::newRow("tiny") << 256 << WebSocketManager::MinConnections;
        QTest::newRow("raised") << 524288 << WebSocketManager::MaxConnections;
    }

    void capFollowsTheDescriptorLimit()
    {
        QFETCH(int, limit);
        QFETCH(int, cap);
        QCOMPARE(WebSocketManager::connectionCapFor(limit), cap);
    }

    void oversizeMessageClosesTheConnection()
    {
        QVERIFY(m_manager->start(m_ssl));
        ClientSocket client;
        QVERIFY(client.open(plainUrl()));
        QSignalSpy disconnected(&client.socket(), &QWebSocket::disconnected);
        {
            QString huge = json("{'cmd':'getAgentInfo','pad':'");
            // Larger than any real request, with room to spare.
            huge += QString(16 * 1024 * 1024, QLatin1Char('x'));
            huge += QStringLiteral("\"}");
            client.socket().sendTextMessage(huge);
        }
        QVERIFY(disconnected.wait(60000));
        QCOMPARE(client.socket().closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
        QVERIFY(client.frames().isEmpty());
        QTRY_VERIFY(m_log->contains(QStringLiteral("code:  1009")));
        QVERIFY(!m_log->contains(QStringLiteral("Message received from")));
    }
};

QTEST_MAIN(TestWebSocketManager)
#include "tst_web_socket_manager.moc"
