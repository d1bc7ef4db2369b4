// The whole client idling for 60 s as a user starts it: plain and TLS
// WebSocket servers, the file servers, the printer monitor on a private
// cupsd with one queue, and no network (every service host on a closed
// loopback port). Reports the share of one core the process used, all its
// threads together, read from /proc, and lists on stderr what each thread
// used. The client runs all day on every desktop: this must stay near nothing.
//
// ZR_IDLE_BASELINE_PROGRAM names another build of the client (an older one)
// that idles beside it over the same minute, so both figures share the
// machine's load.

#include "client_sandbox.h"
#include "client_socket.h"
#include "private_cupsd.h"
#include "raw_print_listener.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int SettleSeconds = 15;
constexpr int IdleSeconds = 60;
const QString Queue = QStringLiteral("ZR_IDLE");

// The client of this build tree.
QString builtProgram()
{
    return QStringLiteral(ZR_CLIENT_PROGRAM);
}

void runEventLoop(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

struct ThreadTimes
{
    QString name;
    qint64 ticks = 0; // user and system, in clock ticks
    qint64 runNs = 0; // time on a CPU by the scheduler's exact count; 0 where not kept
};

// utime + stime of one /proc stat file, and the name between its parentheses.
bool readStat(const QString &path, ThreadTimes *times)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = file.readAll();
    const int open = line.indexOf('(');
    const int close = line.lastIndexOf(')');
    if (open < 0 || close < open)
        return false;
    // After the name: state is field 3, utime 14 and stime 15.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 13)
        return false;
    times->name = QString::fromUtf8(line.mid(open + 1, close - open - 1));
    times->ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    // Ticks are sampled: a thread that wakes briefly on a timer may be
    // charged too much or too little. schedstat beside stat counts exactly.
    QFile schedstat(QFileInfo(path).path() + QStringLiteral("/schedstat"));
    if (schedstat.open(QIODevice::ReadOnly))
        times->runNs = schedstat.readAll().split(' ').value(0).toLongLong();
    return true;
}

// Every thread of the process by its id.
QMap<QString, ThreadTimes> threadTimes(qint64 pid)
{
    QMap<QString, ThreadTimes> threads;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        ThreadTimes times;
        if (readStat(tasks.filePath(tid + QStringLiteral("/stat")), &times))
            threads.insert(tid, times);
    }
    return threads;
}

ThreadTimes processTimes(qint64 pid)
{
    ThreadTimes times;
    readStat(QStringLiteral("/proc/%1/stat").arg(pid), &times);
    return times;
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

bool listens(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(3000);
}

// One client in its sandbox, started and answering its page.
class IdleClient
{
public:
    explicit IdleClient(const QString &program)
        : m_sandbox(program)
    {
    }

    bool start(const PrivateCupsd &cupsd, QString *error)
    {
        m_sandbox.useCupsd(cupsd);
        // The page that sees it leaves again before the idle minute.
        ClientSocket page;
        m_process = m_sandbox.writeSettings() ? m_sandbox.startAndWait(page, {Queue}) : nullptr;
        if (!m_process) {
            *error = m_sandbox.startError();
            return false;
        }
        if (!listens(m_sandbox.secureWebSocketPort()) || !listens(m_sandbox.fileServerPort())) {
            *error = QStringLiteral("the TLS WebSocket server or the file server does not listen");
            return false;
        }
        return true;
    }

    qint64 pid() const { return m_process ? m_process->processId() : 0; }
    bool isRunning() const { return m_process && m_process->state() == QProcess::Running; }

    void beginMeasure()
    {
        m_processTimes = processTimes(pid());
        m_threads = threadTimes(pid());
    }

    struct Share
    {
        double stat = 0;      // percent of one core from utime + stime
        double schedstat = 0; // the same from the exact run times of the threads
    };

    // The shares of one core since beginMeasure(); prints each thread's.
    Share endMeasure(const char *label, double seconds) const
    {
        const double tick = double(sysconf(_SC_CLK_TCK));
        Share share;
        share.stat = 100.0 * double(processTimes(pid()).ticks - m_processTimes.ticks) / tick / seconds;
        struct Row
        {
            double stat;
            double schedstat;
            QString thread;
        };
        std::vector<Row> rows;
        const QMap<QString, ThreadTimes> now = threadTimes(pid());
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            const ThreadTimes before = m_threads.value(it.key());
            const Row row{100.0 * double(it->ticks - before.ticks) / tick / seconds,
                          100.0 * double(it->runNs - before.runNs) / 1e9 / seconds,
                          QStringLiteral("%1 %2").arg(it.key(), it->name)};
            share.schedstat += row.schedstat;
            rows.push_back(row);
        }
        std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.schedstat > b.schedstat; });
        std::fprintf(stderr, "%s: %.3f %% of one core (stat), %.3f %% (schedstat), %d threads\n", label, share.stat,
                     share.schedstat, int(rows.size()));
        std::fprintf(stderr, "     stat  schedstat  thread\n");
        for (const Row &row : rows) {
            if (row.stat > 0 || row.schedstat >= 0.001)
                std::fprintf(stderr, "  %7.3f    %7.3f  %s\n", row.stat, row.schedstat, qPrintable(row.thread));
        }
        return share;
    }

private:
    ClientSandbox m_sandbox;
    QProcess *m_process = nullptr;
    ThreadTimes m_processTimes;
    QMap<QString, ThreadTimes> m_threads;
};

void BM_IdleProgram(benchmark::State &state)
{
    const QString program = builtProgram();
    if (!QFileInfo(program).isExecutable()) {
        state.SkipWithError(qPrintable("no client at " + program));
        return;
    }
    const QString baseline = qEnvironmentVariable("ZR_IDLE_BASELINE_PROGRAM");
    PrivateCupsd cupsd;
    RawPrintListener listener;
    if (!listener.listen() || !cupsd.start() || !cupsd.addRawQueue(Queue, listener.port())) {
        state.SkipWithError(qPrintable("no private cupsd: " + cupsd.errorString()));
        return;
    }
    for (auto _ : state) {
        std::vector<std::unique_ptr<IdleClient>> clients;
        clients.push_back(std::make_unique<IdleClient>(program));
        if (!baseline.isEmpty())
            clients.push_back(std::make_unique<IdleClient>(baseline));
        for (const std::unique_ptr<IdleClient> &client : clients) {
            QString error;
            if (!client->start(cupsd, &error)) {
                state.SkipWithError(qPrintable(error));
                return;
            }
        }
        // Start-up work (certificates, first looks at the spooler) is not idling.
        runEventLoop(SettleSeconds * 1000);
        for (const std::unique_ptr<IdleClient> &client : clients)
            client->beginMeasure();
        QElapsedTimer wall;
        wall.start();
        // The event loop keeps reading the clients' output, so none blocks on a full pipe.
        runEventLoop(IdleSeconds * 1000);
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        for (const std::unique_ptr<IdleClient> &client : clients) {
            if (!client->isRunning()) {
                state.SkipWithError("a client ended while idling");
                return;
            }
        }
        const IdleClient::Share built = clients.front()->endMeasure("built client", seconds);
        state.counters["cpu_percent_of_one_core"] = built.stat;
        state.counters["cpu_percent_schedstat"] = built.schedstat;
        if (clients.size() > 1) {
            const IdleClient::Share baseline = clients.back()->endMeasure("baseline client", seconds);
            state.counters["baseline_cpu_percent"] = baseline.stat;
            state.counters["baseline_cpu_percent_schedstat"] = baseline.schedstat;
        }
        const QByteArray load = loadAverage();
        state.counters["load_average_1min"] = load.split(' ').value(0).toDouble();
        std::fprintf(stderr, "load average: %s\n", load.constData());
    }
    cupsd.stop();
}

} // namespace

BENCHMARK(BM_IdleProgram)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
