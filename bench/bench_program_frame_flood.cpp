// What a page that floods the built client with tiny frames costs it and
// the pages beside it, started as a user starts it: for 10 s a page sends
// frames as fast as the client takes them, and opens its connection again
// whenever the client closes it. Kinds: empty text frames (0), one-byte
// continuation fragments of one endless message (1), one-byte messages that
// are no JSON (2), pongs (3). Counters: the client's processor time over the
// 10 s (% of one core), the getAgentInfo answer time of two other pages
// asking in turn meanwhile (p90 and max, ms), and how often the flooding
// page was closed. With ZR_FLOOD_ONCE=1 the page does not come back once
// closed.
//
// Honest: pages that send many frames and read every answer, none of
// which may be closed. Scenarios: 10 pages of a site asking getTaskStatus
// every 10 ms each (0) and 20 tools without an origin doing the same (1),
// for ZR_HONEST_SECONDS (60 s unless set); a print of 500 documents sent in
// frames of 100 bytes, twice back to back (2); 3,000 small requests at
// once, answered, four rounds (3); 9,000 messages that are no JSON, then a
// 4 MiB request in frames of 1 KiB (4). Counters: pages closed, and the
// answers got of those due.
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
#include <QTimer>
#include <QtTest>

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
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
        : kind == 2                  ? SplitMessageSender::frameOf("x")
                                     : SplitMessageSender::frameOf("p", 0xA);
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
BENCHMARK(Flood)->DenseRange(0, 3)->ArgName("kind")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A page that counts the answers it reads as they come, and the code of
// the close frame it got.
struct CountingPage
{
    bool open(quint16 port, const QString &origin)
    {
        if (!page.open(port, origin))
            return false;
        QObject::connect(&page.socket, &QIODevice::readyRead, &page.socket, [this] { read(); });
        return true;
    }

    void read()
    {
        received += page.socket.readAll();
        int at = 0;
        while (at + 2 <= received.size()) {
            quint64 length = uchar(received.at(at + 1)) & 0x7F;
            int header = 2;
            if (length >= 126) {
                const int bytes = length == 126 ? 2 : 8;
                if (at + 2 + bytes > received.size())
                    break;
                length = 0;
                for (int i = 0; i < bytes; ++i)
                    length = (length << 8) | uchar(received.at(at + 2 + i));
                header += bytes;
            }
            if (quint64(received.size() - at - header) < length)
                break;
            const int opCode = uchar(received.at(at)) & 0x0F;
            if (opCode == 0x1)
                ++answers;
            else if (opCode == 0x8 && length >= 2)
                closeCode = (uchar(received.at(at + header)) << 8) | uchar(received.at(at + header + 1));
            at += header + int(length);
        }
        received.remove(0, at);
    }

    bool isOpen() const { return page.socket.state() == QAbstractSocket::ConnectedState; }

    SplitMessageSender page;
    QByteArray received;
    qint64 answers = 0;
    int closeCode = 0;
};

QByteArray requestFrame(const QString &cmd, int id)
{
    return SplitMessageSender::frameOf(
        QStringLiteral("{\"cmd\":\"%1\",\"requestID\":\"%2\"}").arg(cmd).arg(id).toUtf8());
}

// 500 documents of about 2 KiB of data each, to a printer there is not:
// the answer comes at once.
QByteArray printOf500(int id)
{
    QByteArray documents;
    for (int i = 0; i < 500; ++i) {
        documents += (i ? "," : "") + QStringLiteral("{\"documentID\":\"d%1\",\"contents\":[{\"templateURL\":"
                                                     "\"http://127.0.0.1:9/waybill.xml\",\"data\":{\"pad\":\"")
                                          .arg(i)
                                          .toUtf8()
            + QByteArray(2000, 'x') + "\"}}]}";
    }
    return QStringLiteral("{\"cmd\":\"print\",\"requestID\":\"print%1\",\"version\":\"1.0\",\"task\":"
                          "{\"taskID\":\"T%1\",\"printer\":\"No such printer\",\"documents\":[")
               .arg(id)
               .toUtf8()
        + documents + "]}}";
}

// One client's honest pages, and what is due to them.
struct HonestClient
{
    explicit HonestClient(const QString &program)
        : sandbox(program)
    {
    }

    bool start()
    {
        process = sandbox.writeSettings() ? sandbox.startAndWait(ready) : nullptr;
        return process != nullptr;
    }

    bool openPages(int count, const QString &origin)
    {
        for (int i = 0; i < count; ++i) {
            pages.push_back(std::make_unique<CountingPage>());
            if (!pages.back()->open(sandbox.webSocketPort(), origin))
                return false;
        }
        return true;
    }

    // Until every page has its answers or was closed.
    bool waitForAnswers(qint64 each, int timeoutMs)
    {
        return QTest::qWaitFor(
            [&] {
                return std::all_of(pages.begin(), pages.end(), [each](const auto &page) {
                    return page->answers >= each || !page->isOpen();
                });
            },
            timeoutMs);
    }

    int closedPages() const
    {
        return int(std::count_if(pages.begin(), pages.end(), [](const auto &page) { return !page->isOpen(); }));
    }

    QString closeCodes() const
    {
        QStringList codes;
        for (const auto &page : pages) {
            if (!page->isOpen())
                codes << QString::number(page->closeCode);
        }
        return codes.join(QLatin1Char(','));
    }

    qint64 answers() const
    {
        qint64 all = 0;
        for (const auto &page : pages)
            all += page->answers;
        return all;
    }

    ClientSandbox sandbox;
    QProcess *process = nullptr;
    ClientSocket ready;
    std::vector<std::unique_ptr<CountingPage>> pages;
    qint64 due = 0;
};

void Honest(benchmark::State &state)
{
    const int scenario = int(state.range(0));
    std::vector<std::unique_ptr<HonestClient>> clients;
    for (const QString &program : programs()) {
        clients.push_back(std::make_unique<HonestClient>(program));
        if (!clients.back()->start()) {
            state.SkipWithError(qPrintable(clients.back()->sandbox.startError()));
            return;
        }
    }
    const int seconds = qEnvironmentVariableIsSet("ZR_HONEST_SECONDS") ? qEnvironmentVariableIntValue("ZR_HONEST_SECONDS")
                                                                      : 60;
    for (auto _ : state) {
        QElapsedTimer took;
        took.start();
        if (scenario <= 1) {
            // Polling pages: each sends every 10 ms and reads as answers come.
            const int count = scenario == 0 ? 10 : 20;
            const QString origin = scenario == 0 ? QStringLiteral("https://busy.test") : QString();
            for (auto &client : clients) {
                if (!client->openPages(count, origin)) {
                    state.SkipWithError("a page did not connect");
                    return;
                }
            }
            QTimer tick;
            tick.setInterval(10);
            int sent = 0;
            QObject::connect(&tick, &QTimer::timeout, [&] {
                for (auto &client : clients) {
                    for (auto &page : client->pages) {
                        if (page->isOpen()) {
                            page->page.socket.write(requestFrame(QStringLiteral("getTaskStatus"), sent));
                            ++client->due;
                        }
                    }
                }
                ++sent;
            });
            tick.start();
            QTest::qWait(seconds * 1000);
            tick.stop();
            for (auto &client : clients)
                client->waitForAnswers(sent, 30000);
        } else {
            for (auto &client : clients) {
                if (!client->openPages(1, QStringLiteral("https://honest.test"))) {
                    state.SkipWithError("a page did not connect");
                    return;
                }
            }
            if (scenario == 2) {
                const QByteArray prints = SplitMessageSender::fragmentsOf(printOf500(1), 100)
                    + SplitMessageSender::fragmentsOf(printOf500(2), 100);
                for (auto &client : clients) {
                    client->pages.front()->page.socket.write(prints);
                    client->due = 2;
                }
                for (auto &client : clients)
                    client->waitForAnswers(2, 120000);
            } else if (scenario == 3) {
                for (int round = 1; round <= 4; ++round) {
                    QByteArray requests;
                    for (int i = 0; i < 3000; ++i)
                        requests += requestFrame(QStringLiteral("getAgentInfo"), i);
                    for (auto &client : clients) {
                        client->pages.front()->page.socket.write(requests);
                        client->due += 3000;
                    }
                    for (auto &client : clients)
                        client->waitForAnswers(client->due, 60000);
                }
            } else {
                QByteArray large = QByteArray("{\"cmd\":\"getAgentInfo\",\"requestID\":\"large\",\"pad\":\"")
                    + QByteArray(4 * 1024 * 1024, 'x') + "\"}";
                const QByteArray sent = SplitMessageSender::frameOf("x").repeated(9000)
                    + SplitMessageSender::fragmentsOf(large, 1024);
                for (auto &client : clients) {
                    client->pages.front()->page.socket.write(sent);
                    client->due = 9001;
                }
                for (auto &client : clients)
                    client->waitForAnswers(9001, 120000);
            }
        }
        for (size_t i = 0; i < clients.size(); ++i) {
            HonestClient &client = *clients[i];
            const std::string suffix = std::to_string(i);
            state.counters["closed" + suffix] = client.closedPages();
            state.counters["answered" + suffix] = double(client.answers());
            state.counters["due" + suffix] = double(client.due);
            std::fprintf(stderr, "%s scenario %d: %d of %zu pages closed (codes %s), %lld of %lld answers, %.1f s\n",
                         qPrintable(programs().at(int(i))), scenario, client.closedPages(), client.pages.size(),
                         qPrintable(client.closeCodes()), client.answers(), client.due,
                         double(took.elapsed()) / 1000);
        }
    }
}
BENCHMARK(Honest)->DenseRange(0, 4)->ArgName("scenario")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
