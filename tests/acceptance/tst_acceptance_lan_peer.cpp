#include "network_namespaces.h"
#include "packet_capture.h"

#include "aes_cipher.h"
#include "client_sandbox.h"
#include "client_socket.h"
#include "private_cupsd.h"
#include "raw_print_listener.h"
#include "scripted_http_server.h"
#include "waybill_preview.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QtTest>

#include <memory>

namespace {

// The port every copy of the client reaches its peers on.
const quint16 PeerPort = 13528;
const QString PeerQueue = QStringLiteral("PeerLabel");
const QString WaybillCode = QStringLiteral("ZR7305547731DE");
const QString RecipientName = QStringLiteral("Jonas Weber");
const QString RecipientMobile = QStringLiteral("+49301234567");

} // namespace

// Two copies of the client on two machines of a LAN: each runs in a network
// namespace of its own, the two joined by a virtual link. A page on machine
// B prints an encrypted waybill on the label queue of machine A: B lists A's
// printer, the job reaches A's queue, and what goes over the link between
// them carries the waybill only encrypted.
class TestAcceptanceLanPeer : public QObject
{
    Q_OBJECT

private:
    NetworkNamespaces m_network;
    PrivateCupsd m_cupsd;
    RawPrintListener m_printerOfA;
    ScriptedHttpServer m_shop;
    PacketCapture m_wire;
    std::unique_ptr<ClientSandbox> m_a;
    std::unique_ptr<ClientSandbox> m_b;
    ClientSocket m_pageOfB;
    QByteArray m_key;

    QString printerOfAonB() const
    {
        return QStringLiteral("ZRPrinter\\%1\\%2").arg(NetworkNamespaces::address(0), PeerQueue);
    }

private slots:
    void initTestCase()
    {
        if (!m_network.create())
            QSKIP(qPrintable("no network namespaces can be made here: " + m_network.errorString()));

        QVERIFY(m_printerOfA.listen());
        ZR_START_PRIVATE_CUPSD(m_cupsd);
        QVERIFY2(m_cupsd.addRawQueue(PeerQueue, m_printerOfA.port()), qPrintable(m_cupsd.errorString()));

        // The shop's template server and the tap on the link, both in A's network.
        const QByteArray waybill = waybillTemplate(qEnvironmentVariable("ZR_TEST_DATA"));
        QVERIFY(!waybill.isEmpty());
        bool listening = false;
        bool capturing = false;
        QVERIFY(m_network.runInside(0, [&] {
            listening = m_shop.start();
            capturing = m_wire.start(NetworkNamespaces::linkName());
        }));
        QVERIFY(listening && capturing);
        m_shop.route(QStringLiteral("/waybill.xml"), ScriptedHttpServer::Response::ok(waybill, "text/plain"));

        // A holds the queue; its peers reach it on every address.
        m_key.resize(16);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(m_key.data()), 4);
        m_a = std::make_unique<ClientSandbox>(QStringLiteral(ZR_CLIENT_PROGRAM));
        QVERIFY(m_a->writeSettings());
        m_a->useCupsd(m_cupsd);
        m_a->setSetting(QStringLiteral("SocketInfo/nonSecurePort"), PeerPort);
        m_a->setSetting(QStringLiteral("SocketInfo/listenAddress"), QString());

        // B was given A's printer earlier, as its printer wizard stores it.
        m_b = std::make_unique<ClientSandbox>(QStringLiteral(ZR_CLIENT_PROGRAM));
        QVERIFY(m_b->writeSettings());
        QString group = printerOfAonB();
        group.replace(QLatin1Char('\\'), QLatin1String("%5C"));
        m_b->setSetting("Remote_Printer/" + group + "/id", printerOfAonB());
        // Every copy of the client holds the shop's content key.
        for (ClientSandbox *client : {m_a.get(), m_b.get()})
            client->setServiceSetting(QStringLiteral("contentKeys/default"), QString::fromLatin1(m_key.toHex()));

        // A runs before B starts, as a shared printer's machine does.
        QProcess *a = m_a->start(m_network.launcher(0));
        ClientSocket probe;
        bool connected = false;
        QVERIFY(m_network.runInside(0, [&] {
            connected = probe.connect(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(PeerPort)), *a);
        }));
        QVERIFY2(connected, qPrintable(processOutput(a)));
        QProcess *b = m_b->start(m_network.launcher(1));
        QVERIFY(m_network.runInside(1, [&] {
            connected = m_pageOfB.connect(m_b->webSocketUrl(), *b);
        }));
        QVERIFY2(connected, qPrintable(processOutput(b)));
        // B links up with A on its own at start.
        QVERIFY2(QTest::qWaitFor([this] { return m_a->logText().contains(NetworkNamespaces::address(1)); }, 30000),
                 qPrintable(m_a->logText().right(2000)));
    }

    void cleanupTestCase()
    {
        m_a.reset();
        m_b.reset();
        m_cupsd.stop();
    }

    void pageOnBPrintsOnTheQueueOfA()
    {
        QVERIFY2(m_pageOfB.waitForPrinter(printerOfAonB()), qPrintable(m_pageOfB.printerNames().join(", ")));

        // The shop's server encrypted the waybill with the key A holds.
        const QJsonObject secret{{"waybillCode", WaybillCode},
                                 {"recipient", QJsonObject{{"name", RecipientName}, {"mobile", RecipientMobile}}}};
        QByteArray sealed;
        QVERIFY(AesCipher(m_key).encryptBase64(QJsonDocument(secret).toJson(QJsonDocument::Compact), sealed));
        const QString encrypted = QStringLiteral("AES:") + QString::fromLatin1(sealed);
        const QString taskID = QStringLiteral("lan-peer-1");
        QJsonObject request = waybillPrintRequest(m_shop.url(QStringLiteral("/waybill.xml")), printerOfAonB(),
                                                  taskID, {QStringLiteral("D1")});
        QJsonObject task = request.value("task").toObject();
        const QJsonObject content{{"templateURL", m_shop.url(QStringLiteral("/waybill.xml")).toString()},
                                  {"encryptedData", encrypted}};
        task.insert("documents", QJsonArray{QJsonObject{{"documentID", "D1"}, {"contents", QJsonArray{content}}}});
        request.insert("task", task);

        const QJsonObject answer = m_pageOfB.request(request, 30000);
        QVERIFY2(answer.value("status").toString() == QLatin1String("success"),
                 qPrintable(QJsonDocument(answer).toJson()));
        const QJsonObject result = m_pageOfB.waitForPrintEnd(taskID);
        QCOMPARE(result.value("taskStatus").toString(), QStringLiteral("printed"));

        QVERIFY(m_printerOfA.waitForJobs(1));
        QVERIFY(m_printerOfA.received().first().startsWith("%PDF-"));
        QVERIFY2(m_cupsd.jobTitles(PeerQueue).contains(taskID), qPrintable(m_cupsd.jobTitles(PeerQueue).join(", ")));

        // The request crossed the link as the page sent it: encrypted.
        m_wire.stop();
        const QByteArray wire = m_wire.webSocketMessages(PeerPort).join('\n');
        for (const QString &field : {WaybillCode, RecipientName, RecipientMobile})
            QVERIFY2(!wire.contains(field.toUtf8()), qPrintable(field + " went over the link"));
        QVERIFY2(wire.contains(encrypted.toLatin1()), wire.left(2000));
        QVERIFY(wire.contains(taskID.toLatin1()));
    }
};

QTEST_MAIN(TestAcceptanceLanPeer)
#include "tst_acceptance_lan_peer.moc"
