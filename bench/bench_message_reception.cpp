// The WebSocket side under a large message: how long another page waits for
// its getAgentInfo answer while one page sends the largest message allowed,
// half of it already in; and the size of the largest real requests, which
// that limit is set from.

#include "configuration.h"
#include "client_socket.h"
#include "free_ports.h"
#include "printing_service.h"
#include "remote_resource.h"
#include "split_message_sender.h"
#include "temp_program_folder.h"
#include "web_socket_config.h"
#include "web_socket_manager.h"
#include "web_socket_worker.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QSslConfiguration>

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

struct Sockets
{
    TempProgramFolder folder;
    QNetworkAccessManager nam;
    std::unique_ptr<PrintingService> service;
    std::unique_ptr<WebSocketManager> manager;
    quint16 port = 0;

    Sockets()
    {
        port = freeLoopbackPorts(2);
        const quint16 securePort = port ? quint16(port + 1) : 0;
        WebSocketConfig *config = Configuration::instance()->webSocketConfig();
        config->setListenAddress(QHostAddress::LocalHost);
        config->setNonSecurePort(port);
        config->setSecurePort(securePort);
        service = std::make_unique<PrintingService>(&nam);
        manager = std::make_unique<WebSocketManager>(service.get());
        if (!manager->start(QSslConfiguration::defaultConfiguration()))
            port = 0;
    }
};

QByteArray randomBase64(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(raw.data()), bytes / 4);
    return raw.toBase64();
}

// One parcel label as a shop system sends it: the carrier's encrypted and
// signed waybill, and the shop's own area with the order's lines.
QJsonObject waybillDocument(int n)
{
    QJsonArray items;
    for (int i = 0; i < 5; ++i)
        items.append(QJsonObject{{"name", QStringLiteral("Spare part %1").arg(i)}, {"quantity", i + 1}});
    const QJsonObject waybill{
        {"templateURL", "https://templates.example/carrier/waybill_100x150.xml"},
        {"signature", QString::fromLatin1(randomBase64(256))},
        {"encryptedData", QString::fromLatin1(randomBase64(1024))},
        {"ver", "waybill_print_secret_version_1"},
        {"data", QJsonObject{{"waybillCode", QStringLiteral("ZR%1DE").arg(1234567890 + n)},
                             {"receiver", QJsonObject{{"name", "Maria Schneider"}, {"phone", "+49 30 1234 5678"},
                                                      {"address", "Friedrichstraße 123, 3. OG, 10117 Berlin"}}}}}};
    const QJsonObject custom{{"templateURL", "https://shop.example/labels/order_area.xml"},
                             {"data", QJsonObject{{"order", QStringLiteral("SO-%1").arg(900000 + n)}, {"items", items}}}};
    return QJsonObject{{"documentID", QStringLiteral("D-%1").arg(n)}, {"contents", QJsonArray{waybill, custom}}};
}

QByteArray printRequest(const QJsonArray &documents)
{
    const QJsonObject task{{"taskID", "T-1"}, {"printer", "Label printer"}, {"documents", documents}};
    return QJsonDocument(QJsonObject{{"cmd", "print"}, {"requestID", "R-1"}, {"version", "1.0"}, {"task", task}})
        .toJson(QJsonDocument::Compact);
}

// The largest real requests next to the message limit.
void BM_LargestRequests(benchmark::State &state)
{
    QJsonArray waybills;
    for (int i = 0; i < 1000; ++i)
        waybills.append(waybillDocument(i));
    qint64 printBytes = 0;
    qint64 directBytes = 0;
    for (auto _ : state) {
        printBytes = printRequest(waybills).size();
        // A direct print: ready markup with a picture inline, as large as a
        // downloaded one may be.
        const QByteArray picture = "data:image/png;base64," + randomBase64(int(RemoteResource::DefaultMaxBytes));
        const QJsonObject content{{"printXML", QString::fromLatin1("<page><image src=\"" + picture + "\"/></page>")}};
        directBytes = printRequest(QJsonArray{QJsonObject{{"documentID", "D-1"}, {"contents", QJsonArray{content}}}}).size();
    }
    state.counters["print_1000_waybills_MiB"] = double(printBytes) / (1024 * 1024);
    state.counters["direct_print_MiB"] = double(directBytes) / (1024 * 1024);
    state.counters["message_limit_MiB"] = double(WebSocketWorker::MaxIncomingMessageSize) / (1024 * 1024);
}

// Per iteration: a page starts the largest message allowed and sends half
// of it; another page's getAgentInfo is timed; then the rest goes out and
// its answer is awaited, untimed.
void BM_AgentInfoWhileLargeMessageArrives(benchmark::State &state)
{
    static Sockets *sockets = new Sockets;
    if (!sockets->port) {
        state.SkipWithError("WebSocket server not reachable on loopback");
        return;
    }
    QByteArray message = R"({"cmd":"getAgentInfo","requestID":"large","pad":")";
    message += QByteArray(int(WebSocketWorker::MaxIncomingMessageSize) - message.size() - 2, 'x') + "\"}";
    ClientSocket page;
    if (!page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(sockets->port)))) {
        state.SkipWithError("page not connected");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        SplitMessageSender large;
        if (!large.open(sockets->port)) {
            state.SkipWithError("large sender not connected");
            break;
        }
        large.start(message, message.size() / 2);
        if (!QTest::qWaitFor([&large] { return large.flushed(); }, 30000)) {
            state.SkipWithError("the first half did not leave");
            break;
        }
        const int before = page.frames().size();
        state.ResumeTiming();

        page.socket().sendTextMessage(QStringLiteral(R"({"cmd":"getAgentInfo","requestID":"small"})"));
        const bool answered = !page.next(before, 30000).isEmpty();

        state.PauseTiming();
        const bool largeWaiting = large.messages().isEmpty();
        large.finish();
        const bool largeAnswered = QTest::qWaitFor([&large] { return !large.messages().isEmpty(); }, 60000);
        state.ResumeTiming();
        if (!answered || !largeWaiting || !largeAnswered) {
            state.SkipWithError("an answer was missing or out of order");
            break;
        }
    }
}

} // namespace

BENCHMARK(BM_LargestRequests)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgentInfoWhileLargeMessageArrives)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
