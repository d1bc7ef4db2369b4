/*
 * Wraps a QWebSocket as a page talking the client's JSON protocol. Every text frame received is
 * kept twice, raw in m_frames and parsed in m_messages, in arrival order and never removed. The
 * waiting methods spin the event loop until those lists hold what they look for. request builds on
 * send and waitFor, printerNames on request, and waitForPrinter on printerNames. Because nothing
 * is dropped, waitFor also matches messages that arrived before it was called, taking the
 * earliest.
 */
#include "client_socket.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>

ClientSocket::ClientSocket(const QList<QSslCertificate> &roots, const QString &origin)
    : m_socket(origin)
{
    // Without a proxy, proxy settings on the test machine cannot reroute loopback connections.
    m_socket.setProxy(QNetworkProxy::NoProxy);
    // The given roots replace the default CA certificates; an empty list keeps the defaults.
    if (!roots.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(roots);
        m_socket.setSslConfiguration(tls);
    }
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
        m_frames.append(text);
        // A frame that is not a JSON object is stored as an empty object, so both lists still have
        // the same length and index.
        m_messages.append(QJsonDocument::fromJson(text.toUtf8()).object());
    });
}

bool ClientSocket::open(const QUrl &url, int timeoutMs)
{
    // The spy is created before open() so a connection made during the call is not missed.
    QSignalSpy connected(&m_socket, &QWebSocket::connected);
    m_socket.open(url);
    return connected.wait(timeoutMs);
}

bool ClientSocket::connect(const QUrl &url, const QProcess &client, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // Each try waits up to ten seconds for either connected or an error. An error means the client
    // is not listening yet, so the socket is aborted and tried again after 200 ms. The loop ends
    // when the client stops running or timeoutMs passes. A try that gets neither signal ends it
    // with false.
    while (elapsed.elapsed() < timeoutMs && client.state() == QProcess::Running) {
        QSignalSpy connected(&m_socket, &QWebSocket::connected);
        QSignalSpy failed(&m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error));
        m_socket.open(url);
        if (!QTest::qWaitFor([&] { return !connected.isEmpty() || !failed.isEmpty(); }, 10000))
            return false;
        if (!connected.isEmpty())
            return true;
        m_socket.abort();
        QTest::qWait(200);
    }
    return false;
}

void ClientSocket::send(const QJsonObject &request)
{
    m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
}

QJsonObject ClientSocket::request(const QJsonObject &request, int timeoutMs)
{
    // Replies match on the JSON value, so the string "7" and the number 7 are different IDs.
    const QJsonValue requestID = request.value(QStringLiteral("requestID"));
    send(request);
    const QJsonObject reply = waitFor(
        [&](const QJsonObject &message) { return message.value(QStringLiteral("requestID")) == requestID; },
        timeoutMs);
    if (reply.isEmpty())
        qWarning().noquote() << "No reply to" << requestID.toString();
    return reply;
}

QJsonObject ClientSocket::waitFor(const std::function<bool(const QJsonObject &)> &match, int timeoutMs)
{
    QJsonObject found;
    // The empty object tells a time-out.
    (void)QTest::qWaitFor(
        [&] {
            for (const QJsonObject &message : qAsConst(m_messages)) {
                if (match(message)) {
                    found = message;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

QString ClientSocket::next(int index, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // index counts from 0 over every frame ever received. Each pass waits at least 1 ms; the
    // answer is empty when the deadline passes first.
    while (m_frames.size() <= index && !deadline.hasExpired()) {
        QSignalSpy arrived(&m_socket, &QWebSocket::textMessageReceived);
        arrived.wait(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    return m_frames.size() > index ? m_frames.at(index) : QString();
}

QJsonObject ClientSocket::waitForPrintEnd(const QString &taskID, int timeoutMs)
{
    return waitFor(
        [&](const QJsonObject &message) {
            // The first notifyPrintResult for the task with any status but "rendered" ends the
            // print.
            return message.value(QStringLiteral("taskID")).toString() == taskID
                   && message.value(QStringLiteral("cmd")).toString() == QLatin1String("notifyPrintResult")
                   && message.value(QStringLiteral("taskStatus")).toString() != QLatin1String("rendered");
        },
        timeoutMs);
}

QStringList ClientSocket::printerNames()
{
    QStringList names;
    const QJsonObject listing = request({{QStringLiteral("cmd"), QStringLiteral("getPrinters")},
                                         {QStringLiteral("requestID"), QStringLiteral("printers-%1").arg(++m_listings)}});
    for (const QJsonValue &printer : listing.value(QStringLiteral("printers")).toArray())
        names.append(printer.toObject().value(QStringLiteral("name")).toString());
    return names;
}

bool ClientSocket::waitForPrinter(const QString &name, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // Each poll is a full request with its own default timeout, and the limit is checked only
    // after a failed poll. The total can therefore exceed timeoutMs by one request plus 200 ms.
    while (!printerNames().contains(name)) {
        if (elapsed.elapsed() > timeoutMs)
            return false;
        QTest::qWait(200);
    }
    return true;
}

bool ClientSocket::waitForDisconnected(int timeoutMs)
{
    // This answers true at once when the socket is already unconnected.
    return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}
