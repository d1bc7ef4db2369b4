// A web page's "print" request for previews of the 100 x 150 mm parcel
// label, from the frame sent over the plain WebSocket to the one answer that
// names the files: preprocessor, factory, template (served on loopback,
// fetched once before timing, then taken from the disk cache), layout and
// rendering at 203 dpi. One request at a time; its latency is taken per
// request.

#include "waybill_preview.h"

#include "configuration.h"
#include "general_config.h"
#include "loopback_web_socket.h"
#include "printer/printer.h"
#include "printing_service.h"
#include "scripted_http_server.h"
#include "temp_program_folder.h"
#include "web_socket_config.h"
#include "web_socket_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QSslConfiguration>

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

const QString kPrinter = QStringLiteral("Bench label printer");
const QString kTemplatePath = QStringLiteral("/templates/waybill_100x150.xml");

// The client's request side as the program runs it, with one page connected.
struct Pipeline
{
    TempProgramFolder folder;
    ScriptedHttpServer server;
    QNetworkAccessManager nam;
    std::unique_ptr<PrintingService> service;
    std::unique_ptr<WebSocketManager> sockets;
    std::unique_ptr<WebSocketClient> page;
    QString error;
    QString lastAnswer;
    // Task IDs stay unique over every run: finished tasks stay queued.
    qint64 tasks = 0;

    Pipeline()
    {
        const QByteArray markup = waybillTemplate(qEnvironmentVariable(
            "ZR_TEST_DATA", QCoreApplication::applicationDirPath() + QStringLiteral("/../../tests/data")));
        if (markup.isEmpty() || !server.start()) {
            error = QStringLiteral("waybill template not found or not served");
            return;
        }
        // As a template service answers: good for an hour, so the program's
        // disk cache serves it after the first request.
        server.route(kTemplatePath,
                     ScriptedHttpServer::Response::ok(markup, "text/plain").header("Cache-Control", "max-age=3600"));
        auto *cache = new QNetworkDiskCache(&nam);
        cache->setCacheDirectory(folder.filePath(QStringLiteral("temp")));
        nam.setCache(cache);
        Configuration::instance()->generalConfig()->setEnableHttpdns(false);

        const auto [port, securePort] = freePorts();
        WebSocketConfig *config = Configuration::instance()->webSocketConfig();
        config->setListenAddress(QHostAddress::LocalHost);
        config->setNonSecurePort(port);
        config->setSecurePort(securePort);

        service = std::make_unique<PrintingService>(&nam);
        auto *printer = new Printer(kPrinter);
        printer->setResolution(203);
        service->printerManager()->addPrinter(kPrinter, printer);
        sockets = std::make_unique<WebSocketManager>(service.get());
        page = std::make_unique<WebSocketClient>();
        if (!sockets->start(QSslConfiguration::defaultConfiguration())
            || !page->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port))))
            error = QStringLiteral("WebSocket server not reachable on loopback");
    }

    // Sends the request and waits for its answer; false when none came or
    // it was not a success.
    bool request(const QString &taskID, const QString &previewType, const QStringList &codes)
    {
        const int before = page->frames.size();
        const QJsonObject request = waybillPreviewRequest(server.url(kTemplatePath), kPrinter, taskID, previewType, codes);
        page->socket.sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
        lastAnswer = page->next(before, 60000);
        return QJsonDocument::fromJson(lastAnswer.toUtf8()).object().value(QLatin1String("status")).toString()
            == QLatin1String("success");
    }

    void clearOutput() { QDir(PrintingService::outputPath()).removeRecursively(); }
};

// Made on first use; gone with the application, while Qt still runs.
Pipeline &pipeline()
{
    static Pipeline *instance = nullptr;
    if (!instance) {
        instance = new Pipeline;
        qAddPostRoutine([] {
            delete instance;
            instance = nullptr;
        });
    }
    return *instance;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5));
    return values[index];
}

// Args: preview kind (0: PDF, 1: image), documents per request.
void BM_PrintPreviewOverWebSocket(benchmark::State &state)
{
    Pipeline &p = pipeline();
    if (!p.error.isEmpty()) {
        state.SkipWithError(qPrintable(p.error));
        return;
    }
    const QString previewType = state.range(0) == 1 ? QStringLiteral("image") : QString();
    const int documents = int(state.range(1));
    QStringList codes;
    for (int i = 0; i < documents; ++i)
        codes.append(QStringLiteral("ZR73055%1DE").arg(i, 5, 10, QLatin1Char('0')));

    // Warm: the template is fetched here and held by the client afterwards.
    if (!p.request(QStringLiteral("BENCH-%1").arg(++p.tasks), previewType, codes)) {
        state.SkipWithError(qPrintable("the warm-up request failed: " + p.lastAnswer));
        return;
    }
    const int fetchesBefore = p.server.requestCount(kTemplatePath);

    std::vector<double> latenciesMs;
    for (auto _ : state) {
        const QString taskID = QStringLiteral("BENCH-%1").arg(++p.tasks);
        QElapsedTimer timer;
        timer.start();
        const bool answered = p.request(taskID, previewType, codes);
        latenciesMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!answered) {
            state.SkipWithError(qPrintable("a request failed: " + p.lastAnswer));
            break;
        }
        state.PauseTiming();
        p.clearOutput();
        state.ResumeTiming();
    }

    state.counters["requests_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["labels_per_second"] =
        benchmark::Counter(double(state.iterations()) * documents, benchmark::Counter::kIsRate);
    state.counters["median_ms"] = percentile(latenciesMs, 0.5);
    state.counters["p90_ms"] = percentile(latenciesMs, 0.9);
    state.counters["template_fetches"] = double(p.server.requestCount(kTemplatePath) - fetchesBefore);
}

} // namespace

BENCHMARK(BM_PrintPreviewOverWebSocket)
    ->ArgNames({"image", "documents"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 20})
    ->Args({0, 20})
    ->MinTime(5.0) // enough requests for a steady p90
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
