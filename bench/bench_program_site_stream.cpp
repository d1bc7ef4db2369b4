// Sites beside a stream of new ones, as the built client meets them: each
// client runs in its own folder in the first of two network namespaces of
// the benchmark's own; a host of the second is a LAN host. Every build named
// besides it (ZR_PREVIEW_BASELINE_PROGRAM, separated by ':') runs at the same
// time under the same load, so the figures of each come from one run.
//
// First, 64 sites each ask for one preview, one after another; then, two
// seconds later, a new site asks for a first preview and, on the same page,
// a second: the first against the steady time of the second (five such
// sites, eight more between them). Then, for ZR_STREAM_SECONDS (600
// unless set): two pages each take a new site for every task; a busy site
// (each task five labels of a template that computes 100 ms a label), and a
// LAN host, connect anew for every task; an honest page stays connected
// and asks for a one-label preview every 300 ms. Figures: latency of each
// party's tasks (from the request sent to its answer), and failures; from
// each client's log, where a task's time went: its wait for a script
// engine (summed over its contents; -1 where a build does not log it),
// the engine's answer, the end of evaluation and of rendering. The
// stages' medians, 90th percentiles and maxima of each party go to the
// standard error; each client's log to ZR_STREAM_LOG_FOLDER, where set.

#include "client_sandbox.h"
#include "client_socket.h"
#include "network_namespaces.h"
#include "percentile.h"
#include "private_cupsd.h"
#include "raw_print_listener.h"
#include "scripted_http_server.h"
#include "waybill_preview.h"

#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QHash>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

#include "bench_data.h"
#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QString kQueue = QStringLiteral("Label");

QStringList codes(int labels)
{
    QStringList list;
    for (int i = 0; i < labels; ++i)
        list.append(QStringLiteral("ZR73055%1DE").arg(i, 5, 10, QLatin1Char('0')));
    return list;
}

// One party asking a client for previews, task after task.
class Party : public QObject
{
public:
    struct Setup {
        QUrl client;
        int network = 0;
        QString origin; // empty: a new site for every task
        bool reconnect = false;
        QUrl templateUrl;
        int labels = 1;
        int pauseMs = 0;
    };

    Party(NetworkNamespaces &network, const QString &name, const Setup &setup)
        : m_network(network)
        , m_name(name)
        , m_setup(setup)
    {
    }

    void start()
    {
        m_running = true;
        next();
    }
    void stop() { m_running = false; }
    // Asks tasks more and waits for their answers, outside a run.
    void runTasks(int tasks)
    {
        QEventLoop loop;
        m_done = [&loop, this, tasks] {
            if (int(latencyMs.size()) + failures >= tasks)
                loop.quit();
        };
        m_running = true;
        next();
        loop.exec();
        m_running = false;
        m_done = nullptr;
    }

    std::vector<double> latencyMs;
    // Of the tasks answered with success, by task ID.
    QHash<QString, double> latencyById;
    int failures = 0;

private:
    void next()
    {
        if (!m_running)
            return;
        if (m_socket && !m_setup.reconnect && m_socket->state() == QAbstractSocket::ConnectedState) {
            send();
            return;
        }
        if (m_socket)
            m_socket->deleteLater();
        const QString origin =
            m_setup.origin.isEmpty() ? QStringLiteral("https://%1-%2.test").arg(m_name).arg(++m_sites) : m_setup.origin;
        m_socket = new QWebSocket(origin, QWebSocketProtocol::VersionLatest, this);
        QWebSocket *socket = m_socket;
        connect(socket, &QWebSocket::connected, this, [this, socket] {
            if (socket == m_socket)
                send();
        });
        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &frame) {
            if (socket == m_socket)
                answered(frame);
        });
        connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this, socket] {
            if (socket != m_socket || m_waiting)
                return;
            ++failures;
            QTimer::singleShot(100, this, [this] { next(); });
        });
        m_network.runInside(m_setup.network, [this] { m_socket->open(m_setup.client); });
    }

    void send()
    {
        m_taskID = m_name + QLatin1Char('-') + QString::number(++m_sent);
        const QJsonObject request =
            waybillPreviewRequest(m_setup.templateUrl, kQueue, m_taskID, QStringLiteral("image"), codes(m_setup.labels));
        m_requestID = request.value(QStringLiteral("requestID")).toString();
        m_waiting = true;
        m_timer.start();
        m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
    }

    void answered(const QString &frame)
    {
        const QJsonObject answer = QJsonDocument::fromJson(frame.toUtf8()).object();
        if (!m_waiting || answer.value(QStringLiteral("requestID")).toString() != m_requestID)
            return;
        m_waiting = false;
        if (answer.value(QStringLiteral("status")).toString() == QLatin1String("success")) {
            latencyMs.push_back(double(m_timer.nsecsElapsed()) / 1e6);
            latencyById.insert(m_taskID, latencyMs.back());
        } else
            ++failures;
        if (m_setup.reconnect)
            m_socket->close();
        if (m_done)
            m_done();
        QTimer::singleShot(m_setup.pauseMs, this, [this] { next(); });
    }

    NetworkNamespaces &m_network;
    QString m_name;
    Setup m_setup;
    QWebSocket *m_socket = nullptr;
    QString m_requestID;
    QString m_taskID;
    QElapsedTimer m_timer;
    int m_sites = 0;
    int m_sent = 0;
    bool m_running = false;
    bool m_waiting = false;
    std::function<void()> m_done;
};

// Where one task's time went, as its client logged it; -1: not logged.
struct TaskStages {
    double waitMs = -1;
    double engineMs = -1;
    bool newWorker = false;
    double evaluatedMs = -1;
    double renderedMs = -1;
};

// Times of the log are since the task's downloads began.
QHash<QString, TaskStages> stagesInLog(const QString &log)
{
    static const QRegularExpression ran(QString::fromLatin1(
        R"re(Task "?([^" ]+)"? content \d+ waited (-?\d+) ms for its script engine, answered in (-?\d+) ms by a (new|warm))re"));
    static const QRegularExpression evaluated(QString::fromLatin1(R"re(Task "?([^" ]+)"? evaluate end (\d+) ms)re"));
    static const QRegularExpression rendered(QString::fromLatin1(R"re(Task "?([^" ]+)"? render finished at\s+(\d+) ms)re"));
    QHash<QString, TaskStages> stages;
    for (const QStringRef &line : log.splitRef(QLatin1Char('\n'))) {
        QRegularExpressionMatch match = ran.match(line);
        if (match.hasMatch()) {
            TaskStages &task = stages[match.captured(1)];
            task.waitMs = std::max(task.waitMs, 0.0) + match.captured(2).toDouble();
            task.engineMs = std::max(task.engineMs, 0.0) + match.captured(3).toDouble();
            task.newWorker = task.newWorker || match.captured(4) == QLatin1String("new");
            continue;
        }
        match = evaluated.match(line);
        if (match.hasMatch()) {
            TaskStages &task = stages[match.captured(1)];
            task.evaluatedMs = std::max(task.evaluatedMs, match.captured(2).toDouble());
            continue;
        }
        match = rendered.match(line);
        if (match.hasMatch())
            stages[match.captured(1)].renderedMs = match.captured(2).toDouble();
    }
    return stages;
}

struct StageFigures {
    std::vector<double> wait, engine, evaluated, rendered, answered;
};

void addStages(StageFigures &figures, const TaskStages &task, double latencyMs)
{
    if (task.waitMs >= 0) {
        figures.wait.push_back(task.waitMs);
        figures.engine.push_back(task.engineMs);
    }
    if (task.evaluatedMs >= 0)
        figures.evaluated.push_back(task.evaluatedMs);
    if (task.evaluatedMs >= 0 && task.renderedMs >= 0)
        figures.rendered.push_back(task.renderedMs - task.evaluatedMs);
    if (task.renderedMs >= 0)
        figures.answered.push_back(latencyMs - task.renderedMs);
}

void printStages(const std::string &name, const StageFigures &figures)
{
    const auto row = [&name](const char *stage, const std::vector<double> &values) {
        if (!values.empty())
            std::fprintf(stderr, "%-12s %-34s %6zu %8.0f %8.0f %8.0f\n", name.c_str(), stage, values.size(),
                         percentile(values, 0.5), percentile(values, 0.9), percentile(values, 1.0));
    };
    row("wait for a script engine", figures.wait);
    row("script engine's answer", figures.engine);
    row("downloads start to evaluated", figures.evaluated);
    row("evaluated to rendered", figures.rendered);
    row("rendered to answer, before start", figures.answered);
}

struct StreamClient
{
    std::unique_ptr<ClientSandbox> sandbox;
    std::vector<std::unique_ptr<Party>> stream;
    std::vector<double> firstMs;
    std::vector<double> steadyMs;
    // The probes' task IDs: first and second previews.
    QStringList firstIds;
    QStringList steadyIds;
    // Each of the sites before, one after another: its first preview.
    std::vector<double> fillMs;
};

void BM_ProgramSiteStream(benchmark::State &state)
{
    NetworkNamespaces network;
    PrivateCupsd cupsd;
    RawPrintListener listener;
    ScriptedHttpServer shop;
    if (!network.create()) {
        state.SkipWithError(qPrintable("no network namespaces: " + network.errorString()));
        return;
    }
    bool serving = false;
    network.runInside(0, [&] { serving = shop.start(); });
    const QByteArray waybill = waybillTemplate(benchDataFolder());
    if (!serving || waybill.isEmpty()) {
        state.SkipWithError(qPrintable("waybill template not found or not served, samples in " + benchDataFolder()));
        return;
    }
    if (!cupsd.start() || !listener.listen() || !cupsd.addRawQueue(kQueue, listener.port())) {
        state.SkipWithError(qPrintable("no private cupsd: " + cupsd.errorString()));
        return;
    }
    shop.route(QStringLiteral("/waybill.xml"), ScriptedHttpServer::Response::ok(waybill, "text/plain"));
    shop.route(QStringLiteral("/heavy.xml"),
               ScriptedHttpServer::Response::ok("<% var t = Date.now(); while (Date.now() - t < 100) {} %>" + waybill,
                                                "text/plain"));
    const QUrl light = shop.url(QStringLiteral("/waybill.xml"));
    const QUrl heavy = shop.url(QStringLiteral("/heavy.xml"));
    const int seconds = qEnvironmentVariableIntValue("ZR_STREAM_SECONDS") > 0
        ? qEnvironmentVariableIntValue("ZR_STREAM_SECONDS")
        : 600;
    QStringList programs{QStringLiteral(ZR_CLIENT_PROGRAM)};
    programs += qEnvironmentVariable("ZR_PREVIEW_BASELINE_PROGRAM").split(QLatin1Char(':'), Qt::SkipEmptyParts);

    std::vector<StreamClient> clients(size_t(programs.size()));
    for (int c = 0; c < programs.size(); ++c) {
        StreamClient &client = clients[size_t(c)];
        client.sandbox = std::make_unique<ClientSandbox>(programs.at(c));
        client.sandbox->useCupsd(cupsd);
        // Ports free where the clients run, apart from those started before.
        bool written = false;
        network.runInside(0, [&] { written = client.sandbox->writeSettings(); });
        if (!written) {
            state.SkipWithError(qPrintable(client.sandbox->startError()));
            return;
        }
        client.sandbox->setSetting(QStringLiteral("SocketInfo/listenAddress"), QString());
        QProcess *process = client.sandbox->start(network.launcher(0));
        ClientSocket probe;
        bool connected = false;
        network.runInside(0, [&] { connected = probe.connect(client.sandbox->webSocketUrl(), *process); });
        if (!connected || !probe.waitForPrinter(kQueue)) {
            state.SkipWithError(qPrintable("a client did not start: " + client.sandbox->logText().right(2000)));
            return;
        }
        std::fprintf(stderr, "c%d: %s in %s\n", c, qPrintable(programs.at(c)),
                     qPrintable(client.sandbox->programFolder()));
    }
    const auto localUrl = [](const StreamClient &client) { return client.sandbox->webSocketUrl(); };
    const auto lanUrl = [](const StreamClient &client) {
        return QUrl(QStringLiteral("ws://%1:%2").arg(NetworkNamespaces::address(0)).arg(client.sandbox->webSocketPort()));
    };

    for (auto _ : state) {
        // 64 sites, then new sites' first previews against their second.
        std::vector<std::unique_ptr<Party>> filling;
        for (size_t c = 0; c < clients.size(); ++c) {
            Party::Setup once{localUrl(clients[c]), 0, QString(), true, light, 1, 0};
            filling.push_back(std::make_unique<Party>(network, QStringLiteral("fill%1").arg(c), once));
        }
        for (int probe = 0; probe < 5; ++probe) {
            if (probe == 1) {
                // The first sites found workers free.
                for (auto &party : filling)
                    party->latencyMs.clear();
            }
            for (auto &party : filling)
                party->runTasks(int(party->latencyMs.size()) + party->failures + (probe == 0 ? 64 : 8));
            // A person's pause before the next shop's page.
            QTest::qWait(2000);
            for (size_t c = 0; c < clients.size(); ++c) {
                Party::Setup kept{localUrl(clients[c]), 0, QStringLiteral("https://probe%1.test").arg(probe), false,
                                  light, 1, 0};
                Party site(network, QStringLiteral("probe%1-%2").arg(c).arg(probe), kept);
                site.runTasks(2);
                if (site.latencyMs.size() == 2) {
                    clients[c].firstMs.push_back(site.latencyMs[0]);
                    clients[c].steadyMs.push_back(site.latencyMs[1]);
                    const QString ids = QStringLiteral("probe%1-%2-").arg(c).arg(probe);
                    clients[c].firstIds.append(ids + QLatin1Char('1'));
                    clients[c].steadyIds.append(ids + QLatin1Char('2'));
                }
            }
        }

        for (size_t c = 0; c < clients.size(); ++c)
            clients[c].fillMs = filling[c]->latencyMs;
        for (size_t c = 0; c < clients.size(); ++c) {
            StreamClient &client = clients[c];
            const QString n = QString::number(c);
            client.stream.push_back(std::make_unique<Party>(
                network, "honest" + n,
                Party::Setup{localUrl(client), 0, QStringLiteral("https://shop.test"), false, light, 1, 300}));
            client.stream.push_back(std::make_unique<Party>(
                network, "busy" + n,
                Party::Setup{localUrl(client), 0, QStringLiteral("https://busy.test"), true, heavy, 5, 0}));
            client.stream.push_back(std::make_unique<Party>(
                network, "lan" + n, Party::Setup{lanUrl(client), 1, QStringLiteral("https://lan.test"), true, light, 1, 200}));
            for (int p = 0; p < 2; ++p)
                client.stream.push_back(std::make_unique<Party>(
                    network, QStringLiteral("new%1x%2").arg(c).arg(p),
                    Party::Setup{localUrl(client), 0, QString(), true, light, 1, 0}));
            for (auto &party : client.stream)
                party->start();
        }
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        for (StreamClient &client : clients)
            for (auto &party : client.stream)
                party->stop();
        QTest::qWait(5000);
    }

    static const char *const names[] = {"honest", "busy", "lan", "new"};
    std::fprintf(stderr, "%-12s %-34s %6s %8s %8s %8s\n", "party", "stage (ms)", "tasks", "median", "p90", "max");
    for (size_t c = 0; c < clients.size(); ++c) {
        const std::string prefix = "c" + std::to_string(c) + "_";
        StreamClient &client = clients[c];
        const QString log = client.sandbox->logText();
        const QHash<QString, TaskStages> stages = stagesInLog(log);
        // Kept for a closer look where asked.
        const QString keptLogs = qEnvironmentVariable("ZR_STREAM_LOG_FOLDER");
        if (!keptLogs.isEmpty()) {
            QFile kept(keptLogs + QStringLiteral("/c%1.log").arg(c));
            if (kept.open(QIODevice::WriteOnly))
                kept.write(log.toUtf8());
        }
        const auto probeStages = [&stages](const QStringList &ids, const std::vector<double> &latencies) {
            StageFigures figures;
            for (int i = 0; i < ids.size(); ++i)
                addStages(figures, stages.value(ids.at(i)), latencies.at(size_t(i)));
            return figures;
        };
        const StageFigures first = probeStages(client.firstIds, client.firstMs);
        const StageFigures steady = probeStages(client.steadyIds, client.steadyMs);
        printStages(prefix + "first", first);
        printStages(prefix + "steady", steady);
        state.counters[prefix + "first_engine_ms"] = first.engine.empty() ? -1 : percentile(first.engine, 0.5);
        state.counters[prefix + "steady_engine_ms"] = steady.engine.empty() ? -1 : percentile(steady.engine, 0.5);
        state.counters[prefix + "first_ms"] = percentile(client.firstMs, 0.5);
        state.counters[prefix + "steady_ms"] = percentile(client.steadyMs, 0.5);
        state.counters[prefix + "sequence_first_median_ms"] = percentile(client.fillMs, 0.5);
        state.counters[prefix + "sequence_first_p90_ms"] = percentile(client.fillMs, 0.9);
        for (int kind = 0; kind < 4; ++kind) {
            std::vector<double> all;
            int failures = 0;
            StageFigures figures;
            for (size_t p = size_t(kind); p < client.stream.size() && p < (kind == 3 ? 5u : size_t(kind) + 1); ++p) {
                all.insert(all.end(), client.stream[p]->latencyMs.begin(), client.stream[p]->latencyMs.end());
                failures += client.stream[p]->failures;
                const QHash<QString, double> &answered = client.stream[p]->latencyById;
                for (auto task = answered.cbegin(); task != answered.cend(); ++task)
                    addStages(figures, stages.value(task.key()), task.value());
            }
            const std::string name = prefix + names[kind];
            printStages(name, figures);
            state.counters[name + "_wait_p90_ms"] = figures.wait.empty() ? -1 : percentile(figures.wait, 0.9);
            state.counters[name + "_wait_max_ms"] = figures.wait.empty() ? -1 : percentile(figures.wait, 1.0);
            state.counters[name + "_tasks"] = double(all.size());
            state.counters[name + "_failed"] = double(failures);
            state.counters[name + "_median_ms"] = percentile(all, 0.5);
            state.counters[name + "_p90_ms"] = percentile(all, 0.9);
            state.counters[name + "_max_ms"] = percentile(all, 1.0);
        }
    }
}

} // namespace

BENCHMARK(BM_ProgramSiteStream)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
