// Starts of the built client, each with a page that connects the moment
// its WebSocket port opens and sends a print to a queue of the private
// cupsd 10 ms later, as a page open in the browser does while the client
// starts. The figure is how many of those prints were answered "invalid
// printer" (the client did not know its printers yet) or failed otherwise.
//
// ZR_START_BASELINE_PROGRAM names other builds of the client (separated by
// ':') started in turn with this one; ZR_STARTS the starts of each
// (default 100).

#include "client_sandbox.h"
#include "client_socket.h"
#include "private_cupsd.h"
#include "raw_print_listener.h"
#include "scripted_http_server.h"
#include "waybill_preview.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTest>

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

const QString kQueue = QStringLiteral("Bench_Start");

struct Tally
{
    QString program;
    int starts = 0;
    int invalidPrinter = 0;
    int otherFailures = 0;
};

// Tries the port every 2 ms; true once it takes a connection.
bool waitForPort(quint16 port, const QProcess &client, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < timeoutMs && client.state() == QProcess::Running) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(50))
            return true;
        QTest::qWait(2);
    }
    return false;
}

// The answer to the print sent 10 ms after the port opened; empty when the
// client did not start or answer.
QJsonObject printAtStart(const QString &program, const PrivateCupsd &cupsd, const QUrl &templateUrl, int number)
{
    ClientSandbox sandbox(program);
    if (!sandbox.writeSettings())
        return {};
    sandbox.useCupsd(cupsd);
    QProcess *client = sandbox.start();
    QJsonObject answer;
    ClientSocket page;
    if (waitForPort(sandbox.webSocketPort(), *client, 60000) && page.open(sandbox.webSocketUrl())) {
        QTest::qWait(10);
        const QString taskID = QStringLiteral("START-%1").arg(number);
        page.send(waybillPrintRequest(templateUrl, kQueue, taskID, {QStringLiteral("ZR7305559999DE")}));
        answer = page.waitFor(
            [&](const QJsonObject &message) {
                return message.value(QStringLiteral("cmd")) == QLatin1String("print")
                       && message.value(QStringLiteral("taskID")) == taskID;
            },
            60000);
    }
    client->kill();
    client->waitForFinished(10000);
    return answer;
}

void BM_PrintAtStart(benchmark::State &state)
{
    std::vector<Tally> tallies{{QStringLiteral(ZR_CLIENT_PROGRAM)}};
    for (const QString &other :
         qEnvironmentVariable("ZR_START_BASELINE_PROGRAM").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        tallies.push_back({other});
    for (const Tally &tally : tallies) {
        if (!QFileInfo(tally.program).isExecutable()) {
            state.SkipWithError(qPrintable(QStringLiteral("no client at ") + tally.program));
            return;
        }
    }
    RawPrintListener listener;
    PrivateCupsd cupsd;
    ScriptedHttpServer templates;
    if (!listener.listen() || !cupsd.start() || !cupsd.addRawQueue(kQueue, listener.port()) || !templates.start()) {
        state.SkipWithError(qPrintable(QStringLiteral("no private cupsd or template server: ") + cupsd.errorString()));
        return;
    }
    // The answer comes as the print is taken; the template never need come.
    const QString path = QStringLiteral("/waybill.xml");
    templates.route(path, ScriptedHttpServer::Response::stalled());
    const int starts = qEnvironmentVariableIsSet("ZR_STARTS") ? qEnvironmentVariableIntValue("ZR_STARTS") : 100;

    for (auto _ : state) {
        for (int i = 0; i < starts; ++i) {
            for (Tally &tally : tallies) {
                const QJsonObject answer = printAtStart(tally.program, cupsd, templates.url(path), i);
                ++tally.starts;
                if (answer.value(QStringLiteral("status")) == QLatin1String("success"))
                    continue;
                const bool invalid = answer.value(QStringLiteral("msg")).toString().contains(
                    QLatin1String("invalid printer"), Qt::CaseInsensitive);
                ++(invalid ? tally.invalidPrinter : tally.otherFailures);
                std::fprintf(stderr, "%s start %d: %s\n", qPrintable(tally.program), i,
                             answer.isEmpty() ? "no answer" : QJsonDocument(answer).toJson(QJsonDocument::Compact).constData());
            }
        }
    }
    for (size_t i = 0; i < tallies.size(); ++i) {
        const std::string prefix = "c" + std::to_string(i) + "_";
        state.counters[prefix + "starts"] = tallies[i].starts;
        state.counters[prefix + "invalid_printer"] = tallies[i].invalidPrinter;
        state.counters[prefix + "other_failures"] = tallies[i].otherFailures;
        std::fprintf(stderr, "c%zu: %s\n", i, qPrintable(tallies[i].program));
    }
}

} // namespace

BENCHMARK(BM_PrintAtStart)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
