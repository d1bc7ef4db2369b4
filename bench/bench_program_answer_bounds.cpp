// What one page's request that asks for a large answer costs the built
// client, started as a user starts it (its own folder, a label printer that
// is not plugged in, no network), and every other page with it:
//
// - Requests: getTaskStatus naming one of the page's tasks 1,000,000 times
//   (kind 0), naming 1,000,000 tasks that do not exist (1), naming three
//   tasks whose statuses take about 10 MB each (documents with long IDs, 2),
//   and naming the empty ID 5,000,000 times (a 15 MB request, 3). Counters:
//   the longest wait of two other pages asking getAgentInfo meanwhile (ms),
//   what the client grew by (MiB), how long the page waited for its answer
//   (ms), and how it ended (1: answered, 2: an error answer and a close
//   code, 3: cut off without either).
// - SlowReader: an answer of 8 MB (a request ID echoed) to a page that
//   reads 20 KB/s; counter whole = 1 when all of it came.
// - EchoedRequests: for 20 s, one page sends getAgentInfo with a request ID
//   of 15 MB, the next once the answer that echoes it has come; two other
//   pages ask getAgentInfo in turn meanwhile. Counters: their waits' p90
//   and longest (ms), and the echoed answers the page got.
//
// ZR_ANSWER_BASELINE_PROGRAM names another build of the client (an older
// one), measured in the same run: the request figures one client after the
// other, the slow readers of both at once.

#include "baseline_programs.h"
#include "client_sandbox.h"
#include "client_socket.h"
#include "one_page_request.h"
#include "resident_peak.h"
#include "split_message_sender.h"

#include "percentile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTimer>

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QString kPrinter = QStringLiteral("Label USB");

QStringList programs()
{
    return clientAndBaselines("ZR_ANSWER_BASELINE_PROGRAM");
}

void kindsAndPrograms(benchmark::internal::Benchmark *runs)
{
    addKindsAndPrograms(runs, 4, int(programs().size()));
}

// The runs of a benchmark of programs alone.
void eachProgram(benchmark::internal::Benchmark *runs)
{
    runs->ArgNames({"program"});
    for (int program = 0; program < int(programs().size()); ++program)
        runs->Args({program});
}

// Counts the whole messages in what a server sends, unmasked, read piece
// by piece.
struct ServerFrames
{
    int messages = 0;
    QByteArray header;
    quint64 payloadLeft = 0;
    bool final = false;

    void add(const char *data, qint64 size)
    {
        while (size > 0) {
            if (payloadLeft > 0) {
                const qint64 taken = qint64(qMin<quint64>(payloadLeft, quint64(size)));
                payloadLeft -= quint64(taken);
                data += taken;
                size -= taken;
                if (payloadLeft == 0)
                    ended();
                continue;
            }
            header.append(*data++);
            --size;
            if (header.size() < 2)
                continue;
            const int lengthByte = uchar(header.at(1)) & 0x7F;
            const int headerBytes = lengthByte == 127 ? 10 : lengthByte == 126 ? 4 : 2;
            if (header.size() < headerBytes)
                continue;
            quint64 length = quint64(lengthByte);
            if (headerBytes > 2) {
                length = 0;
                for (int i = 2; i < headerBytes; ++i)
                    length = (length << 8) | uchar(header.at(i));
            }
            final = (uchar(header.at(0)) & 0x80) != 0;
            header.clear();
            payloadLeft = length;
            if (payloadLeft == 0)
                ended();
        }
    }

    void ended()
    {
        if (final)
            ++messages;
    }
};

// One client in its sandbox, with the page that asks and two others.
class AnsweringClient
{
public:
    explicit AnsweringClient(const QString &program)
        : m_sandbox(program)
        , m_program(program)
    {
    }

    const QString &program() const { return m_program; }

    bool start(QString *error)
    {
        m_sandbox.addUnpluggedUsbPrinter(kPrinter);
        m_process = m_sandbox.writeSettings() ? m_sandbox.startAndWait(m_asker, {kPrinter}) : nullptr;
        if (!m_process || !m_others[0].open(m_sandbox.webSocketUrl()) || !m_others[1].open(m_sandbox.webSocketUrl())) {
            *error = m_sandbox.startError();
            return false;
        }
        return true;
    }

    // A print of the task, answered (it fails: the printer is not plugged in).
    bool print(const QJsonObject &request)
    {
        return !m_asker.request(request, 60000).isEmpty();
    }

    struct Figures
    {
        double othersMaxMs = 0;
        double answerMs = -1;
        double grownMiB = 0;
        int ending = 0;
    };

    // Sends the request and asks getAgentInfo on the other pages, in turn,
    // until its answer or the end of the connection.
    Figures ask(const QJsonObject &request, int timeoutMs)
    {
        const QString pid = QString::number(m_process->processId());
        const qint64 before = statusBytesOf(pid, "VmRSS");
        QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        clear.close();
        Figures figures;
        const QJsonValue requestID = request.value(QStringLiteral("requestID"));
        const int seen = m_asker.messages().size();
        QElapsedTimer timer;
        timer.start();
        m_asker.send(request);
        int turn = 0;
        while (timer.elapsed() < timeoutMs) {
            QElapsedTimer asked;
            asked.start();
            const QJsonObject info = m_others[turn++ % 2].request(
                {{"cmd", "getAgentInfo"}, {"requestID", QStringLiteral("info-%1").arg(turn)}}, 30000);
            figures.othersMaxMs = qMax(figures.othersMaxMs, double(asked.nsecsElapsed()) / 1e6);
            const QList<QJsonObject> messages = m_asker.messages();
            for (int i = seen; i < messages.size(); ++i) {
                if (messages.at(i).value(QStringLiteral("requestID")) == requestID && figures.answerMs < 0) {
                    figures.answerMs = double(timer.nsecsElapsed()) / 1e6;
                    figures.ending = messages.at(i).value(QStringLiteral("status")).toString()
                            == QLatin1String("success") ? 1 : 2;
                }
            }
            const bool closed = m_asker.socket().state() == QAbstractSocket::UnconnectedState;
            if (figures.answerMs >= 0 && (figures.ending == 1 || closed))
                break;
            if (closed) {
                figures.ending = 3;
                break;
            }
        }
        if (figures.ending == 2 && m_asker.closeCode() == QWebSocketProtocol::CloseCodeAbnormalDisconnection)
            figures.ending = 3;
        figures.grownMiB = double(residentPeakOf(pid) - before) / (1024 * 1024);
        return figures;
    }

    struct EchoFigures
    {
        std::vector<double> othersMs;
        int echoed = 0;
    };

    // A page that sends the request again as soon as its answer has come,
    // reading and dropping what comes: the others are measured, not this
    // process decoding answers.
    EchoFigures echo(const QByteArray &request, int forMs)
    {
        EchoFigures figures;
        SplitMessageSender page;
        if (!page.open(m_sandbox.webSocketPort()))
            return figures;
        const QByteArray frame = SplitMessageSender::frameOf(request);
        ServerFrames frames;
        QObject::connect(&page.socket, &QIODevice::readyRead, &page.socket, [&] {
            char buffer[256 * 1024];
            for (qint64 got; (got = page.socket.read(buffer, sizeof buffer)) > 0;)
                frames.add(buffer, got);
            if (frames.messages > figures.echoed) {
                figures.echoed = frames.messages;
                page.socket.write(frame);
            }
        });
        page.socket.write(frame);
        QElapsedTimer timer;
        timer.start();
        for (int turn = 0; timer.elapsed() < forMs && page.socket.state() == QAbstractSocket::ConnectedState;
             ++turn) {
            QElapsedTimer asked;
            asked.start();
            const QJsonObject info = m_others[turn % 2].request(
                {{"cmd", "getAgentInfo"}, {"requestID", QStringLiteral("echo-%1").arg(turn)}}, 30000);
            figures.othersMs.push_back(info.isEmpty() ? 30000.0 : double(asked.nsecsElapsed()) / 1e6);
        }
        return figures;
    }

    ClientSandbox &sandbox() { return m_sandbox; }

private:
    ClientSandbox m_sandbox;
    QString m_program;
    QProcess *m_process = nullptr;
    ClientSocket m_asker;
    ClientSocket m_others[2];
};

QJsonObject taskStatusRequest(const QJsonArray &ids)
{
    return {{"cmd", "getTaskStatus"}, {"requestID", "status"}, {"taskID", ids}};
}

// A print of that many documents, each with an ID of idChars.
QJsonObject printOfLongIDs(const QString &taskID, int documents, int idChars)
{
    QJsonObject request = onePagePrintRequest(taskID, kPrinter);
    QJsonObject task = request.value("task").toObject();
    const QJsonObject first = task.value("documents").toArray().first().toObject();
    QJsonArray list;
    for (int i = 0; i < documents; ++i) {
        QJsonObject document = first;
        document.insert("documentID", QStringLiteral("%1-%2-").arg(taskID).arg(i) + QString(idChars, QLatin1Char('d')));
        list.append(document);
    }
    task.insert("documents", list);
    request.insert("task", task);
    return request;
}

// The client of that index started, or null with the benchmark skipped.
std::unique_ptr<AnsweringClient> startedClient(benchmark::State &state, int index)
{
    const QString program = programs().value(index);
    if (program.isEmpty()) {
        state.SkipWithError("no such baseline");
        return nullptr;
    }
    auto client = std::make_unique<AnsweringClient>(program);
    QString error;
    if (!client->start(&error)) {
        state.SkipWithError(qPrintable(error));
        return nullptr;
    }
    return client;
}

void Requests(benchmark::State &state)
{
    const int kind = int(state.range(0));
    const auto started = startedClient(state, int(state.range(1)));
    if (!started)
        return;
    AnsweringClient &client = *started;
    const QString program = client.program();
    QJsonArray ids;
    if (kind == 0) {
        if (!client.print(onePagePrintRequest(QStringLiteral("T"), kPrinter))) {
            state.SkipWithError("the print was not answered");
            return;
        }
        for (int i = 0; i < 1000000; ++i)
            ids.append(QStringLiteral("T"));
    } else if (kind == 1) {
        for (int i = 0; i < 1000000; ++i)
            ids.append(QStringLiteral("U%1").arg(i));
    } else if (kind == 3) {
        // As many IDs as a message under 16 MiB holds.
        for (int i = 0; i < 5000000; ++i)
            ids.append(QString());
    } else {
        for (const QString &id : {QStringLiteral("L1"), QStringLiteral("L2"), QStringLiteral("L3")}) {
            if (!client.print(printOfLongIDs(id, 200, 50000))) {
                state.SkipWithError("a print was not answered");
                return;
            }
            ids.append(id);
        }
    }
    AnsweringClient::Figures figures;
    for (auto _ : state)
        figures = client.ask(taskStatusRequest(ids), 120000);
    state.counters["othersMaxMs"] = figures.othersMaxMs;
    state.counters["answerMs"] = figures.answerMs;
    state.counters["grownMiB"] = figures.grownMiB;
    state.counters["ending"] = figures.ending;
    std::fprintf(stderr, "%s kind %d: others max %.0f ms, answer %.0f ms, grown %.0f MiB, ending %d\n",
                 qPrintable(program), kind, figures.othersMaxMs, figures.answerMs, figures.grownMiB, figures.ending);
}
BENCHMARK(Requests)
    ->Apply(kindsAndPrograms)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void EchoedRequests(benchmark::State &state)
{
    const auto started = startedClient(state, int(state.range(0)));
    if (!started)
        return;
    AnsweringClient &client = *started;
    const QString program = client.program();
    const QByteArray request = QJsonDocument(QJsonObject{{"cmd", "getAgentInfo"},
                                                         {"requestID", QString(15000000, QLatin1Char('x'))}})
                                   .toJson(QJsonDocument::Compact);
    AnsweringClient::EchoFigures figures;
    for (auto _ : state)
        figures = client.echo(request, 20000);
    const double max = figures.othersMs.empty() ? 0 : *std::max_element(figures.othersMs.begin(), figures.othersMs.end());
    const size_t asked = figures.othersMs.size();
    const double p90 = percentile(std::move(figures.othersMs), 0.9);
    state.counters["othersP90Ms"] = p90;
    state.counters["othersMaxMs"] = max;
    state.counters["echoed"] = figures.echoed;
    std::fprintf(stderr, "%s echoed: others p90 %.0f ms, max %.0f ms (%zu asked), %d answers of 15 MB\n",
                 qPrintable(program), p90, max, asked, figures.echoed);
}
BENCHMARK(EchoedRequests)
    ->Apply(eachProgram)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Each client's page asks for an 8 MB answer and reads 2 KB every 100 ms.
void SlowReader(benchmark::State &state)
{
    struct Reader
    {
        std::unique_ptr<ClientSandbox> sandbox;
        ClientSocket page;
        SplitMessageSender slow;
        qint64 received = 0;
    };
    std::vector<std::unique_ptr<Reader>> readers;
    const int answerBytes = 8 * 1000 * 1000;
    const QByteArray request = QJsonDocument(QJsonObject{{"cmd", "getAgentInfo"},
                                                         {"requestID", QString(answerBytes, QLatin1Char('x'))}})
                                   .toJson(QJsonDocument::Compact);
    for (const QString &program : programs()) {
        auto reader = std::make_unique<Reader>();
        reader->sandbox = std::make_unique<ClientSandbox>(program);
        if (!reader->sandbox->writeSettings() || !reader->sandbox->startAndWait(reader->page)
            || !reader->slow.open(reader->sandbox->webSocketPort(), QStringLiteral("https://shop.test"), 64 * 1024)) {
            state.SkipWithError("a client did not start");
            return;
        }
        reader->slow.socket.setReadBufferSize(16 * 1024);
        reader->slow.socket.write(SplitMessageSender::frameOf(request));
        readers.push_back(std::move(reader));
    }
    QTimer reading;
    QObject::connect(&reading, &QTimer::timeout, [&] {
        for (auto &reader : readers)
            reader->received += reader->slow.socket.read(2048).size();
    });
    for (auto _ : state) {
        reading.start(100);
        (void)QTest::qWaitFor([&] {
            for (auto &reader : readers) {
                if (reader->received <= answerBytes && reader->slow.socket.state() == QAbstractSocket::ConnectedState)
                    return false;
            }
            return true;
        }, 900000);
        reading.stop();
    }
    for (size_t i = 0; i < readers.size(); ++i) {
        const bool whole = readers[i]->received > answerBytes;
        state.counters[QStringLiteral("whole%1").arg(i).toStdString()] = whole;
        std::fprintf(stderr, "%s: %lld bytes read, %s\n", qPrintable(programs().at(int(i))),
                     readers[i]->received, whole ? "whole" : "cut off");
    }
}
BENCHMARK(SlowReader)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
