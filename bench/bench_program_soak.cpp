// Ten minutes of a busy station: four pages each ask the built client for
// a one-label image preview as soon as the last was answered, with the
// client's folders as a busy day leaves them (an output folder of 10,000
// files of the last hour, kept as the client keeps it, and a print database
// near its bound). Every build named besides it (ZR_PREVIEW_BASELINE_PROGRAM,
// separated by ':') runs at the same time under the same load, so the
// figures of each come from one run: previews answered, their median and
// p90 latency, and failures.
//
// ZR_SOAK_SECONDS and ZR_SOAK_PAGES change the length and the pages.

#include "preview_pipeline.h"

#include "client_sandbox.h"
#include "client_socket.h"
#include "percentile.h"
#include "raw_print_listener.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QString kQueue = QStringLiteral("Label");

// A print database of `tasks` tasks of a day ago, two documents each.
bool makeFullDatabase(const QString &path, int tasks)
{
    bool made = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("soak"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(QStringLiteral("PRAGMA auto_vacuum=FULL"));
            // The layout the client keeps, so that its start has nothing to move.
            query.exec(QStringLiteral("create table task(taskID text not NULL, msg text not NULL, time text "
                                      "not NULL, site text not NULL default '', primary key(site, taskID));"));
            query.exec(QStringLiteral("create table document(id integer primary key autoincrement, documentID "
                                      "text not NULL, taskID text not NULL, retVal text not NULL, retMsg text "
                                      "not NULL, site text not NULL default '');"));
            db.transaction();
            const QString message(2000, QLatin1Char('m'));
            const QString time =
                QDateTime::currentDateTime().addDays(-1).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            QSqlQuery task(db);
            task.prepare(QStringLiteral("insert into task(taskID, msg, time) values(?, ?, ?)"));
            QSqlQuery document(db);
            document.prepare(QStringLiteral("insert into document(documentID,taskID,retVal,retMsg) values(?,?,?,?)"));
            for (int i = 0; i < tasks; ++i) {
                const QString id = QStringLiteral("old-%1").arg(i);
                task.addBindValue(id);
                task.addBindValue(message);
                task.addBindValue(time);
                task.exec();
                for (int d = 0; d < 2; ++d) {
                    document.addBindValue(QStringLiteral("D%1").arg(d));
                    document.addBindValue(id);
                    document.addBindValue(QStringLiteral("success"));
                    document.addBindValue(QStringLiteral("ok"));
                    document.exec();
                }
            }
            made = db.commit();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("soak"));
    return made;
}

// One page asking one client again and again.
class SoakPage
{
public:
    SoakPage(const QUrl &templateUrl, int client, int page)
        : m_templateUrl(templateUrl)
        , m_prefix(QStringLiteral("SOAK-%1-%2-").arg(client).arg(page))
    {
        QObject::connect(&m_page.socket(), &QWebSocket::textMessageReceived, [this](const QString &frame) {
            const QJsonObject answer = QJsonDocument::fromJson(frame.toUtf8()).object();
            if (answer.value(QStringLiteral("requestID")).toString() != m_requestID)
                return;
            if (answer.value(QStringLiteral("status")).toString() == QLatin1String("success"))
                latencyMs.push_back(double(m_timer.nsecsElapsed()) / 1e6);
            else
                ++failures;
            if (m_running)
                send();
        });
    }

    ClientSocket &socket() { return m_page; }
    void start()
    {
        m_running = true;
        send();
    }
    void stop() { m_running = false; }

    std::vector<double> latencyMs;
    int failures = 0;

private:
    void send()
    {
        const QString taskID = m_prefix + QString::number(++m_sent);
        const QJsonObject request = waybillPreviewRequest(m_templateUrl, kQueue, taskID, QStringLiteral("image"),
                                                          {QStringLiteral("ZR7305500000DE")});
        m_requestID = request.value(QStringLiteral("requestID")).toString();
        m_timer.start();
        m_page.socket().sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
    }

    ClientSocket m_page;
    QUrl m_templateUrl;
    QString m_prefix;
    QString m_requestID;
    QElapsedTimer m_timer;
    int m_sent = 0;
    bool m_running = false;
};

struct SoakClient
{
    std::unique_ptr<ClientSandbox> sandbox;
    std::vector<std::unique_ptr<SoakPage>> pages;
};

void BM_ProgramSoak(benchmark::State &state)
{
    PreviewPipeline &rig = PreviewPipeline::instance();
    RawPrintListener listener;
    if (!rig.error.isEmpty() || !rig.spooler || !listener.listen() || !rig.cupsd.addRawQueue(kQueue, listener.port())) {
        state.SkipWithError(qPrintable("no rig: " + rig.error + rig.cupsd.errorString()));
        return;
    }
    const int seconds = qEnvironmentVariableIntValue("ZR_SOAK_SECONDS") > 0 ? qEnvironmentVariableIntValue("ZR_SOAK_SECONDS") : 600;
    const int pageCount = qEnvironmentVariableIntValue("ZR_SOAK_PAGES") > 0 ? qEnvironmentVariableIntValue("ZR_SOAK_PAGES") : 4;
    QStringList programs{QStringLiteral(ZR_CLIENT_PROGRAM)};
    programs += qEnvironmentVariable("ZR_PREVIEW_BASELINE_PROGRAM").split(QLatin1Char(':'), Qt::SkipEmptyParts);

    TempProgramFolder scratch;
    const QString fullDatabase = scratch.filePath(QStringLiteral("print.db"));
    if (!makeFullDatabase(fullDatabase, 50000)) {
        state.SkipWithError("the full print database could not be made");
        return;
    }
    std::vector<SoakClient> clients(size_t(programs.size()));
    for (int c = 0; c < programs.size(); ++c) {
        SoakClient &client = clients[size_t(c)];
        client.sandbox = std::make_unique<ClientSandbox>(programs.at(c));
        client.sandbox->useCupsd(rig.cupsd);
        client.sandbox->environment().remove(QStringLiteral("TZ"));
        QDir().mkpath(client.sandbox->programFile(QStringLiteral("resources")));
        QFile::copy(fullDatabase, client.sandbox->programFile(QStringLiteral("resources/print.db")));
        for (int p = 0; p < pageCount; ++p)
            client.pages.push_back(std::make_unique<SoakPage>(rig.templateUrl(), c, p));
        if (!client.sandbox->writeSettings() || !client.sandbox->startAndWait(client.pages[0]->socket(), {kQueue})) {
            state.SkipWithError(qPrintable("a client did not start: " + client.sandbox->startError()));
            return;
        }
        for (int p = 1; p < pageCount; ++p)
            client.pages[size_t(p)]->socket().open(client.sandbox->webSocketUrl());
        // An hour of previews at three a second, written once the client
        // runs (it empties the folder as it starts).
        const QString output = client.sandbox->programFile(QStringLiteral("output"));
        const QByteArray content(40 * 1024, 'p');
        for (int i = 0; i < 10000; ++i) {
            QFile file(output + QStringLiteral("/20260101_000000_000_%1_0_0123456789abcdef01234567.jpg").arg(i));
            if (file.open(QIODevice::WriteOnly))
                file.write(content);
        }
        std::fprintf(stderr, "c%d: %s in %s\n", c, qPrintable(programs.at(c)),
                     qPrintable(client.sandbox->programFolder()));
    }

    for (auto _ : state) {
        for (SoakClient &client : clients)
            for (auto &page : client.pages)
                page->start();
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        for (SoakClient &client : clients)
            for (auto &page : client.pages)
                page->stop();
        // The last answers come in.
        QTest::qWait(3000);
    }

    for (size_t c = 0; c < clients.size(); ++c) {
        std::vector<double> all;
        int failures = 0;
        for (auto &page : clients[c].pages) {
            all.insert(all.end(), page->latencyMs.begin(), page->latencyMs.end());
            failures += page->failures;
        }
        const std::string prefix = "c" + std::to_string(c) + "_";
        state.counters[prefix + "previews"] = double(all.size());
        state.counters[prefix + "failures"] = double(failures);
        state.counters[prefix + "median_ms"] = percentile(all, 0.5);
        state.counters[prefix + "p90_ms"] = percentile(all, 0.9);
        const QString db = clients[c].sandbox->programFile(QStringLiteral("resources/print.db"));
        state.counters[prefix + "db_mib"] = double(QFileInfo(db).size() + QFileInfo(db + "-wal").size()
                                                   + QFileInfo(db + "-shm").size())
            / (1024.0 * 1024.0);
    }
}

} // namespace

BENCHMARK(BM_ProgramSoak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
