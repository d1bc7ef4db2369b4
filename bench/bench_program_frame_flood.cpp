// What a page that floods the built client with tiny frames costs it and
// the pages beside it, started as a user starts it: for 10 s a page sends
// frames as fast as the client takes them, and opens its connection again
// whenever the client closes it. Kinds: empty text frames (0), one-byte
// continuation fragments of one endless message (1), one-byte messages that
// are no JSON (2). Counters: the client's processor time over the 10 s (%
// of one core), the getAgentInfo answer time of two other pages asking in
// turn meanwhile (p90 and max, ms), and how often the flooding page was
// closed. With ZR_FLOOD_ONCE=1 the page does not come back once closed.
//
// ZR_FLOOD_BASELINE_PROGRAM names another build of the client (an older
// one): both are flooded at once, in the same run.

#include "baseline_programs.h"
#include "client_sandbox.h"
#include "client_socket.h"
#include "split_message_sender.h"

#include "percentile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

QStringList programs()
{
    return clientAndBaselines("ZR_FLOOD_BASELINE_PROGRAM");
}

// User and system time of the process so far, in ms.
qint64 processorMsOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const qint64 ticks = fields.value(11).toLongLong() + fields.value(12).toLongLong();
    return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

// A client, the page that floods it and two that ask getAgentInfo.
struct FloodedClient
{
    explicit FloodedClient(const QString &program)
        : sandbox(program)
    {
    }

    bool start()
    {
        process = sandbox.writeSettings() ? sandbox.startAndWait(others[0]) : nullptr;
        return process && others[1].open(sandbox.webSocketUrl());
    }

    // Floods again whenever the client closed the page.
    void flood(const QByteArray &opening, const QByteArray &frame)
    {
        if (flooder && flooder->socket.state() != QAbstractSocket::UnconnectedState)
            return;
        if (flooder && qEnvironmentVariableIntValue("ZR_FLOOD_ONCE"))
            return;
        if (flooder) {
            ++closes;
            flooder->socket.disconnect();
            closed.push_back(std::move(flooder));
        }
        flooder = std::make_unique<SplitMessageSender>();
        if (!flooder->open(sandbox.webSocketPort()))
            return;
        QTcpSocket *socket = &flooder->socket;
        QObject::connect(socket, &QIODevice::readyRead, socket, [socket] { socket->readAll(); });
        socket->write(opening);
        flooder->sendRepeatedly(frame, 1000 * 1000);
    }

    ClientSandbox sandbox;
    QProcess *process = nullptr;
    ClientSocket others[2];
    std::unique_ptr<SplitMessageSender> flooder;
    std::vector<std::unique_ptr<SplitMessageSender>> closed;
    std::vector<double> waits;
    int turn = 0;
    int closes = 0;
};

void Flood(benchmark::State &state)
{
    const int kind = int(state.range(0));
    const QByteArray opening = kind == 1 ? SplitMessageSender::frameOf("{", 0x1, false) : QByteArray();
    const QByteArray one = kind == 0 ? SplitMessageSender::frameOf("")
        : kind == 1                  ? SplitMessageSender::frameOf("x", 0x0, false)
                                     : SplitMessageSender::frameOf("x");
    // Written a thousand at a time.
    const QByteArray frame = one.repeated(1000);
    std::vector<std::unique_ptr<FloodedClient>> clients;
    for (const QString &program : programs()) {
        clients.push_back(std::make_unique<FloodedClient>(program));
        if (!clients.back()->start()) {
            state.SkipWithError(qPrintable(clients.back()->sandbox.startError()));
            return;
        }
    }
    std::vector<qint64> processorAtStart;
    for (auto _ : state) {
        for (auto &client : clients) {
            processorAtStart.push_back(processorMsOf(client->process->processId()));
            client->flood(opening, frame);
        }
        QElapsedTimer flooding;
        flooding.start();
        while (flooding.elapsed() < 10000) {
            for (auto &client : clients) {
                QElapsedTimer asked;
                asked.start();
                const QJsonObject info = client->others[client->turn % 2].request(
                    {{"cmd", "getAgentInfo"}, {"requestID", QStringLiteral("info-%1").arg(client->turn)}}, 30000);
                ++client->turn;
                client->waits.push_back(info.isEmpty() ? 30000 : double(asked.nsecsElapsed()) / 1e6);
                client->flood(opening, frame);
            }
        }
        for (size_t i = 0; i < clients.size(); ++i) {
            FloodedClient &client = *clients[i];
            const double processor = double(processorMsOf(client.process->processId()) - processorAtStart[i])
                / double(flooding.elapsed()) * 100;
            const double p90 = percentile(client.waits, 0.9);
            const double most = *std::max_element(client.waits.begin(), client.waits.end());
            const std::string suffix = std::to_string(i);
            state.counters["cpuPercent" + suffix] = processor;
            state.counters["infoP90Ms" + suffix] = p90;
            state.counters["infoMaxMs" + suffix] = most;
            state.counters["closes" + suffix] = client.closes;
            std::fprintf(stderr, "%s kind %d: processor %.0f%%, getAgentInfo p90 %.1f ms max %.1f ms (%zu asked), "
                                 "flooder closed %d times\n",
                         qPrintable(programs().at(int(i))), kind, processor, p90, most, client.waits.size(),
                         client.closes);
        }
    }
}
BENCHMARK(Flood)->DenseRange(0, 2)->ArgName("kind")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
