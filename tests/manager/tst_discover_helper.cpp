/*
 * Tests DiscoverHelper, which answers hello datagrams on a UDP port and lists the name and IPv4
 * address of each peer it hears. Each test points the helper at a fresh loopback port and
 * broadcast address through the settings, then drives it with Peer sockets. A peer sends its
 * datagrams, then sync() waits for the answer to its own hello, which shows the helper has handled
 * all that came before; checks of what was listed or logged then need no fixed wait. One
 * LogCapture lasts the whole run and is emptied before each test.
 */
#include "configuration.h"
#include "discover_helper.h"
#include "log_capture.h"
#include "settings_store.h"

#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

namespace {

const QHostAddress kLoopback(QHostAddress::LocalHost);

// Without a host name the data object stays empty: datagram("hello") gives
// {"cmd":"hello","data":{}}.
QByteArray datagram(const QString &cmd, const QJsonValue &hostName = QJsonValue::Undefined)
{
    QJsonObject data;
    if (!hostName.isUndefined())
        data.insert("hostName", hostName);
    return QJsonDocument(QJsonObject{{"cmd", cmd}, {"data", data}}).toJson(QJsonDocument::Compact);
}

// A port free on loopback right now.
quint16 freePort()
{
    QUdpSocket probe;
    // Port 0 makes the system pick an unused port; the probe closes on return, so the helper can
    // bind it.
    probe.bind(kLoopback, 0);
    return probe.localPort();
}

// A peer on loopback, seen from the helper's side.
class Peer
{
public:
    explicit Peer(quint16 target, const QHostAddress &local = kLoopback)
        : m_target(target)
    {
        QVERIFY(m_socket.bind(local, 0));
    }

    void send(const QByteArray &data) { QCOMPARE(m_socket.writeDatagram(data, kLoopback, m_target), qint64(data.size())); }

    // The next datagram that reaches this peer, as JSON; empty after 5 s.
    QJsonObject receive()
    {
        // Polled: the helper answers only while events run.
        QElapsedTimer timer;
        timer.start();
        // qWait runs events, which is when the helper, on this same thread, reads and answers.
        while (!m_socket.hasPendingDatagrams() && timer.elapsed() < 5000)
            QTest::qWait(5);
        if (!m_socket.hasPendingDatagrams())
            return QJsonObject();
        // Sized to the next datagram exactly, so one datagram is read whole and the next stays
        // pending.
        QByteArray data(int(m_socket.pendingDatagramSize()), Qt::Uninitialized);
        m_socket.readDatagram(data.data(), data.size());
        return QJsonDocument::fromJson(data).object();
    }

    bool hasPending() { return m_socket.hasPendingDatagrams(); }

    // Once the answer to this hello is back, the helper has handled all
    // that this peer sent before.
    void sync(const QString &hostName)
    {
        send(datagram("hello", hostName));
        QCOMPARE(receive().value("cmd").toString(), QStringLiteral("helloResponse"));
    }

private:
    QUdpSocket m_socket;
    quint16 m_target = 0;
};

} // namespace

class TestDiscoverHelper : public QObject
{
    Q_OBJECT

    std::unique_ptr<LogCapture> m_log;
    // Chosen afresh for each test in init().
    quint16 m_port = 0;

    // With Debug/daily on, the helper lists itself; ownName checks both settings.
    static void setDaily(bool daily) { Configuration::instance()->settings()->setValue("Debug/daily", daily); }

    // A started helper, the hello of which went to loopback only.
    std::unique_ptr<DiscoverHelper> startHelper()
    {
        // QVERIFY returns from the function it is in; inside the lambda a failed init marks the
        // test failed yet the helper is still returned.
        auto helper = std::make_unique<DiscoverHelper>();
        [&] { QVERIFY(helper->init()); }();
        return helper;
    }

private slots:
    void initTestCase() { m_log = std::make_unique<LogCapture>(); }

    void init()
    {
        m_port = freePort();
        SettingsStore *settings = Configuration::instance()->settings();
        // Sends the helper's own hello to loopback only, on the same port the peers send to.
        settings->setValue("Debug/broadcastAddress", "127.0.0.1");
        settings->setValue("General/broadcastPort", m_port);
        setDaily(false);
        // Drops what earlier tests logged, so a test sees only its own lines.
        m_log->take();
    }

    void helloIsAnsweredAndItsSenderListed()
    {
        auto helper = startHelper();
        QSignalSpy refreshed(helper.get(), &DiscoverHelper::onRefresh);
        QCOMPARE(helper->hostName(), QHostInfo::localHostName());

        Peer peer(m_port);
        peer.send(datagram("hello", "peerA"));
        const QJsonObject answer = peer.receive();
        QCOMPARE(answer.value("cmd").toString(), QStringLiteral("helloResponse"));
        QCOMPARE(answer.value("data").toObject().value("hostName").toString(), helper->hostName());
        QCOMPARE(helper->clientNames(), QStringList{"peerA"});
        QCOMPARE(helper->clientAddress("peerA"), QStringLiteral("127.0.0.1"));
        // One refresh for one new peer; the repeat below is answered without another.
        QCOMPARE(refreshed.count(), 1);

        // Known peers are answered again and change nothing.
        peer.send(datagram("hello", "peerA"));
        QCOMPARE(peer.receive().value("cmd").toString(), QStringLiteral("helloResponse"));
        QCOMPARE(helper->clientNames(), QStringList{"peerA"});
        QCOMPARE(refreshed.count(), 1);
        QCOMPARE(helper->clientAddress("nobody"), QString());
    }

    // Each hello and answer a peer sends is heard, however well known the
    // peer is: a peer that starts again is heard by its hello.
    void everyGreetingOfAPeerIsHeard()
    {
        auto helper = startHelper();
        const QHostAddress peerAddress(QStringLiteral("127.0.0.2"));
        int heardFromPeer = 0;
        connect(helper.get(), &DiscoverHelper::peerHeard, this, [&](const QHostAddress &address) {
            // Tolerant conversion also counts an IPv4-mapped IPv6 form of the peer's address.
            heardFromPeer += address.isEqual(peerAddress, QHostAddress::TolerantConversion) ? 1 : 0;
        });
        Peer peer(m_port, peerAddress);
        for (int i = 1; i <= 2; ++i) {
            peer.send(datagram("hello", "peerA"));
            QVERIFY(!peer.receive().isEmpty());
            QCOMPARE(heardFromPeer, i);
        }
        peer.send(datagram("helloResponse", "peerA"));
        // A helloResponse is not answered, so there is nothing to receive; the count is polled
        // instead.
        QTRY_COMPARE(heardFromPeer, 3);
        // Another cmd is not counted: the count only reaches 4 with the next hello.
        peer.send("{\"cmd\":\"other\"}");
        peer.send(datagram("hello", "peerA"));
        QVERIFY(!peer.receive().isEmpty());
        QCOMPARE(heardFromPeer, 4);
    }

    void helloResponseListsWithoutAnswer()
    {
        auto helper = startHelper();
        Peer peer(m_port);
        peer.send(datagram("helloResponse", "peerB"));
        peer.sync("peerA");
        // An answer to the helloResponse would have come first.
        QVERIFY(!peer.hasPending());
        QCOMPARE(helper->clientNames(), QStringList({"peerA", "peerB"}));
    }

    void firstAddressOfANameStays()
    {
        auto helper = startHelper();
        Peer second(m_port, QHostAddress("127.0.0.2"));
        Peer first(m_port);
        second.send(datagram("helloResponse", "peerB"));
        second.sync("peerC");
        first.send(datagram("helloResponse", "peerB"));
        first.sync("peerA");
        QCOMPARE(helper->clientAddress("peerB"), QStringLiteral("127.0.0.2"));
        QCOMPARE(helper->clientAddress("peerA"), QStringLiteral("127.0.0.1"));
    }

    void storedAsIPv4_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("stored");
        QTest::newRow("IPv4") << "192.0.2.7" << "192.0.2.7";
        QTest::newRow("IPv4-mapped IPv6") << "::ffff:192.0.2.7" << "192.0.2.7";
        QTest::newRow("IPv6 without IPv4 form") << "2001:db8::1" << "0.0.0.0";
    }

    void storedAsIPv4()
    {
        QFETCH(QString, sender);
        QFETCH(QString, stored);
        // Not started: addClient needs no socket.
        DiscoverHelper helper;
        helper.addClient("peerA", QHostAddress(sender));
        QCOMPARE(helper.clientAddress("peerA"), stored);
    }

    void ownName_data()
    {
        QTest::addColumn<bool>("daily");
        QTest::newRow("daily lists this machine") << true;
        QTest::newRow("otherwise never") << false;
    }

    void ownName()
    {
        QFETCH(bool, daily);
        setDaily(daily);
        auto helper = startHelper();
        if (daily) {
            QTRY_COMPARE(helper->clientNames(), QStringList{helper->hostName()});
            QCOMPARE(helper->clientAddress(helper->hostName()), QStringLiteral("127.0.0.1"));
        }
        Peer peer(m_port);
        // Its own hello and helloResponse have passed by now.
        peer.send(datagram("helloResponse", helper->hostName()));
        peer.sync("peerA");
        // A second sync as peerA leaves one entry for peerA, as the size check below shows.
        peer.sync("peerA");
        QCOMPARE(helper->clientNames().contains(helper->hostName()), daily);
        // Daily: this machine and peerA; otherwise peerA alone, the helloResponse naming this host
        // being dropped.
        QCOMPARE(helper->clientNames().size(), daily ? 2 : 1);
    }

    void helloWithoutHostName()
    {
        auto helper = startHelper();
        Peer peer(m_port);
        peer.send(datagram("hello"));
        QCOMPARE(peer.receive().value("cmd").toString(), QStringLiteral("helloResponse"));
        // A hello without a host name is still answered, and is listed under the empty name.
        QCOMPARE(helper->clientNames(), QStringList{QString()});
        QCOMPARE(helper->clientAddress(QString()), QStringLiteral("127.0.0.1"));
    }

    void datagramsDropped_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("logged");
        const QByteArray big = datagram("helloResponse", "big");
        // Spaces after the closing brace bring the datagram to an exact size and still parse:
        // padded(8192) is 8192 bytes, listed as big.
        const auto padded = [&big](int size) { return big + QByteArray(size - big.size(), ' '); };
        // The helper's log text, matched as it stands.
        QTest::newRow("other cmd") << datagram("goodbye", "big") << false << "unknow cmd: \"goodbye\" parse message failed";
        QTest::newRow("not JSON") << QByteArray("hello big") << false << "unknow cmd: \"\" parse message failed";
        QTest::newRow("empty") << QByteArray() << false << "unknow cmd:";
        QTest::newRow("cmd not text") << QByteArray(R"({"cmd":1,"data":{"hostName":"big"}})") << false << "unknow cmd:";
        QTest::newRow("8 KiB is read") << padded(8192) << true << "";
        // One byte over 8 KiB is dropped without parsing, and its size logged.
        QTest::newRow("over 8 KiB is not") << padded(8193) << false << "datagram too large, dropped: 8193";
    }

    void datagramsDropped()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, listed);
        QFETCH(QString, logged);
        auto helper = startHelper();
        Peer peer(m_port);
        peer.send(data);
        // The sync shows the datagram under test was handled before the checks.
        peer.sync("peerA");
        QCOMPARE(helper->clientNames().contains("big"), listed);
        if (!logged.isEmpty())
            QVERIFY2(m_log->contains(logged), qPrintable(m_log->lines().join('\n')));
    }

    void busyPortFailsInit()
    {
        QUdpSocket holder;
        // An exclusive bind leaves the helper no way onto the port.
        QVERIFY(holder.bind(kLoopback, m_port, QUdpSocket::DontShareAddress));
        DiscoverHelper helper;
        QVERIFY(!helper.init());
        QVERIFY(m_log->contains("Monitor socket create failed"));
        // After a failed init, sending fails too, and the target host is logged.
        QVERIFY(!helper.sendMessage(datagram("hello", "x"), kLoopback, m_port));
        QVERIFY(m_log->contains("send datagram failed host: 127.0.0.1"));
    }

    void sharedPortStillBinds()
    {
        QUdpSocket other;
        // A socket bound with ShareAddress does not keep the helper off the same port.
        QVERIFY(other.bind(kLoopback, m_port, QUdpSocket::ShareAddress));
        DiscoverHelper helper;
        QVERIFY(helper.init());
    }

    void peerListIsBounded()
    {
        auto helper = startHelper();
        Peer peer(m_port);
        // The checks below fix this at 1024: names host0000 to host1023 fit, host1024 does not.
        const int limit = DiscoverHelper::kMaxClients;
        // In batches: a loopback receive buffer holds only so many datagrams.
        for (int sent = 0; sent < limit + 2;) {
            for (int i = 0; i < 64 && sent < limit + 2; ++i, ++sent)
                peer.send(datagram("helloResponse", QString("host%1").arg(sent, 4, 10, QChar('0'))));
            // host0000 is listed already, so syncing as it adds no name.
            peer.sync("host0000");
        }
        QCOMPARE(helper->clientNames().size(), limit);
        QVERIFY(helper->clientNames().contains("host1023"));
        QVERIFY(!helper->clientNames().contains("host1024"));
        const QStringList full = m_log->lines().filter("peer list full");
        // Two names were refused, yet the full list is logged once, naming the first refused.
        QCOMPARE(full.size(), 1);
        QVERIFY2(full.first().contains("host1024"), qPrintable(full.first()));
    }
};

QTEST_GUILESS_MAIN(TestDiscoverHelper)
#include "tst_discover_helper.moc"
