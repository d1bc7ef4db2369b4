// A page sends 500 one-label prints at once to the built client, started as
// a user starts it on a private X server with a private cupsd: the time from
// the first request sent to the last of the 500 "print" answers (each print
// is answered once it is accepted into its printer's queue). The template
// server never answers, so no task goes past its download and the figure is
// the accepting alone. Each sample is a client started anew, with its main
// window hidden (as it starts) or shown on the printer's task list.
//
// ZR_ACCEPT_BASELINE_PROGRAM names other builds of the client (separated by
// ':') measured in turn with this one, so a before and after come from one
// sitting. The window is shown by a click on the tray icon: the bench holds
// the display's system tray selection, so the client makes its icon (needs
// the Debian packages xvfb and xdotool).

#include "client_sandbox.h"
#include "client_socket.h"
#include "percentile.h"
#include "private_cupsd.h"
#include "private_display.h"
#include "raw_print_listener.h"
#include "scripted_http_server.h"
#include "waybill_preview.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTest>

#include <xcb/xcb.h>

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const QString kQueue = QStringLiteral("Bench_Accept");
const QString kWindowTitle = QStringLiteral("VELMORA Printing Tool");
constexpr int kBatch = 500;
// A site holds half a printer's queue in unfinished tasks: the task limit
// (General/maxTaskNumber) is raised so that the one page's batch fits.
constexpr int kTaskLimit = 2 * kBatch;

// Holds a display's system tray selection, so an application makes its
// tray icon; as nobody moves the icon it stays at the screen's top left
// corner, for a click.
class TrayHolder
{
public:
    ~TrayHolder()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    bool hold(const QString &display)
    {
        int screenNumber = 0;
        m_connection = xcb_connect(qPrintable(display), &screenNumber);
        if (!m_connection || xcb_connection_has_error(m_connection))
            return false;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screenNumber; ++i)
            xcb_screen_next(&screens);
        const xcb_window_t root = screens.data->root;
        const xcb_window_t owner = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, owner, root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screens.data->root_visual, 0, nullptr);
        const xcb_atom_t tray = atom(qPrintable(QStringLiteral("_NET_SYSTEM_TRAY_S%1").arg(screenNumber)));
        xcb_set_selection_owner(m_connection, owner, tray, XCB_CURRENT_TIME);
        xcb_client_message_event_t manager = {};
        manager.response_type = XCB_CLIENT_MESSAGE;
        manager.format = 32;
        manager.window = root;
        manager.type = atom("MANAGER");
        manager.data.data32[0] = XCB_CURRENT_TIME;
        manager.data.data32[1] = tray;
        manager.data.data32[2] = owner;
        xcb_send_event(m_connection, 0, root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char *>(&manager));
        xcb_flush(m_connection);
        return !xcb_connection_has_error(m_connection);
    }

private:
    xcb_atom_t atom(const char *name) const
    {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return atom;
    }

    xcb_connection_t *m_connection = nullptr;
};

// The ids of the windows xdotool finds with these arguments.
QStringList windows(const PrivateDisplay &display, const QStringList &arguments)
{
    QByteArray found;
    display.xdotool(QStringList{QStringLiteral("search")} + arguments, &found);
    return QString::fromLatin1(found).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Clicks the tray icon until the main window is on show. The icon's window
// is mapped here, as a tray embedding it would map it.
bool showMainWindow(const PrivateDisplay &display)
{
    const QStringList mainWindow{QStringLiteral("--name"), kWindowTitle};
    return QTest::qWaitFor(
        [&] {
            if (!windows(display, QStringList{QStringLiteral("--onlyvisible")} + mainWindow).isEmpty())
                return true;
            const QStringList main = windows(display, mainWindow);
            for (const QString &window : windows(display, {QStringLiteral("--class"), QStringLiteral("ZRPrint")})) {
                if (!main.contains(window))
                    display.xdotool({QStringLiteral("windowmap"), window});
            }
            display.xdotool({QStringLiteral("mousemove"), QStringLiteral("11"), QStringLiteral("11"),
                             QStringLiteral("click"), QStringLiteral("1")});
            QTest::qWait(300);
            return false;
        },
        30000);
}

// What one program's samples came to.
struct Samples
{
    QString program;
    std::vector<double> hiddenMs;
    std::vector<double> shownMs;
};

struct AcceptRig
{
    static constexpr double NotStarted = -2;

    RawPrintListener listener;
    PrivateCupsd cupsd;
    PrivateDisplay display;
    TrayHolder tray;
    ScriptedHttpServer templates;
    QUrl templateUrl;
    std::vector<Samples> programs;
    QString error;

    AcceptRig()
    {
        for (const char *program : {"Xvfb", "xdotool"}) {
            if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty()) {
                error = QStringLiteral("needs the Debian packages xvfb and xdotool");
                return;
            }
        }
        programs.push_back({QStringLiteral(ZR_CLIENT_PROGRAM), {}, {}});
        for (const QString &other :
             qEnvironmentVariable("ZR_ACCEPT_BASELINE_PROGRAM").split(QLatin1Char(':'), Qt::SkipEmptyParts))
            programs.push_back({other, {}, {}});
        for (const Samples &samples : programs) {
            if (!QFileInfo(samples.program).isExecutable()) {
                error = QStringLiteral("no client at ") + samples.program;
                return;
            }
        }
        if (!templates.start() || !listener.listen() || !cupsd.start() || !cupsd.addRawQueue(kQueue, listener.port())
            || !display.start() || !tray.hold(display.name())) {
            error = QStringLiteral("no template server, private cupsd or display: ") + cupsd.errorString();
            return;
        }
        const QString path = QStringLiteral("/templates/waybill_100x150.xml");
        templates.route(path, ScriptedHttpServer::Response::stalled());
        templateUrl = templates.url(path);
    }

    // Milliseconds until the page has the answers to all its prints; < 0
    // when one failed or did not come, NotStarted when the client did not
    // start or show its window.
    double acceptBatch(const QString &program, bool shown, QString *failure)
    {
        ClientSandbox sandbox(program);
        if (!sandbox.writeSettings()) {
            *failure = sandbox.startError();
            return -1;
        }
        sandbox.setSetting(QStringLiteral("General/maxTaskNumber"), kTaskLimit);
        sandbox.useCupsd(cupsd);
        display.useIn(sandbox.environment());
        ClientSocket page;
        QProcess *client = sandbox.startAndWait(page, {kQueue});
        if (!client) {
            *failure = sandbox.startError();
            return NotStarted;
        }
        if (shown && !showMainWindow(display)) {
            *failure = QStringLiteral("the main window did not show");
            return NotStarted;
        }
        // Start-up work (trust stores, the first printer reads) settles.
        QTest::qWait(1500);
        int seen = int(page.frames().size());
        std::vector<QByteArray> requests;
        const QString run = QString::number(QDateTime::currentMSecsSinceEpoch());
        for (int i = 0; i < kBatch; ++i) {
            const QString taskID = QStringLiteral("ACCEPT-%1-%2").arg(run).arg(i);
            requests.push_back(QJsonDocument(waybillPrintRequest(templateUrl, kQueue, taskID,
                                                                 {QStringLiteral("ZR73%1DE").arg(i, 8, 10, QLatin1Char('0'))}))
                                   .toJson(QJsonDocument::Compact));
        }
        QElapsedTimer timer;
        timer.start();
        for (const QByteArray &request : requests)
            page.socket().sendTextMessage(QString::fromUtf8(request));
        int accepted = 0;
        double ms = -1;
        while (accepted < kBatch) {
            const QString frame = page.next(seen, 60000);
            if (frame.isEmpty()) {
                *failure = QStringLiteral("%1 of %2 prints answered").arg(accepted).arg(kBatch);
                break;
            }
            ++seen;
            const QJsonObject answer = QJsonDocument::fromJson(frame.toUtf8()).object();
            if (answer.value(QStringLiteral("cmd")).toString() != QLatin1String("print"))
                continue;
            if (answer.value(QStringLiteral("status")).toString() != QLatin1String("success")) {
                *failure = QStringLiteral("a print was refused: ") + frame;
                break;
            }
            if (++accepted == kBatch)
                ms = double(timer.nsecsElapsed()) / 1e6;
        }
        client->kill();
        client->waitForFinished(10000);
        return ms;
    }
};

void BM_AcceptBatch(benchmark::State &state)
{
    AcceptRig rig;
    if (!rig.error.isEmpty()) {
        state.SkipWithError(qPrintable(rig.error));
        return;
    }
    size_t round = 0;
    for (auto _ : state) {
        // Each program in turn, hidden and shown, so all share the
        // machine's load; each round begins with the next one.
        for (size_t turn = 0; turn < rig.programs.size(); ++turn) {
            Samples &samples = rig.programs[(round + turn) % rig.programs.size()];
            for (const bool shown : {round % 2 == 0, round % 2 != 0}) {
                QString failure;
                double ms = rig.acceptBatch(samples.program, shown, &failure);
                // A loaded machine may keep a client from starting in time:
                // that sample is taken again, a failed batch is not.
                for (int retry = 0; ms == AcceptRig::NotStarted && retry < 2; ++retry) {
                    std::fprintf(stderr, "%s did not start, again: %s\n", qPrintable(samples.program),
                                 qPrintable(failure.left(200)));
                    ms = rig.acceptBatch(samples.program, shown, &failure);
                }
                if (ms < 0) {
                    state.SkipWithError(qPrintable(samples.program + QStringLiteral(": ") + failure));
                    return;
                }
                (shown ? samples.shownMs : samples.hiddenMs).push_back(ms);
                std::fprintf(stderr, "%s %s: %.0f ms\n", qPrintable(samples.program), shown ? "shown" : "hidden", ms);
            }
        }
        ++round;
    }
    for (size_t i = 0; i < rig.programs.size(); ++i) {
        const QString prefix = QStringLiteral("c%1_").arg(i);
        std::vector<double> &hidden = rig.programs[i].hiddenMs;
        std::vector<double> &shown = rig.programs[i].shownMs;
        state.counters[qPrintable(prefix + QStringLiteral("hidden_p50_ms"))] = percentile(hidden, 0.5);
        state.counters[qPrintable(prefix + QStringLiteral("shown_p50_ms"))] = percentile(shown, 0.5);
        state.counters[qPrintable(prefix + QStringLiteral("hidden_max_ms"))] = percentile(hidden, 1.0);
        state.counters[qPrintable(prefix + QStringLiteral("shown_max_ms"))] = percentile(shown, 1.0);
        std::fprintf(stderr, "c%zu: %s\n", i, qPrintable(rig.programs[i].program));
    }
}

} // namespace

BENCHMARK(BM_AcceptBatch)->Iterations(8)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
