// A one-label image preview of the 100 x 150 mm parcel label as a web page
// gets it from the built client, started as a user starts it (its own
// folder, a private cupsd with one raw queue, no network): the time from the
// request sent over the plain WebSocket to its answer, next to the same
// request to the printing service run in this process and to the compute of
// the preview on the same template and data, run in a child process where no
// task runs (preview_compute.h). Each iteration takes one of each, so all
// figures share the machine's load.
//
// ZR_PREVIEW_BASELINE_PROGRAM names other builds of the client (older ones,
// separated by ':') asked in turn with it, so a before and after come from
// one run. The clients' process ids go to stderr, for a profiler to attach
// to.
//
// The busy-day benchmark keeps each client's output folder as the client
// keeps it, with thousands of files of the last hour in it, and takes the
// figures of every client: latency, labels a second and the page faults
// (memory mapped in again) of each request. The after-a-large-one benchmark
// takes the same figures of one-label previews after a 100-label one, and of
// one-label previews whose content carries 1 MiB of data.

#include "preview_compute.h"
#include "preview_pipeline.h"

#include "client_sandbox.h"
#include "client_socket.h"
#include "raw_print_listener.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QString kQueue = QStringLiteral("Label");
const QString kCode = QStringLiteral("ZR7305500000DE");

// One built client in its sandbox with a page connected to it.
class PreviewClient
{
public:
    explicit PreviewClient(const QString &program)
        : m_sandbox(program)
    {
    }

    bool start(const PrivateCupsd &cupsd, QString *error)
    {
        m_sandbox.useCupsd(cupsd);
        m_process = m_sandbox.writeSettings() ? m_sandbox.startAndWait(m_page, {kQueue}) : nullptr;
        if (!m_process) {
            *error = m_sandbox.startError();
            return false;
        }
        // The answers to the listings it waited on are behind us.
        m_seen = int(m_page.frames().size());
        std::fprintf(stderr, "client %lld: %s\n", m_process->processId(), qPrintable(m_sandbox.programFolder()));
        return true;
    }

    // Milliseconds until the answer to one preview request; < 0 when it
    // failed. The page wakes on the answer's frame itself (next()): the
    // polling waits sleep 10 ms between looks and measured the same answers
    // at ~40 ms.
    // A padding of that many bytes goes into the first content's data, as
    // a page sends a large picture or table along.
    double preview(const QUrl &templateUrl, const QStringList &codes = {kCode}, int paddingBytes = 0,
                   const QString &previewType = QStringLiteral("image"))
    {
        const QString taskID = QStringLiteral("PREVIEW-%1").arg(++m_tasks);
        QJsonObject request = waybillPreviewRequest(templateUrl, kQueue, taskID, previewType, codes);
        if (paddingBytes > 0)
            request = withPadding(request, paddingBytes);
        const QJsonValue requestID = request.value(QStringLiteral("requestID"));
        QElapsedTimer timer;
        timer.start();
        m_page.socket().sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
        // The answer carries the request's ID; notices of earlier tasks may come first.
        for (;;) {
            const QString frame = m_page.next(m_seen, 60000);
            if (frame.isEmpty())
                break;
            ++m_seen;
            const QJsonObject answer = QJsonDocument::fromJson(frame.toUtf8()).object();
            if (answer.value(QStringLiteral("requestID")) != requestID)
                continue;
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            m_lastAnswer = frame;
            return answer.value(QStringLiteral("status")).toString() == QLatin1String("success") ? ms : -1;
        }
        m_lastAnswer = QStringLiteral("no answer");
        return -1;
    }

    QString lastAnswer() const { return m_lastAnswer; }

    // A one-label preview whose task and document IDs are idBytes long
    // each, unique to the request; true when it succeeded.
    bool previewWithLongIds(const QUrl &templateUrl, int idBytes)
    {
        const int number = ++m_tasks;
        const QString taskID = QStringLiteral("LONG-%1-").arg(number).leftJustified(idBytes, QLatin1Char('t'));
        QJsonObject request = waybillPreviewRequest(templateUrl, kQueue, taskID, QStringLiteral("image"), {kCode});
        const QString requestID = QStringLiteral("R-LONG-%1").arg(number);
        request.insert(QStringLiteral("requestID"), requestID);
        QJsonObject task = request.value(QStringLiteral("task")).toObject();
        QJsonArray documents = task.value(QStringLiteral("documents")).toArray();
        QJsonObject document = documents.at(0).toObject();
        document.insert(QStringLiteral("documentID"),
                        QStringLiteral("D-%1-").arg(number).leftJustified(idBytes, QLatin1Char('d')));
        documents.replace(0, document);
        task.insert(QStringLiteral("documents"), documents);
        request.insert(QStringLiteral("task"), task);
        m_page.socket().sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
        for (;;) {
            const QString frame = m_page.next(m_seen, 60000);
            if (frame.isEmpty())
                break;
            ++m_seen;
            const QJsonObject answer = QJsonDocument::fromJson(frame.toUtf8()).object();
            if (answer.value(QStringLiteral("requestID")).toString() != requestID)
                continue;
            m_lastAnswer = frame.left(300);
            return answer.value(QStringLiteral("status")).toString() == QLatin1String("success");
        }
        m_lastAnswer = QStringLiteral("no answer");
        return false;
    }

    // A figure of the client's /proc status in MiB: VmRSS what it holds,
    // VmHWM the most it held.
    double statusMiB(const char *field) const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_process ? m_process->processId() : 0));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith(field))
                return line.mid(line.indexOf(':') + 1).trimmed().split(' ').first().toDouble() / 1024.0;
        }
        return -1;
    }

    // The previews are files in the client's output folder, served by its
    // file server; the bench takes them away between requests.
    void clearOutput() { QDir(m_sandbox.programFile(QStringLiteral("output"))).removeRecursively(); }

    // Files of `bytes` each, as an hour of previews leaves them; true when
    // all were written.
    bool fillOutput(int count, int bytes)
    {
        const QString folder = m_sandbox.programFile(QStringLiteral("output"));
        QDir().mkpath(folder);
        const QByteArray content(bytes, 'p');
        for (int i = 0; i < count; ++i) {
            QFile file(folder + QStringLiteral("/20260101_000000_000_%1_0_0123456789abcdef01234567.jpg").arg(i));
            if (!file.open(QIODevice::WriteOnly) || file.write(content) != bytes)
                return false;
        }
        return true;
    }

    // The client's minor page faults so far.
    qint64 minorFaults() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_process ? m_process->processId() : 0));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return fields.size() > 7 ? fields.at(7).toLongLong() : -1; // field 10, minflt
    }

private:
    static QJsonObject withPadding(QJsonObject request, int bytes)
    {
        QJsonObject task = request.value(QStringLiteral("task")).toObject();
        QJsonArray documents = task.value(QStringLiteral("documents")).toArray();
        QJsonObject document = documents.at(0).toObject();
        QJsonArray contents = document.value(QStringLiteral("contents")).toArray();
        QJsonObject content = contents.at(0).toObject();
        QJsonObject data = content.value(QStringLiteral("data")).toObject();
        data.insert(QStringLiteral("padding"), QString(bytes, QLatin1Char('p')));
        content.insert(QStringLiteral("data"), data);
        contents.replace(0, content);
        document.insert(QStringLiteral("contents"), contents);
        documents.replace(0, document);
        task.insert(QStringLiteral("documents"), documents);
        request.insert(QStringLiteral("task"), task);
        return request;
    }

    ClientSandbox m_sandbox;
    QProcess *m_process = nullptr;
    ClientSocket m_page;
    int m_seen = 0;
    int m_tasks = 0;
    QString m_lastAnswer;
};

// The clients beside the in-process service, on its spooler and template
// server, set up once for every run of the benchmark, so a profiler may stay
// attached across them.
struct ProgramPreviewRig
{
    PreviewPipeline &inProcess = PreviewPipeline::instance();
    RawPrintListener listener;
    std::vector<std::unique_ptr<PreviewClient>> clients;
    QString error;

    ProgramPreviewRig()
    {
        const QString program = QStringLiteral(ZR_CLIENT_PROGRAM);
        const QString baseline = qEnvironmentVariable("ZR_PREVIEW_BASELINE_PROGRAM");
        if (!QFileInfo(program).isExecutable()) {
            error = QStringLiteral("no client at ") + program;
            return;
        }
        if (!inProcess.error.isEmpty()) {
            error = inProcess.error;
            return;
        }
        if (!inProcess.spooler || !listener.listen() || !inProcess.cupsd.addRawQueue(kQueue, listener.port())) {
            error = QStringLiteral("no private cupsd: ") + inProcess.cupsd.errorString();
            return;
        }
        clients.push_back(std::make_unique<PreviewClient>(program));
        std::fprintf(stderr, "c0: %s\n", qPrintable(program));
        for (const QString &other : baseline.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            std::fprintf(stderr, "c%zu: %s\n", clients.size(), qPrintable(other));
            clients.push_back(std::make_unique<PreviewClient>(other));
        }
        for (const std::unique_ptr<PreviewClient> &client : clients) {
            if (!client->start(inProcess.cupsd, &error))
                return;
        }
    }

    // After the service it borrows from, so gone before it.
    static ProgramPreviewRig &instance() { return applicationLifetime<ProgramPreviewRig>(); }
};

void BM_ProgramImagePreviewLatency(benchmark::State &state)
{
    ProgramPreviewRig &rig = ProgramPreviewRig::instance();
    if (!rig.error.isEmpty()) {
        state.SkipWithError(qPrintable(rig.error));
        return;
    }
    PreviewPipeline &inProcess = rig.inProcess;
    const QUrl templateUrl = inProcess.templateUrl();
    const std::vector<std::unique_ptr<PreviewClient>> &clients = rig.clients;
    const QString previewType = QStringLiteral("image");

    PreviewComputeProcess compute(templateUrl, inProcess.templateMarkup);
    PreviewComputeFigures computed;
    // Warm: the template is fetched and compiled, fonts and codecs loaded.
    PreviewComputeFigures warm;
    for (const std::unique_ptr<PreviewClient> &client : clients) {
        if (client->preview(templateUrl) < 0) {
            state.SkipWithError(qPrintable("the warm-up failed: " + client->lastAnswer()));
            return;
        }
        client->clearOutput();
    }
    if (inProcess.timedRequest(previewType, {kCode}) < 0 || !warm.measure(compute, kCode)) {
        state.SkipWithError(qPrintable("the in-process warm-up failed: " + inProcess.lastAnswer));
        return;
    }
    inProcess.clearOutput();

    std::vector<std::vector<double>> latencyMs(clients.size());
    std::vector<double> inProcessMs;
    for (auto _ : state) {
        for (size_t i = 0; i < clients.size(); ++i) {
            const double ms = clients[i]->preview(templateUrl);
            if (ms < 0) {
                state.SkipWithError(qPrintable("a request failed: " + clients[i]->lastAnswer()));
                return;
            }
            latencyMs[i].push_back(ms);
        }
        inProcessMs.push_back(inProcess.timedRequest(previewType, {kCode}));
        if (inProcessMs.back() < 0 || !computed.measure(compute, kCode)) {
            state.SkipWithError(qPrintable("the in-process request or stages failed: " + inProcess.lastAnswer));
            return;
        }
        state.PauseTiming();
        for (const std::unique_ptr<PreviewClient> &client : clients)
            client->clearOutput();
        inProcess.clearOutput();
        state.ResumeTiming();
    }

    computed.report(state);
    computed.reportLatency(state, "latency_", latencyMs.front());
    computed.reportLatency(state, "in_process_latency_", inProcessMs);
    if (clients.size() > 1)
        computed.reportLatency(state, "baseline_latency_", latencyMs.back());
}

// Each client's latency, labels a second and page faults a request, as
// counters c<index>_...
void reportPerClient(benchmark::State &state, const std::vector<std::vector<double>> &latencyMs,
                     const std::vector<qint64> &faults, int labels)
{
    for (size_t i = 0; i < latencyMs.size(); ++i) {
        const std::string prefix = "c" + std::to_string(i) + "_";
        double totalMs = 0;
        for (double ms : latencyMs[i])
            totalMs += ms;
        state.counters[prefix + "median_ms"] = percentile(latencyMs[i], 0.5);
        state.counters[prefix + "p90_ms"] = percentile(latencyMs[i], 0.9);
        state.counters[prefix + "labels_per_s"] = totalMs > 0 ? 1000.0 * double(latencyMs[i].size() * size_t(labels)) / totalMs : 0;
        state.counters[prefix + "faults"] = latencyMs[i].empty() ? 0 : double(faults[i]) / double(latencyMs[i].size());
    }
}

// Requests every client in turn, output folders kept; false once one failed.
bool previewInTurn(benchmark::State &state, const QUrl &templateUrl, const QStringList &codes, int paddingBytes,
                   const QString &previewType, std::vector<std::vector<double>> &latencyMs, std::vector<qint64> &faults)
{
    const std::vector<std::unique_ptr<PreviewClient>> &clients = ProgramPreviewRig::instance().clients;
    for (size_t i = 0; i < clients.size(); ++i) {
        const qint64 faultsBefore = clients[i]->minorFaults();
        const double ms = clients[i]->preview(templateUrl, codes, paddingBytes, previewType);
        if (ms < 0) {
            state.SkipWithError(qPrintable("a request failed: " + clients[i]->lastAnswer()));
            return false;
        }
        faults[i] += clients[i]->minorFaults() - faultsBefore;
        latencyMs[i].push_back(ms);
    }
    return true;
}

// The rig, or null with the benchmark skipped when it could not be set up.
ProgramPreviewRig *readyRig(benchmark::State &state)
{
    ProgramPreviewRig &rig = ProgramPreviewRig::instance();
    if (rig.error.isEmpty())
        return &rig;
    state.SkipWithError(qPrintable(rig.error));
    return nullptr;
}

QStringList waybillCodes(qint64 count)
{
    QStringList codes;
    for (int i = 0; i < count; ++i)
        codes.append(QStringLiteral("ZR73055%1DE").arg(i, 5, 10, QLatin1Char('0')));
    return codes;
}

// Args: labels a request, files put in each output folder before, pause
// between requests in ms. Every client in turn, output folders kept.
void BM_ProgramPreviewBusyDay(benchmark::State &state)
{
    ProgramPreviewRig *rig = readyRig(state);
    if (!rig)
        return;
    const QUrl templateUrl = rig->inProcess.templateUrl();
    const std::vector<std::unique_ptr<PreviewClient>> &clients = rig->clients;
    const QStringList codes = waybillCodes(state.range(0));
    for (const std::unique_ptr<PreviewClient> &client : clients) {
        client->clearOutput(); // what an earlier run left
        if (!client->fillOutput(int(state.range(1)), 40 * 1024) || client->preview(templateUrl, codes) < 0) {
            state.SkipWithError(qPrintable("the warm-up failed: " + client->lastAnswer()));
            return;
        }
    }
    // The files' own events are taken in before timing.
    QTest::qWait(2000);

    std::vector<std::vector<double>> latencyMs(clients.size());
    std::vector<qint64> faults(clients.size(), 0);
    for (auto _ : state) {
        if (!previewInTurn(state, templateUrl, codes, 0, QStringLiteral("image"), latencyMs, faults))
            return;
        if (state.range(2) > 0) {
            state.PauseTiming();
            QTest::qWait(int(state.range(2)));
            state.ResumeTiming();
        }
    }
    reportPerClient(state, latencyMs, faults, int(codes.size()));
}

// Args: labels of one preview each client makes first, bytes of data in the
// content of each timed one-label preview, PDF (1) or image (0) previews.
// Every client in turn: what a large request leaves behind must not slow the
// small ones after it, and a content's data must not cost more than its
// bytes.
void BM_ProgramPreviewAfterLargeOne(benchmark::State &state)
{
    ProgramPreviewRig *rig = readyRig(state);
    if (!rig)
        return;
    const QUrl templateUrl = rig->inProcess.templateUrl();
    const std::vector<std::unique_ptr<PreviewClient>> &clients = rig->clients;
    const QStringList large = waybillCodes(state.range(0));
    const int paddingBytes = int(state.range(1));
    // No type asks for a PDF.
    const QString previewType = state.range(2) ? QString() : QStringLiteral("image");
    for (const std::unique_ptr<PreviewClient> &client : clients) {
        client->clearOutput();
        if ((!large.isEmpty() && client->preview(templateUrl, large, 0, previewType) < 0)
            || client->preview(templateUrl, {kCode}, paddingBytes, previewType) < 0) {
            state.SkipWithError(qPrintable("the warm-up failed: " + client->lastAnswer()));
            return;
        }
    }
    std::vector<std::vector<double>> latencyMs(clients.size());
    std::vector<qint64> faults(clients.size(), 0);
    for (auto _ : state) {
        if (!previewInTurn(state, templateUrl, {kCode}, paddingBytes, previewType, latencyMs, faults))
            return;
    }
    reportPerClient(state, latencyMs, faults, 1);
    for (const std::unique_ptr<PreviewClient> &client : clients)
        client->clearOutput();
}

// Args: previews, bytes of each one's task ID and of its document ID. Each
// client in turn makes them one after another; its memory is read before,
// after the last answer, and once the client has been idle long enough to
// give freed memory back (ProcessStats::IdleReleaseDelayMs and more).
void BM_ProgramPreviewLongIds(benchmark::State &state)
{
    ProgramPreviewRig *rig = readyRig(state);
    if (!rig)
        return;
    const QUrl templateUrl = rig->inProcess.templateUrl();
    const std::vector<std::unique_ptr<PreviewClient>> &clients = rig->clients;
    const int previews = int(state.range(0));
    const int idBytes = int(state.range(1));
    for (auto _ : state) {
        std::vector<double> start(clients.size());
        std::vector<double> after(clients.size());
        for (size_t i = 0; i < clients.size(); ++i) {
            clients[i]->clearOutput();
            start[i] = clients[i]->statusMiB("VmRSS");
            for (int n = 0; n < previews; ++n) {
                if (!clients[i]->previewWithLongIds(templateUrl, idBytes)) {
                    state.SkipWithError(qPrintable("a preview failed: " + clients[i]->lastAnswer()));
                    return;
                }
            }
            after[i] = clients[i]->statusMiB("VmRSS");
        }
        // Past the idle release and the 30 s after which idle drawers go.
        QTest::qWait(35000);
        for (size_t i = 0; i < clients.size(); ++i) {
            const std::string prefix = "c" + std::to_string(i) + "_";
            state.counters[prefix + "start_mib"] = start[i];
            state.counters[prefix + "after_mib"] = after[i];
            state.counters[prefix + "idle_mib"] = clients[i]->statusMiB("VmRSS");
            state.counters[prefix + "peak_mib"] = clients[i]->statusMiB("VmHWM");
            clients[i]->clearOutput();
        }
    }
}

} // namespace

BENCHMARK(BM_ProgramPreviewLongIds)
    ->ArgNames({"previews", "id_bytes"})
    ->Args({100, 3 * 1024 * 1024})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_ProgramPreviewBusyDay)
    ->ArgNames({"labels", "kept_files", "pause_ms"})
    ->Args({1, 10000, 0})
    ->Args({20, 10000, 0})
    ->Args({20, 0, 0})
    ->Args({100, 0, 0})
    ->MinTime(10.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// A station printing a batch every few seconds.
BENCHMARK(BM_ProgramPreviewBusyDay)
    ->ArgNames({"labels", "kept_files", "pause_ms"})
    ->Args({20, 0, 3300})
    ->Iterations(12)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_ProgramPreviewAfterLargeOne)
    ->ArgNames({"labels_before", "data_bytes", "pdf"})
    ->Args({0, 1024 * 1024, 0})
    ->Args({100, 0, 0})
    ->Args({100, 0, 1})
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_ProgramImagePreviewLatency)
    ->MinTime(5.0) // enough requests for a steady p90
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char **argv)
{
    if (PreviewComputeProcess::isChild(argc, argv))
        return PreviewComputeProcess::runChild(argc, argv);
    return runBenchmarks(argc, argv);
}
