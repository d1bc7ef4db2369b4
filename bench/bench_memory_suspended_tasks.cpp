// The built client, started as a user starts it, holding a full queue: its
// label printer's queue is suspended the way the program suspends it for the
// user (a task fails, the failure box waits for an answer), and a page sends
// as many one-label waybill tasks as the default limits let one site hold. The
// figures are the client's resident memory from /proc before the requests,
// while the tasks are held, and at its peak. Once measured, the next request
// must be refused, and after OK in the failure box the queue must drain; its
// memory then is taken at once and after the client's idle release.
//
// The client runs on a private X server, so its failure box can be answered
// with the keyboard (xvfb and xdotool); a private cupsd with one queue on a
// label driver is its spooler.

#include "client_sandbox.h"
#include "client_socket.h"
#include "label_driver_queue.h"
#include "private_cupsd.h"
#include "private_display.h"
#include "process_stats.h"
#include "scripted_http_server.h"
#include "waybill_preview.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

const QString kQueue = QStringLiteral("Bench_Held_Labels");
const QString kTemplatePath = QStringLiteral("/templates/waybill_100x150.xml");
// What one site may hold on a printer by default: the task limit
// (General/maxTaskNumber, 500) less the tenth kept for sites that hold none.
constexpr int kTaskLimit = 450;

struct Memory
{
    double residentMiB = -1;
    double peakMiB = -1;
};

double kibToMiB(const QByteArray &line)
{
    return line.simplified().split(' ').value(1).toDouble() / 1024.0;
}

Memory memoryOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    Memory memory;
    if (!status.open(QIODevice::ReadOnly))
        return memory;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            memory.residentMiB = kibToMiB(line);
        else if (line.startsWith("VmHWM:"))
            memory.peakMiB = kibToMiB(line);
    }
    return memory;
}

// A page's request for one parcel label, with the sender and recipient
// data a shop sends along (the template prints the waybill code).
QJsonObject labelRequest(const QUrl &templateUrl, int number)
{
    const QString taskID = QStringLiteral("HOLD-%1").arg(number, 4, 10, QLatin1Char('0'));
    const QString code = QStringLiteral("ZR73%1DE").arg(number, 8, 10, QLatin1Char('0'));
    QJsonObject request = waybillPrintRequest(templateUrl, kQueue, taskID, {code});
    QJsonObject task = request.value("task").toObject();
    QJsonArray documents = task.value("documents").toArray();
    QJsonObject document = documents.first().toObject();
    QJsonArray contents = document.value("contents").toArray();
    QJsonObject content = contents.first().toObject();
    QJsonObject data = content.value("data").toObject();
    data.insert("recipient", QJsonObject{{"name", "Katharina Müller-Lüdenscheidt"},
                                         {"phone", "+49 30 90182736"},
                                         {"address", "Friedrichstraße 123, Hinterhaus, 3. OG links"},
                                         {"postcode", "10117"},
                                         {"city", "Berlin"},
                                         {"country", "DE"}});
    data.insert("sender", QJsonObject{{"name", "Versandlager Nord GmbH"},
                                      {"phone", "+49 40 5550123"},
                                      {"address", "Am Lagerplatz 7, Tor 4"},
                                      {"postcode", "22113"},
                                      {"city", "Hamburg"},
                                      {"country", "DE"}});
    data.insert("parcel", QJsonObject{{"weightKg", 2.35},
                                      {"service", "STANDARD"},
                                      {"reference", QStringLiteral("ORDER-2024-%1").arg(number, 6, 10, QLatin1Char('0'))},
                                      {"routingCode", "2LDE10117+70000000"}});
    content.insert("data", data);
    contents.replace(0, content);
    document.insert("contents", contents);
    documents.replace(0, document);
    task.insert("documents", documents);
    request.insert("task", task);
    return request;
}

QString taskIDOf(const QJsonObject &request)
{
    return request.value("task").toObject().value("taskID").toString();
}

bool isReplyTo(const QJsonObject &message, const QString &taskID)
{
    return message.value("cmd").toString() == QLatin1String("print") && message.value("taskID").toString() == taskID;
}

int countMessages(ClientSocket &page, const std::function<bool(const QJsonObject &)> &match)
{
    int count = 0;
    for (const QJsonObject &message : page.messages())
        count += match(message) ? 1 : 0;
    return count;
}

void BM_MemoryOfHeldTasks(benchmark::State &state)
{
    for (const char *program : {"Xvfb", "xdotool"}) {
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty()) {
            state.SkipWithError("needs the Debian packages xvfb and xdotool");
            return;
        }
    }
    const QByteArray markup = waybillTemplate(qEnvironmentVariable(
        "ZR_TEST_DATA", QCoreApplication::applicationDirPath() + QStringLiteral("/../../tests/data")));
    ScriptedHttpServer templates;
    if (markup.isEmpty() || !templates.start()) {
        state.SkipWithError("waybill template not found or not served");
        return;
    }
    templates.route(kTemplatePath,
                    ScriptedHttpServer::Response::ok(markup, "text/plain").header("Cache-Control", "max-age=3600"));
    const QUrl templateUrl = templates.url(kTemplatePath);

    PrivateCupsd cupsd;
    DriverLabelQueue printer(kQueue, LabelLanguage::Zpl);
    PrivateDisplay display;
    if (!cupsd.start() || !printer.create(cupsd) || !display.start()) {
        state.SkipWithError(qPrintable("no private cupsd, queue or display: " + cupsd.errorString()
                                       + printer.errorString()));
        return;
    }

    // ZR_CLIENT_PROGRAM in the environment measures another build instead.
    ClientSandbox sandbox(qEnvironmentVariable("ZR_CLIENT_PROGRAM", QStringLiteral(ZR_CLIENT_PROGRAM)));
    if (!sandbox.writeSettings()) {
        state.SkipWithError("no free ports for the client");
        return;
    }
    sandbox.useCupsd(cupsd);
    display.useIn(sandbox.environment());
    ClientSocket page;
    QProcess *client = sandbox.startAndWait(page, {kQueue});
    if (!client) {
        state.SkipWithError(qPrintable(sandbox.startError()));
        return;
    }
    // Let start-up work (trust stores, first printer reads) settle.
    QTest::qWait(3000);
    const Memory idle = memoryOf(client->processId());

    for (auto _ : state) {
        // The printer refuses the first label: the task fails and the
        // client stops the queue until the user answers.
        if (!cupsd.setAcceptingJobs(kQueue, false)) {
            state.SkipWithError(qPrintable(cupsd.errorString()));
            return;
        }
        const QJsonObject failing = labelRequest(templateUrl, 0);
        page.send(failing);
        const QJsonObject failed = page.waitForPrintEnd(taskIDOf(failing));
        if (failed.value("taskStatus").toString() != QLatin1String("failed") || !cupsd.setAcceptingJobs(kQueue, true)) {
            state.SkipWithError(qPrintable("the first label did not fail as planned: "
                                           + QJsonDocument(failed).toJson(QJsonDocument::Compact)));
            return;
        }
        QTest::qWait(500);

        // ZR_HELD_LABELS in the environment sends another number (a build
        // whose share of a queue is smaller).
        const int labels = qEnvironmentVariableIntValue("ZR_HELD_LABELS") > 0
                               ? qEnvironmentVariableIntValue("ZR_HELD_LABELS")
                               : kTaskLimit;
        QElapsedTimer accepting;
        accepting.start();
        QStringList held;
        for (int number = 1; number <= labels; ++number) {
            const QJsonObject request = labelRequest(templateUrl, number);
            held.append(taskIDOf(request));
            page.send(request);
        }
        const QString last = held.last();
        page.waitFor([&](const QJsonObject &message) { return isReplyTo(message, last); }, 120000);
        const double acceptMs = double(accepting.elapsed());
        const QSet<QString> heldIDs(held.cbegin(), held.cend());
        const int accepted = countMessages(page, [&](const QJsonObject &message) {
            return heldIDs.contains(message.value("taskID").toString()) && message.value("cmd").toString() == "print"
                   && message.value("status").toString() == QLatin1String("success");
        });
        // Held means nothing of them reaches the printer.
        QTest::qWait(2000);
        const int rendered = countMessages(page, [](const QJsonObject &message) {
            return message.value("taskStatus").toString() == QLatin1String("rendered");
        });
        const Memory holding = memoryOf(client->processId());

        const QJsonObject overflow = labelRequest(templateUrl, labels + 1);
        const QJsonObject refusal = page.request(overflow);
        const bool refused = refusal.value("status").toString() == QLatin1String("failed")
                             && refusal.value("msg").toString() == QLatin1String("task queue overflow")
                             && refusal.value("detail").toString().contains(kQueue);

        // OK in the failure box lets the queue go on.
        display.press(QStringLiteral("Return"));
        QElapsedTimer draining;
        draining.start();
        const QString lastHeld = held.last();
        const bool drained = !page.waitFor(
                                      [&](const QJsonObject &message) {
                                          return message.value("taskID").toString() == lastHeld
                                                 && message.value("taskStatus").toString() == QLatin1String("rendered");
                                      },
                                      600000)
                                  .isEmpty();
        const double drainS = double(draining.elapsed()) / 1000.0;
        const bool printed = printer.waitForLabel(0, 60000).isValid();
        const Memory after = memoryOf(client->processId());
        // The client hands memory back once its tasks have stopped a while.
        QTest::qWait(ProcessStats::IdleReleaseDelayMs + 1000);
        const Memory settled = memoryOf(client->processId());

        state.counters["idle_rss_MiB"] = idle.residentMiB;
        state.counters["held_rss_MiB"] = holding.residentMiB;
        state.counters["held_peak_MiB"] = holding.peakMiB;
        state.counters["held_KiB_per_task"] = (holding.residentMiB - idle.residentMiB) * 1024.0 / labels;
        state.counters["drained_rss_MiB"] = after.residentMiB;
        state.counters["settled_rss_MiB"] = settled.residentMiB;
        state.counters["peak_MiB"] = after.peakMiB;
        state.counters["accepted"] = accepted;
        state.counters["rendered_while_held"] = rendered;
        state.counters["accept_ms"] = acceptMs;
        state.counters["overflow_refused"] = refused;
        state.counters["drained"] = drained;
        state.counters["drain_s"] = drainS;
        state.counters["first_label_printed"] = printed;
        if (accepted != labels || rendered != 0 || !refused || !drained || !printed)
            state.SkipWithError(qPrintable(QStringLiteral("accepted %1, rendered while held %2, overflow answer %3, "
                                                          "drained %4, printed %5")
                                               .arg(accepted)
                                               .arg(rendered)
                                               .arg(QString::fromUtf8(QJsonDocument(refusal).toJson(QJsonDocument::Compact)))
                                               .arg(drained)
                                               .arg(printed)));
    }
}

} // namespace

BENCHMARK(BM_MemoryOfHeldTasks)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
