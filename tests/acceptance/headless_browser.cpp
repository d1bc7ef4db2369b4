/*
 * Starts a headless chromium with a throwaway profile, finds the DevTools port the browser picked,
 * and drives the browser over one WebSocket. Requests go out through command(), which numbers each
 * message and waits in a running event loop until the reply with that id lands in m_replies. The
 * socket handler set up in the constructor fills that hash. open() creates a tab and attaches a
 * flattened session, and command() then adds that session's id to every non-Target command.
 * start() must succeed before open(), and open() must succeed before evaluate() can reach a page.
 */
#include "headless_browser.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace {

// The limit for each startup wait: the port file, the /json/version reply, the WebSocket
// connection and the page load.
const int kStartTimeoutMs = 30000;

} // namespace

HeadlessBrowser::HeadlessBrowser()
{
    // The loopback DevTools connection goes straight to the browser and does not use any
    // application proxy.
    m_socket.setProxy(QNetworkProxy::NoProxy);
    // Replies carry the id of their command; events (no id) are not needed.
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
        // Text that is not valid JSON gives an empty object, which the id check below drops.
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        // Replies stay here until command() takes them by id. Each id comes from m_lastId, so no
        // two commands share one.
        if (message.contains(QStringLiteral("id")))
            m_replies.insert(message.value(QStringLiteral("id")).toInt(), message);
    });
}

HeadlessBrowser::~HeadlessBrowser()
{
    // Drops the DevTools connection at once, without a close handshake, before the browser is
    // stopped.
    m_socket.abort();
    // m_profile is declared before m_process, so the temporary directory is removed only after
    // this wait has reaped the browser.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

QString HeadlessBrowser::program()
{
    // Searches PATH only. An empty string tells callers that chromium is missing.
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

bool HeadlessBrowser::start(const QString &home)
{
    const QString chromium = program();
    if (chromium.isEmpty()) {
        m_error = QStringLiteral("chromium is not installed (Debian package chromium)");
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Proxy variables are removed so the browser reaches the loopback servers directly.
    for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        environment.remove(QLatin1String(name));
    // NSS finds its database under HOME.
    environment.insert(QStringLiteral("HOME"), home);
    // Configuration and cache go into the temporary profile rather than into the given home.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_profile.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_profile.filePath(QStringLiteral("cache")));
    m_process.setProcessEnvironment(environment);
    // It complains about the missing session bus and the like.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // The merged output is written to chromium.log in the profile directory, which lasts only as
    // long as m_profile.
    m_process.setStandardOutputFile(m_profile.filePath(QStringLiteral("chromium.log")));
    // Port 0: the browser takes a free loopback port and writes it into
    // DevToolsActivePort of its profile. No sandbox: tests run as root.
    m_process.start(chromium, {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                               QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
                               QStringLiteral("--no-default-browser-check"),
                               QStringLiteral("--disable-background-networking"),
                               QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                               QStringLiteral("--disable-extensions"), QStringLiteral("--password-store=basic"),
                               QStringLiteral("--user-data-dir=") + m_profile.filePath(QStringLiteral("profile")),
                               QStringLiteral("--remote-debugging-port=0"), QStringLiteral("about:blank")});
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("chromium did not start: ") + m_process.errorString();
        return false;
    }

    // The browser writes this file under its --user-data-dir. Its first line holds the chosen
    // port, for example "41235".
    QFile portFile(m_profile.filePath(QStringLiteral("profile/DevToolsActivePort")));
    // qWaitFor keeps processing events while it polls. The size check avoids reading the file
    // before the browser has written it.
    if (!QTest::qWaitFor([&] { return portFile.exists() && portFile.size() > 0; }, kStartTimeoutMs)
        || !portFile.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("chromium opened no DevTools port");
        return false;
    }
    // Only the first line is read. toUInt gives 0 for text that is not a number, and the request
    // below then fails.
    const quint16 port = quint16(portFile.readLine().trimmed().toUInt());

    // The browser's own endpoint; pages are reached through it.
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    // reply is declared after network, so the reply is deleted first.
    std::unique_ptr<QNetworkReply> reply(
        network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/json/version").arg(port)))));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // A time-out and an HTTP or network error both end start() with the reply's error text.
    if (!finished.wait(kStartTimeoutMs) || reply->error() != QNetworkReply::NoError) {
        m_error = QStringLiteral("no /json/version: ") + reply->errorString();
        return false;
    }
    // The browser-level debugger URL. If the field is missing, the URL is empty and the connection
    // wait below fails.
    const QUrl endpoint(
        QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("webSocketDebuggerUrl")).toString());
    // The spy exists before open() is called, so an early connected signal is not missed.
    QSignalSpy connected(&m_socket, &QWebSocket::connected);
    m_socket.open(endpoint);
    if (!connected.wait(kStartTimeoutMs)) {
        m_error = QStringLiteral("no DevTools connection to ") + endpoint.toString();
        return false;
    }
    return true;
}

QJsonObject HeadlessBrowser::command(const QString &method, const QJsonObject &params, int timeoutMs)
{
    // Pre-increment, so the first command gets id 1.
    const int id = ++m_lastId;
    QJsonObject message{{QStringLiteral("id"), id}, {QStringLiteral("method"), method},
                        {QStringLiteral("params"), params}};
    // Page commands go to the attached page's session.
    if (!m_session.isEmpty() && !method.startsWith(QLatin1String("Target.")))
        message.insert(QStringLiteral("sessionId"), m_session);
    // Each command is sent as one compact JSON text message.
    m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    // Events are processed during the wait, so the socket handler can store the reply. On a
    // time-out, m_error names the method.
    if (!QTest::qWaitFor([&] { return m_replies.contains(id); }, timeoutMs)) {
        m_error = method + QStringLiteral(": no reply");
        return QJsonObject();
    }
    // take() removes the reply, so m_replies keeps only replies that no command has claimed.
    const QJsonObject reply = m_replies.take(id);
    // A protocol error arrives as {"error":{"message":…}} instead of a "result".
    if (reply.contains(QStringLiteral("error"))) {
        m_error = method + QStringLiteral(": ")
                  + reply.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
        return QJsonObject();
    }
    // Callers read single fields of this object. A failure and an empty result both come back as
    // an empty object.
    return reply.value(QStringLiteral("result")).toObject();
}

bool HeadlessBrowser::open(const QUrl &page)
{
    // Opens a new tab at the page. An empty targetId means the command failed, and m_error says
    // why.
    const QString target = command(QStringLiteral("Target.createTarget"), {{QStringLiteral("url"), page.toString()}})
                               .value(QStringLiteral("targetId"))
                               .toString();
    if (target.isEmpty())
        return false;
    // With flatten set, the session's messages travel over this same socket, tagged by sessionId.
    // The new session replaces any earlier one, so later evaluations go to the newest tab.
    m_session = command(QStringLiteral("Target.attachToTarget"),
                        {{QStringLiteral("targetId"), target}, {QStringLiteral("flatten"), true}})
                    .value(QStringLiteral("sessionId"))
                    .toString();
    if (m_session.isEmpty())
        return false;
    // The new tab may still show about:blank for a moment.
    const QString loaded = QStringLiteral("location.href === %1 && document.readyState === 'complete'")
                               .arg(QString::fromUtf8(QJsonDocument(QJsonArray{page.toString()}).toJson(
                                                          QJsonDocument::Compact))
                                        .mid(1)
                                        .chopped(1));
    // Each probe has 5 s. Evaluations that fail while the tab is still navigating give undefined,
    // which converts to false and is retried until kStartTimeoutMs.
    if (!QTest::qWaitFor([&] { return evaluate(loaded, 5000).toBool(); }, kStartTimeoutMs)) {
        m_error = QStringLiteral("the page did not load: ") + page.toString();
        return false;
    }
    return true;
}

QJsonValue HeadlessBrowser::evaluate(const QString &expression, int timeoutMs)
{
    const QJsonObject result = command(QStringLiteral("Runtime.evaluate"),
                                       {{QStringLiteral("expression"), expression},
                                        {QStringLiteral("awaitPromise"), true},
                                        {QStringLiteral("returnByValue"), true}},
                                       timeoutMs);
    // command() failed, and m_error is already set.
    if (result.isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    // A thrown exception or a rejected promise arrives in a successful reply, under
    // exceptionDetails.
    if (result.contains(QStringLiteral("exceptionDetails"))) {
        const QJsonObject details = result.value(QStringLiteral("exceptionDetails")).toObject();
        const QString description = details.value(QStringLiteral("exception")).toObject().value(
            QStringLiteral("description")).toString();
        // Prefers the exception's description and falls back to the summary text.
        m_error = description.isEmpty() ? details.value(QStringLiteral("text")).toString() : description;
        return QJsonValue(QJsonValue::Undefined);
    }
    // returnByValue puts the JSON value under result.value. A script that yields undefined has no
    // "value" key, so value() returns Undefined.
    return result.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
}
