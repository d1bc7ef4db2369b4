#pragma once

#include <QJsonObject>
#include <QList>
#include <QSslCertificate>
#include <QStringList>
#include <QUrl>
#include <QWebSocket>

#include <functional>

class QProcess;

// A web page's WebSocket connection to the client: keeps every text frame it
// gets and finds answers among them.
class ClientSocket
{
public:
    // Over TLS it trusts the given roots only; without any, the process's
    // default ones.
    explicit ClientSocket(const QList<QSslCertificate> &roots = {},
                          const QString &origin = QStringLiteral("https://shop.test"));

    // One try: true once connected.
    bool open(const QUrl &url, int timeoutMs = 10000);
    // Tries until the client answers; gives up when it has ended.
    bool connect(const QUrl &url, const QProcess &client, int timeoutMs = 60000);

    // Sends one request; the first message with its requestID, or an empty
    // object when none came in time.
    QJsonObject request(const QJsonObject &request, int timeoutMs = 10000);
    void send(const QJsonObject &request);
    // The first message so far or within the time that matches.
    QJsonObject waitFor(const std::function<bool(const QJsonObject &)> &match, int timeoutMs = 30000);
    // The frame of that index, or "" when it has not come within the wait.
    // An event loop that wakes on the frame itself, not a polling one: what
    // a page waits for is measured, not the poll interval.
    QString next(int index, int timeoutMs = 10000);
    // The "notifyPrintResult" that ends the task: "printed" or "failed".
    QJsonObject waitForPrintEnd(const QString &taskID, int timeoutMs = 60000);
    bool waitForDisconnected(int timeoutMs = 30000);
    // How the client ended the connection: 1006 when it sent no close frame.
    QWebSocketProtocol::CloseCode closeCode() const { return m_socket.closeCode(); }
    // The names "getPrinters" lists.
    QStringList printerNames();
    // Asks until the printer is listed: the client answers before it has
    // announced every printer, as a page that prints at once finds out.
    bool waitForPrinter(const QString &name, int timeoutMs = 30000);

    QWebSocket &socket() { return m_socket; }
    const QStringList &frames() const { return m_frames; }
    QList<QJsonObject> messages() const { return m_messages; }

private:
    // Before the socket: what arrives while it closes has a place to go.
    QStringList m_frames;
    QList<QJsonObject> m_messages;
    QWebSocket m_socket;
    int m_listings = 0;
};
