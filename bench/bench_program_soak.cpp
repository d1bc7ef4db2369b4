// A busy station as its pages drive it, for ten minutes: the pages of a few
// shops (each shop a site, each page a connection of its own) and pages
// without an Origin (file: pages: each connection a site of its own, and
// each reload a new one) ask the built client for one-label image previews
// and print labels on a queue of a private cupsd, each page sending its
// next request as soon as the last was answered (a print: once the client
// says it printed). The client's folders are as a busy day leaves them (an
// output folder of 10,000 files of the last hour, kept as the client keeps
// it, and a print database near its bound). Every build named besides it
// (ZR_PREVIEW_BASELINE_PROGRAM, paths separated by ':') runs at the same
// time under the same load, each with pages and a queue of its own, so the
// figures of each come from one run: previews and prints done, the median
// and p90 of each, failures (the first few shown), and the sites the
// client saw.
//
// ZR_SOAK_SECONDS (600) sets the length; ZR_SOAK_SITES (3),
// ZR_SOAK_SITE_PAGES (2), ZR_SOAK_ORIGINLESS_PAGES (2) the pages;
// ZR_SOAK_PRINT_EVERY (4: every fourth request of a page is a print, the
// rest previews; 1: prints only) the mix; ZR_SOAK_RELOAD_EVERY (20) after
// how many requests a page without an Origin is loaded again (0: never).

#include "preview_pipeline.h"

#include "client_sandbox.h"
#include "client_socket.h"
#include "percentile.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

int setting(const char *name, int fallback)
{
    bool set = false;
    const int value = qEnvironmentVariableIntValue(name, &set);
    return set && value >= 0 ? value : fallback;
}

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

// The printer end of a socket:// queue: takes every job and keeps only
// their count, so a long run holds no labels.
class DrainingPrinter : public QObject
{
public:
    bool listen()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    ++jobs;
                    socket->deleteLater();
                });
            }
        });
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }

    int jobs = 0;

private:
    QTcpServer m_server;
};

struct Load
{
    QUrl templateUrl;
    QUrl client;
    QString queue;
    int printEvery = 4;
    int reloadEvery = 20;
};

struct Figures
{
    std::vector<double> previewMs;
    std::vector<double> printMs;
    int previewFailures = 0;
    int printFailures = 0;
    int connections = 0;
    // The first failures' messages, for the report.
    QStringList failures;

    void fail(int &count, const QString &frame)
    {
        ++count;
        if (failures.size() < 5)
            failures << frame.left(300);
    }
};

// One page asking one client again and again, previews and prints mixed;
// a page without an Origin is loaded again now and then, and so comes back
// as a new site.
class SoakPage
{
public:
    SoakPage(const Load &load, const QString &origin, const QString &prefix, Figures &figures)
        : m_load(load)
        , m_origin(origin)
        , m_prefix(prefix)
        , m_figures(figures)
    {
    }

    void start()
    {
        m_running = true;
        connectAndSend();
    }
    void stop() { m_running = false; }

private:
    void connectAndSend()
    {
        if (m_socket) {
            m_socket->disconnect();
            m_socket->abort();
            m_socket.release()->deleteLater();
        }
        // An empty origin sends no Origin header.
        m_socket = std::make_unique<QWebSocket>(m_origin);
        m_socket->setProxy(QNetworkProxy::NoProxy);
        QObject::connect(m_socket.get(), &QWebSocket::connected, [this] {
            ++m_figures.connections;
            m_sinceLoad = 0;
            send();
        });
        QObject::connect(m_socket.get(), &QWebSocket::textMessageReceived,
                         [this](const QString &frame) { received(frame); });
        m_socket->open(m_load.client);
    }

    void send()
    {
        if (!m_running)
            return;
        ++m_sent;
        ++m_sinceLoad;
        const QString taskID = m_prefix + QString::number(m_sent);
        const QStringList codes{QStringLiteral("ZR73055%1DE").arg(m_sent % 100000, 5, 10, QLatin1Char('0'))};
        m_printing = m_load.printEvery > 0 && m_sent % m_load.printEvery == 0;
        const QJsonObject request = m_printing
            ? waybillPrintRequest(m_load.templateUrl, m_load.queue, taskID, codes)
            : waybillPreviewRequest(m_load.templateUrl, m_load.queue, taskID, QStringLiteral("image"), codes);
        m_taskID = taskID;
        m_requestID = request.value(QStringLiteral("requestID")).toString();
        m_timer.start();
        m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
    }

    void received(const QString &frame)
    {
        const QJsonObject message = QJsonDocument::fromJson(frame.toUtf8()).object();
        const bool notice = message.value(QStringLiteral("cmd")).toString() == QLatin1String("notifyPrintResult");
        const bool answer = !notice && message.value(QStringLiteral("requestID")).toString() == m_requestID;
        const bool success = message.value(QStringLiteral("status")).toString() == QLatin1String("success");
        const double ms = double(m_timer.nsecsElapsed()) / 1e6;
        if (!m_printing) {
            if (!answer)
                return;
            if (success)
                m_figures.previewMs.push_back(ms);
            else
                m_figures.fail(m_figures.previewFailures, frame);
        } else if (notice && message.value(QStringLiteral("taskID")).toString() == m_taskID) {
            // Printed once the client says so.
            const QString status = message.value(QStringLiteral("taskStatus")).toString();
            if (status == QLatin1String("printed"))
                m_figures.printMs.push_back(ms);
            else if (status == QLatin1String("failed"))
                m_figures.fail(m_figures.printFailures, frame);
            else
                return;
        } else if (answer && !success) {
            m_figures.fail(m_figures.printFailures, frame);
        } else {
            return;
        }
        m_requestID.clear();
        m_taskID.clear();
        if (m_origin.isEmpty() && m_load.reloadEvery > 0 && m_sinceLoad >= m_load.reloadEvery)
            QTimer::singleShot(0, [this] { connectAndSend(); });
        else
            send();
    }

    const Load &m_load;
    QString m_origin;
    QString m_prefix;
    Figures &m_figures;
    std::unique_ptr<QWebSocket> m_socket;
    QString m_taskID;
    QString m_requestID;
    QElapsedTimer m_timer;
    int m_sent = 0;
    int m_sinceLoad = 0;
    bool m_printing = false;
    bool m_running = false;
};

struct SoakClient
{
    std::unique_ptr<ClientSandbox> sandbox;
    std::unique_ptr<DrainingPrinter> printer;
    Load load;
    Figures figures;
    ClientSocket starter;
    std::vector<std::unique_ptr<SoakPage>> pages;
};

// The sites the client's log names for the pages' connections.
int sitesSeen(const ClientSandbox &sandbox)
{
    QSet<QString> sites;
    const QRegularExpression site(QStringLiteral("New connection from .* site: \"([^\"]*)\""));
    auto it = site.globalMatch(sandbox.logText());
    while (it.hasNext())
        sites.insert(it.next().captured(1));
    return sites.size();
}

void BM_ProgramSoak(benchmark::State &state)
{
    PreviewPipeline &rig = PreviewPipeline::instance();
    if (!rig.error.isEmpty() || !rig.spooler) {
        state.SkipWithError(qPrintable("no rig: " + rig.error + rig.cupsd.errorString()));
        return;
    }
    const int seconds = setting("ZR_SOAK_SECONDS", 600);
    const int sites = setting("ZR_SOAK_SITES", 3);
    const int sitePages = setting("ZR_SOAK_SITE_PAGES", 2);
    const int originless = setting("ZR_SOAK_ORIGINLESS_PAGES", 2);
    QStringList programs{QStringLiteral(ZR_CLIENT_PROGRAM)};
    programs += qEnvironmentVariable("ZR_PREVIEW_BASELINE_PROGRAM").split(QLatin1Char(':'), Qt::SkipEmptyParts);

    TempProgramFolder scratch;
    const QString fullDatabase = scratch.filePath(QStringLiteral("print.db"));
    if (!makeFullDatabase(fullDatabase, 50000)) {
        state.SkipWithError("the full print database could not be made");
        return;
    }
    std::vector<std::unique_ptr<SoakClient>> clients;
    for (int c = 0; c < programs.size(); ++c) {
        clients.push_back(std::make_unique<SoakClient>());
        SoakClient &client = *clients.back();
        client.printer = std::make_unique<DrainingPrinter>();
        client.load.queue = QStringLiteral("Label-c%1").arg(c);
        if (!client.printer->listen() || !rig.cupsd.addRawQueue(client.load.queue, client.printer->port())) {
            state.SkipWithError(qPrintable("no print queue: " + rig.cupsd.errorString()));
            return;
        }
        client.sandbox = std::make_unique<ClientSandbox>(programs.at(c));
        client.sandbox->useCupsd(rig.cupsd);
        client.sandbox->environment().remove(QStringLiteral("TZ"));
        // Each build runs its own template worker, the one beside it.
        client.sandbox->environment().remove(QStringLiteral("ZRPRINT_TEMPLATE_WORKER"));
        QDir().mkpath(client.sandbox->programFile(QStringLiteral("resources")));
        QFile::copy(fullDatabase, client.sandbox->programFile(QStringLiteral("resources/print.db")));
        if (!client.sandbox->writeSettings() || !client.sandbox->startAndWait(client.starter, {client.load.queue})) {
            state.SkipWithError(qPrintable("a client did not start: " + client.sandbox->startError()));
            return;
        }
        client.load.templateUrl = rig.templateUrl();
        client.load.client = client.sandbox->webSocketUrl();
        client.load.printEvery = setting("ZR_SOAK_PRINT_EVERY", 4);
        client.load.reloadEvery = setting("ZR_SOAK_RELOAD_EVERY", 20);
        for (int s = 0; s < sites; ++s) {
            for (int p = 0; p < sitePages; ++p) {
                client.pages.push_back(std::make_unique<SoakPage>(
                    client.load, QStringLiteral("https://shop%1.test").arg(s),
                    QStringLiteral("SOAK-%1-%2-%3-").arg(c).arg(s).arg(p), client.figures));
            }
        }
        for (int p = 0; p < originless; ++p) {
            client.pages.push_back(std::make_unique<SoakPage>(client.load, QString(),
                                                              QStringLiteral("SOAK-%1-file-%2-").arg(c).arg(p),
                                                              client.figures));
        }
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
        for (auto &client : clients)
            for (auto &page : client->pages)
                page->start();
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        for (auto &client : clients)
            for (auto &page : client->pages)
                page->stop();
        // The last answers come in.
        QTest::qWait(3000);
    }

    for (size_t c = 0; c < clients.size(); ++c) {
        const SoakClient &client = *clients[c];
        const Figures &figures = client.figures;
        const std::string prefix = "c" + std::to_string(c) + "_";
        for (const QString &failure : figures.failures)
            std::fprintf(stderr, "c%d failed: %s\n", int(c), qPrintable(failure));
        state.counters[prefix + "previews"] = double(figures.previewMs.size());
        state.counters[prefix + "preview_median_ms"] = percentile(figures.previewMs, 0.5);
        state.counters[prefix + "preview_p90_ms"] = percentile(figures.previewMs, 0.9);
        state.counters[prefix + "preview_failures"] = double(figures.previewFailures);
        state.counters[prefix + "prints"] = double(figures.printMs.size());
        state.counters[prefix + "print_median_ms"] = percentile(figures.printMs, 0.5);
        state.counters[prefix + "print_p90_ms"] = percentile(figures.printMs, 0.9);
        state.counters[prefix + "print_failures"] = double(figures.printFailures);
        state.counters[prefix + "jobs"] = double(client.printer->jobs);
        state.counters[prefix + "connections"] = double(figures.connections);
        state.counters[prefix + "sites"] = double(sitesSeen(*client.sandbox));
        const QString db = client.sandbox->programFile(QStringLiteral("resources/print.db"));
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
