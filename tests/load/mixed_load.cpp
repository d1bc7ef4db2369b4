// A busy station for the built client, for a set time, to run it under the
// thread sanitizer (scripts/run-tsan.sh load): pages of several sites print
// template and markup labels to a queue of a private cupsd, ask for
// previews and printer lists, clear their unfinished tasks and send large
// requests, up to the 16 MiB a message may have; now and then a page drops
// its connection with answers still owed or in the middle of a message, a
// page floods the client with frames, the client is suspended and resumed,
// a print that fails holds the queue (a page asked for that), the queue is
// deleted and added again, and cupsd is stopped for a while. With xvfb and
// xdotool the client has a display of its own and the failure boxes that
// hold the queue are answered now and then, so the queue is suspended and
// resumed; without them it goes on by itself. Everything talks over
// loopback only. Prints what was answered; fails only when the client did
// not start or ended before the time was up.
//
// mixed_load [seconds] [sites]; 600 seconds and 4 sites unless given.

#include "client_sandbox.h"
#include "one_page_request.h"
#include "private_cupsd.h"
#include "private_display.h"
#include "raw_print_listener.h"
#include "scripted_http_server.h"
#include "split_message_sender.h"
#include "client_socket.h"
#include "waybill_preview.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTimer>
#include <QWebSocket>

#include <cstdio>
#include <memory>
#include <vector>

#include <csignal>

namespace {

const QString kQueue = QStringLiteral("Label");
const QString kTemplatePath = QStringLiteral("/templates/waybill_100x150.xml");

struct Counts
{
    int sent = 0;
    int answered = 0;
    int failed = 0;
    int unanswered = 0;
    int drops = 0;
    int cutMessages = 0;
    int cupsdStops = 0;
    int floods = 0;
    int suspensions = 0;
    int queueHolds = 0;
    int queueDeletions = 0;
    int largest = 0;
};

// A print request of `pages` small pages, about `bytes` long: the bulk is
// comments, which the markup reader reads past.
QJsonObject largePrintRequest(const QString &taskID, int pages, int bytes)
{
    const QString padding(bytes / pages, QLatin1Char('x'));
    QJsonArray contents;
    for (int p = 0; p < pages; ++p)
        contents.append(QJsonObject{
            {"printXML", QStringLiteral(R"(<page width="40" height="30"><!-- %1 --><rect left="2" top="2" )"
                                        R"(width="4" height="4"/></page>)")
                             .arg(padding)}});
    const QJsonArray documents{QJsonObject{{"documentID", "D1"}, {"contents", contents}}};
    return QJsonObject{{"cmd", "print"},
                       {"requestID", "R-" + taskID},
                       {"task", QJsonObject{{"taskID", taskID}, {"printer", kQueue}, {"documents", documents}}}};
}

// One page of a site: sends its next request once the last was answered,
// or given up on.
class LoadPage : public QObject
{
public:
    LoadPage(const QUrl &client, const QUrl &templateUrl, const QString &site, int index, Counts &counts)
        : m_socket(site)
        , m_client(client)
        , m_templateUrl(templateUrl)
        , m_prefix(QStringLiteral("L%1-%2-").arg(QUrl(site).host()).arg(index))
        , m_counts(counts)
    {
        connect(&m_socket, &QWebSocket::textMessageReceived, this, &LoadPage::onMessage);
        connect(&m_socket, &QWebSocket::connected, this, &LoadPage::sendNext);
        connect(&m_socket, &QWebSocket::disconnected, this, [this] {
            if (m_running)
                QTimer::singleShot(500, this, [this] { m_socket.open(m_client); });
        });
        m_patience.setSingleShot(true);
        connect(&m_patience, &QTimer::timeout, this, [this] {
            ++m_counts.unanswered;
            sendNext();
        });
    }

    void start()
    {
        m_running = true;
        m_socket.open(m_client);
    }
    void stop()
    {
        m_running = false;
        m_patience.stop();
        m_socket.close();
    }
    // Gone with its answers still owed; back half a second later.
    void drop()
    {
        ++m_counts.drops;
        m_socket.abort();
    }

private:
    void onMessage(const QString &frame)
    {
        const QJsonObject answer = QJsonDocument::fromJson(frame.toUtf8()).object();
        if (answer.value(QStringLiteral("requestID")).toString() != m_requestID)
            return;
        if (answer.value(QStringLiteral("status")).toString() == QLatin1String("success"))
            ++m_counts.answered;
        else
            ++m_counts.failed;
        sendNext();
    }

    void sendNext()
    {
        if (!m_running || m_socket.state() != QAbstractSocket::ConnectedState)
            return;
        const QString taskID = m_prefix + QString::number(++m_sent);
        const QStringList codes{QStringLiteral("ZR73055%1DE").arg(m_sent % 10000000, 7, 10, QLatin1Char('0'))};
        QJsonObject request;
        switch (m_sent % 7) {
        case 0:
            request = waybillPrintRequest(m_templateUrl, kQueue, taskID, codes);
            break;
        case 1:
            request = onePagePrintRequest(taskID, kQueue);
            break;
        case 2:
            request = waybillPreviewRequest(m_templateUrl, kQueue, taskID, QStringLiteral("image"), codes);
            break;
        case 3:
            request = largePrintRequest(taskID, 20, 2 * 1024 * 1024);
            break;
        case 4:
            request = QJsonObject{{"cmd", "getPrinters"}, {"requestID", "R-" + taskID}};
            break;
        case 5:
            request = QJsonObject{{"cmd", "clearUnfinishedTask"}, {"requestID", "R-" + taskID}, {"printer", kQueue}};
            break;
        default:
            request = waybillPreviewRequest(m_templateUrl, kQueue, taskID, QString(), codes + codes);
            break;
        }
        m_requestID = request.value(QStringLiteral("requestID")).toString();
        ++m_counts.sent;
        m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
        m_patience.start(120000);
    }

    QWebSocket m_socket;
    QUrl m_client;
    QUrl m_templateUrl;
    QString m_prefix;
    QString m_requestID;
    QTimer m_patience;
    Counts &m_counts;
    int m_sent = 0;
    bool m_running = false;
};

int fail(const QString &why)
{
    std::fprintf(stderr, "mixed_load: %s\n", qPrintable(why));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int seconds = arguments.size() > 1 ? arguments.at(1).toInt() : 600;
    const int siteCount = arguments.size() > 2 ? arguments.at(2).toInt() : 4;
    if (seconds <= 0 || siteCount <= 0)
        return fail(QStringLiteral("usage: mixed_load [seconds] [sites]"));

    PrivateCupsd cupsd;
    RawPrintListener printer;
    if (!cupsd.start() || !printer.listen() || !cupsd.addRawQueue(kQueue, printer.port()))
        return fail(QStringLiteral("no private cupsd: ") + cupsd.errorString());
    ScriptedHttpServer templates;
    const QByteArray markup = waybillTemplate(qEnvironmentVariable("ZR_TEST_DATA"));
    if (markup.isEmpty() || !templates.start())
        return fail(QStringLiteral("the waybill template is not found (ZR_TEST_DATA) or not served"));
    templates.route(kTemplatePath, ScriptedHttpServer::Response::ok(markup, "text/plain")
                                       .header("Cache-Control", "max-age=3600"));

    ClientSandbox sandbox(QStringLiteral(ZR_CLIENT_PROGRAM));
    sandbox.useCupsd(cupsd);
    PrivateDisplay display;
    const bool withDisplay = !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
                             && !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty() && display.start();
    if (withDisplay)
        display.useIn(sandbox.environment());
    ClientSocket first;
    QProcess *client = sandbox.writeSettings() ? sandbox.startAndWait(first, {kQueue}) : nullptr;
    if (!client)
        return fail(QStringLiteral("the client did not start: ") + sandbox.startError());
    std::fprintf(stderr, "mixed_load: client %lld in %s, %d s, %d sites, %s\n", client->processId(),
                 qPrintable(sandbox.programFolder()), seconds, siteCount,
                 withDisplay ? qPrintable("display " + display.name()) : "no display");

    Counts counts;
    std::vector<std::unique_ptr<LoadPage>> pages;
    for (int site = 0; site < siteCount; ++site) {
        for (int page = 0; page < 2; ++page) {
            pages.push_back(std::make_unique<LoadPage>(sandbox.webSocketUrl(), templates.url(kTemplatePath),
                                                       QStringLiteral("https://site%1.test").arg(site), page,
                                                       counts));
            pages.back()->start();
        }
    }

    QRandomGenerator random(20261217);
    // A page gone with answers owed.
    QTimer dropping;
    QObject::connect(&dropping, &QTimer::timeout, [&] { pages[random.bounded(int(pages.size()))]->drop(); });
    dropping.start(7000);
    // A page gone in the middle of a large message.
    std::unique_ptr<SplitMessageSender> cut;
    QTimer cutting;
    QObject::connect(&cutting, &QTimer::timeout, [&] {
        cut = std::make_unique<SplitMessageSender>();
        const QString site = QStringLiteral("https://site%1.test").arg(random.bounded(siteCount));
        if (!cut->open(sandbox.webSocketPort(), site))
            return;
        const QByteArray message =
            QJsonDocument(largePrintRequest(QStringLiteral("cut-%1").arg(++counts.cutMessages), 10, 1024 * 1024))
                .toJson(QJsonDocument::Compact);
        cut->start(message, message.size() / 2);
        QTimer::singleShot(300, [&] { cut->socket.abort(); });
    });
    cutting.start(5000);
    // The spooler gone for ten seconds now and then.
    QTimer stopping;
    QObject::connect(&stopping, &QTimer::timeout, [&] {
        ++counts.cupsdStops;
        cupsd.stop();
        QTimer::singleShot(10000, [&] { cupsd.start(); });
    });
    stopping.start(45000);

    // A page that floods the client with empty frames, then goes.
    std::unique_ptr<SplitMessageSender> flooder;
    QTimer flooding;
    QObject::connect(&flooding, &QTimer::timeout, [&] {
        flooder = std::make_unique<SplitMessageSender>();
        if (!flooder->open(sandbox.webSocketPort(), QStringLiteral("https://flood.test")))
            return;
        ++counts.floods;
        QByteArray frames;
        for (int i = 0; i < 20000; ++i)
            frames += SplitMessageSender::frameOf("");
        flooder->socket.write(frames);
        QTimer::singleShot(2000, [&] { flooder->socket.abort(); });
    });
    flooding.start(20000);
    // A request as large as a message may be, from a page of its own.
    QWebSocket large(QStringLiteral("https://site0.test"));
    QTimer sendingLarge;
    QObject::connect(&sendingLarge, &QTimer::timeout, [&] {
        if (large.state() != QAbstractSocket::ConnectedState) {
            large.open(sandbox.webSocketUrl());
            return;
        }
        const QJsonObject request =
            largePrintRequest(QStringLiteral("largest-%1").arg(++counts.largest), 40, 15 * 1024 * 1024);
        large.sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
    });
    sendingLarge.start(30000);
    // The machine suspended for a few seconds: the client stops, pages wait.
    QTimer suspending;
    QObject::connect(&suspending, &QTimer::timeout, [&] {
        ++counts.suspensions;
        ::kill(pid_t(client->processId()), SIGSTOP);
        QTimer::singleShot(3000, [&] { ::kill(pid_t(client->processId()), SIGCONT); });
    });
    suspending.start(40000);
    // A page asks that a failure hold the queue, then prints a template
    // that is not there: with a display the queue is held until the box is
    // answered, its tasks wait, are cleared or go with the queue; the queue
    // added again after its deletion below starts active. Halfway between
    // deletions.
    QWebSocket holder(QStringLiteral("https://holder.test"));
    const auto hold = [&] {
        ++counts.queueHolds;
        const QJsonObject asked{{"cmd", "setGlobalConfig"}, {"requestID", "R-hold"}, {"notifyOnTaskFailure", true}};
        holder.sendTextMessage(QString::fromUtf8(QJsonDocument(asked).toJson(QJsonDocument::Compact)));
        const QJsonObject failing =
            waybillPrintRequest(templates.url(QStringLiteral("/templates/missing.xml")), kQueue,
                                QStringLiteral("held-%1").arg(counts.queueHolds), {QStringLiteral("ZR7305500000DE")});
        holder.sendTextMessage(QString::fromUtf8(QJsonDocument(failing).toJson(QJsonDocument::Compact)));
    };
    QObject::connect(&holder, &QWebSocket::connected, hold);
    QTimer holding;
    QObject::connect(&holding, &QTimer::timeout, [&] {
        holding.setInterval(60000);
        if (holder.state() == QAbstractSocket::ConnectedState)
            hold();
        else if (holder.state() == QAbstractSocket::UnconnectedState)
            holder.open(sandbox.webSocketUrl());
    });
    holding.start(30000);
    // Somebody at the machine: OK in whichever failure box is up resumes its
    // queue.
    QTimer answering;
    QObject::connect(&answering, &QTimer::timeout, [&] { display.press(QStringLiteral("Return")); });
    if (withDisplay)
        answering.start(15000);
    // The queue deleted with tasks for it, and added again.
    QTimer deleting;
    QObject::connect(&deleting, &QTimer::timeout, [&] {
        if (!cupsd.deleteQueue(kQueue))
            return;
        ++counts.queueDeletions;
        QTimer::singleShot(5000, [&] { cupsd.addRawQueue(kQueue, printer.port()); });
    });
    deleting.start(60000);

    QElapsedTimer clock;
    clock.start();
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, [&] {
        std::fprintf(stderr, "mixed_load: %lld s: sent %d, answered %d, failed %d, unanswered %d\n",
                     clock.elapsed() / 1000, counts.sent, counts.answered, counts.failed, counts.unanswered);
        if (client->state() == QProcess::NotRunning || clock.elapsed() >= qint64(seconds) * 1000)
            app.quit();
    });
    report.start(10000);
    app.exec();

    for (auto &page : pages)
        page->stop();
    ::kill(pid_t(client->processId()), SIGCONT);
    const bool ran = client->state() != QProcess::NotRunning;
    std::fprintf(stderr,
                 "mixed_load: %s after %lld s: sent %d, answered %d, failed %d, unanswered %d, drops %d, "
                 "cut messages %d, cupsd stops %d, floods %d, suspensions %d, queue holds %d, queue deletions %d, "
                 "16 MiB requests %d\n",
                 ran ? "done" : "the client ended", clock.elapsed() / 1000, counts.sent, counts.answered,
                 counts.failed, counts.unanswered, counts.drops, counts.cutMessages, counts.cupsdStops,
                 counts.floods, counts.suspensions, counts.queueHolds, counts.queueDeletions, counts.largest);
    if (!ran)
        return fail(processOutput(client).right(3000));
    // An ordinary end, so the sanitizer also sees the client's last steps.
    client->terminate();
    if (!waitForExit(client, 60000))
        return fail(QStringLiteral("the client did not end within a minute of SIGTERM"));
    cupsd.stop();
    std::fprintf(stderr, "mixed_load: queues resumed from a failure box %d times\n",
                 int(sandbox.logText().count(QStringLiteral("Resume printer"))));
    return 0;
}
