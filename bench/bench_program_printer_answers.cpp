// Answers that grow with what the built client holds, started as a user
// starts it with a private cupsd of many raw queues and a label printer that
// is not plugged in. One page asks, four requests under way at a time, for
// 5 s (kinds 0 getPrinters, 1 getLocalPrinters), or once for every queue
// (2 getPrinterInfo), or prints one task of 1,000 documents to the label
// printer, which fails at once and answers for every document (3), or asks
// getPrinters one at a time for 5 s, so that an answer that waits for the
// page's acknowledgement shows (4); two other
// pages ask getAgentInfo in turn meanwhile. Counters: the answers' mean time
// and size, the others' p90 and longest wait, and the time the client's
// main thread (the one that answers pages) ran, per answer: the waits
// follow the machine's load, that time hardly.
//
// ZR_PRINTERS_BASELINE_PROGRAM names another build of the client (an older
// one), measured in the same run after this one; ZR_PRINTERS_QUEUES the
// number of queues (300 unless set).

#include "baseline_programs.h"
#include "client_sandbox.h"
#include "client_socket.h"
#include "one_page_request.h"
#include "private_cupsd.h"
#include "raw_print_listener.h"

#include "percentile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QString kLabel = QStringLiteral("Label USB");

QStringList programs()
{
    return clientAndBaselines("ZR_PRINTERS_BASELINE_PROGRAM");
}

void kindsAndPrograms(benchmark::internal::Benchmark *runs)
{
    addKindsAndPrograms(runs, 5, int(programs().size()));
}

int queueCount()
{
    const int count = qEnvironmentVariableIntValue("ZR_PRINTERS_QUEUES");
    return count > 0 ? count : 300;
}

QString queueName(int index)
{
    return QStringLiteral("Q%1").arg(index, 4, 10, QLatin1Char('0'));
}

// The spooler and its queues, made once for every run.
struct Spooler
{
    bool make()
    {
        if (!listener.listen() || !cupsd.start())
            return false;
        for (int i = 0; i < queueCount(); ++i) {
            if (!cupsd.addRawQueue(queueName(i), listener.port()))
                return false;
        }
        return true;
    }

    PrivateCupsd cupsd;
    RawPrintListener listener;
};

std::unique_ptr<Spooler> madeSpooler;

Spooler &spooler()
{
    if (!madeSpooler) {
        madeSpooler = std::make_unique<Spooler>();
        if (!madeSpooler->make())
            std::fprintf(stderr, "no private cupsd: %s\n", qPrintable(madeSpooler->cupsd.errorString()));
    }
    return *madeSpooler;
}

struct Figures
{
    double answerMs = 0;
    double answerBytes = 0;
    double mainThreadMs = 0;
    int answers = 0;
    std::vector<double> othersMs;
};

class AskedClient
{
public:
    explicit AskedClient(const QString &program)
        : m_sandbox(program)
    {
    }

    bool start(QString *error)
    {
        m_sandbox.useCupsd(spooler().cupsd);
        m_sandbox.addUnpluggedUsbPrinter(kLabel);
        m_process = m_sandbox.writeSettings()
            ? m_sandbox.startAndWait(m_asker, {kLabel, queueName(queueCount() - 1)})
            : nullptr;
        if (!m_process || !m_others[0].open(m_sandbox.webSocketUrl()) || !m_others[1].open(m_sandbox.webSocketUrl())) {
            *error = m_sandbox.startError();
            return false;
        }
        // The queues listed, as many as it lists for 3 s on end.
        QElapsedTimer waited;
        waited.start();
        int listed = 0;
        int steadyTurns = 0;
        while (steadyTurns < 6 && waited.elapsed() < 300000) {
            const int now = int(m_asker.printerNames().size());
            steadyTurns = now == listed ? steadyTurns + 1 : 0;
            listed = now;
            QTest::qWait(500);
        }
        std::fprintf(stderr, "%d printers listed\n", listed);
        return true;
    }

    // The time the client's main thread has run, from the scheduler's
    // figures; -1 when they cannot be read.
    qint64 mainThreadNs() const
    {
        QFile schedstat(QStringLiteral("/proc/%1/task/%1/schedstat").arg(m_process->processId()));
        if (!schedstat.open(QIODevice::ReadOnly))
            return -1;
        bool ok = false;
        const qint64 ns = schedstat.readAll().split(' ').value(0).toLongLong(&ok);
        return ok ? ns : -1;
    }

    // Sends the requests, as many under way at a time as told, and asks
    // getAgentInfo on the others until every answer came. With a command
    // named, only a message of that command answers a request: a print is
    // answered as it is taken, and answered for every document once it has
    // failed.
    Figures ask(const QList<QJsonObject> &requests, int underWay, int forMs, const QString &answerCmd = QString())
    {
        Figures figures;
        const qint64 ranBefore = mainThreadNs();
        QHash<QString, qint64> sentAt;
        QElapsedTimer clock;
        clock.start();
        int next = 0;
        const auto sendNext = [&] {
            if (next >= requests.size() && forMs == 0)
                return;
            QJsonObject request = requests.at(next % requests.size());
            const QString id = QStringLiteral("ask-%1").arg(next++);
            request.insert("requestID", id);
            sentAt.insert(id, clock.nsecsElapsed());
            m_asker.send(request);
        };
        const QMetaObject::Connection answered =
            QObject::connect(&m_asker.socket(), &QWebSocket::textMessageReceived, [&](const QString &text) {
                const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
                const QString id = message.value("requestID").toString();
                if (!sentAt.contains(id) || (!answerCmd.isEmpty() && message.value("cmd").toString() != answerCmd))
                    return;
                figures.answerMs += double(clock.nsecsElapsed() - sentAt.take(id)) / 1e6;
                figures.answerBytes += text.toUtf8().size();
                ++figures.answers;
                if (forMs == 0 || clock.elapsed() < forMs)
                    sendNext();
            });
        for (int i = 0; i < underWay; ++i)
            sendNext();
        int turn = 0;
        while (!sentAt.isEmpty() && clock.elapsed() < 600000) {
            QElapsedTimer asked;
            asked.start();
            const QJsonObject info = m_others[turn % 2].request(
                {{"cmd", "getAgentInfo"}, {"requestID", QStringLiteral("info-%1").arg(turn)}}, 60000);
            ++turn;
            figures.othersMs.push_back(info.isEmpty() ? 60000 : double(asked.nsecsElapsed()) / 1e6);
        }
        QObject::disconnect(answered);
        const qint64 ranAfter = mainThreadNs();
        if (figures.answers > 0) {
            figures.answerMs /= figures.answers;
            figures.answerBytes /= figures.answers;
            if (ranBefore >= 0 && ranAfter >= 0)
                figures.mainThreadMs = double(ranAfter - ranBefore) / 1e6 / figures.answers;
        }
        return figures;
    }

private:
    ClientSandbox m_sandbox;
    QProcess *m_process = nullptr;
    ClientSocket m_asker;
    ClientSocket m_others[2];
};

void Answers(benchmark::State &state)
{
    const int kind = int(state.range(0));
    const QString program = programs().value(int(state.range(1)));
    if (program.isEmpty()) {
        state.SkipWithError("no such baseline");
        return;
    }
    if (!spooler().cupsd.isRunning()) {
        state.SkipWithError("no private cupsd");
        return;
    }
    AskedClient client(program);
    QString error;
    if (!client.start(&error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    QList<QJsonObject> requests;
    int underWay = 4;
    int forMs = 5000;
    QString answerCmd;
    if (kind == 0 || kind == 4) {
        requests.append({{"cmd", "getPrinters"}});
        if (kind == 4)
            underWay = 1;
    } else if (kind == 1) {
        requests.append({{"cmd", "getLocalPrinters"}});
    } else if (kind == 2) {
        for (int i = 0; i < queueCount(); ++i)
            requests.append({{"cmd", "getPrinterInfo"}, {"printer", queueName(i)}});
        underWay = requests.size();
        forMs = 0;
    } else {
        QJsonObject request = onePagePrintRequest(QStringLiteral("many"), kLabel);
        QJsonObject task = request.value("task").toObject();
        const QJsonObject first = task.value("documents").toArray().first().toObject();
        QJsonArray documents;
        for (int i = 0; i < 1000; ++i) {
            QJsonObject document = first;
            document.insert("documentID", QStringLiteral("document-%1").arg(i));
            documents.append(document);
        }
        task.insert("documents", documents);
        request.insert("task", task);
        requests.append(request);
        underWay = 1;
        forMs = 0;
        answerCmd = QStringLiteral("notifyPrintResult");
    }
    Figures figures;
    for (auto _ : state)
        figures = client.ask(requests, underWay, forMs, answerCmd);
    const double p90 = percentile(figures.othersMs, 0.9);
    const double most = figures.othersMs.empty() ? 0 : *std::max_element(figures.othersMs.begin(), figures.othersMs.end());
    state.counters["answers"] = figures.answers;
    state.counters["answerMs"] = figures.answerMs;
    state.counters["answerBytes"] = figures.answerBytes;
    state.counters["othersP90Ms"] = p90;
    state.counters["othersMaxMs"] = most;
    state.counters["mainThreadMs"] = figures.mainThreadMs;
    std::fprintf(stderr,
                 "%s kind %d, %d queues: %d answers, %.1f ms and %.0f bytes each, main thread %.2f ms each; "
                 "others p90 %.1f ms, max %.1f ms\n",
                 qPrintable(program), kind, queueCount(), figures.answers, figures.answerMs, figures.answerBytes,
                 figures.mainThreadMs, p90, most);
}
BENCHMARK(Answers)
    ->Apply(kindsAndPrograms)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    const int ran = runBenchmarks(argc, argv);
    // The spooler ends with the run.
    madeSpooler.reset();
    return ran;
}
