#pragma once

#include <QJsonObject>
#include <QMap>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class PrinterWithRemote;
class QWebSocket;

// The WebSocket link to one LAN peer. It lists the peer's printers, carries
// the requests of the peer printers bound to it and hands every reply either
// to its own command handler or to the task named by the reply's taskID.
// While printers are bound it reopens after losing the peer, waiting 2 s,
// doubling up to 60 s, back to 2 s after a connect. Hearing the peer on
// the LAN (its hello at start) cuts the wait short. While tasks wait on its
// printers it pings the peer every 30 s and drops a link that has gone 60 s
// without a pong, so a peer that vanished without closing is noticed.
// When the link goes down, the tasks its printers have not sent yet fail
// with 5, whether their queues are active or held. GUI thread only.
class RemoteConnection : public QObject
{
    Q_OBJECT
public:
    enum State { Down, Opening, Connected };

    static constexpr quint16 PeerPort = 13528;
    // Incoming messages above this close the link.
    static constexpr qint64 MaxIncomingMessageSize = 16 * 1024 * 1024;
    // The least time between two opens that hearing the peer brings on.
    static constexpr int HeardReopenGapMs = 1000;

    explicit RemoteConnection(const QString &host);
    ~RemoteConnection() override;

    void addPrinter(PrinterWithRemote *printer);
    void removePrinter(PrinterWithRemote *printer);

    QString host() const { return m_host; }
    bool isConnected() const { return m_connected; }
    State state() const { return m_state; }
    int printerCount() const { return m_printers.size(); }
    // Milliseconds until the pending reopen, -1 when none is pending.
    int reopenDelayMs() const;
    // The peer was heard on the LAN: a link waiting to reopen opens now,
    // HeardReopenGapMs after its last open at the soonest, and waits from
    // the first again should that fail. Nothing else changes.
    void peerHeard();

    // The socket's result: bytes sent.
    qint64 sendTextMessage(const QString &message);
    void sendJson(const QJsonObject &object);

    // Tests talk to a fake peer on a free loopback port; 0 restores the
    // peer port.
    static void setPortForTests(quint16 port);
    // Tests shorten the first and longest reopen wait and the open timeout.
    static void setTimingsForTests(int firstReopenMs, int maxReopenMs, int openTimeoutMs);
    // Tests shorten the ping period and the wait for a pong.
    static void setKeepAliveForTests(int pingMs, int pongTimeoutMs);

signals:
    // The link went down: the peer closed it, it could not be opened, or
    // the peer stopped answering pings.
    void error();
    void updatePrinters();
    void getPrinters(QStringList printers);

public slots:
    void tryGetPrinters();
    void onConnected();
    void onDisConnected();
    void textMessageReceived(const QString &message);

private:
    void open();
    // Gives up the current socket as a disconnection.
    void abandon();
    void onPingTimer();
    bool hasWaitingTasks() const;
    // A peer gone is a printer gone: the tasks waiting on its printers are
    // answered now, as a removed printer's are, not once their queues are
    // resumed.
    void failWaitingTasks();
    void scheduleReopen();
    void onGetLocalPrinters(const QJsonObject &reply);
    void routeToTask(const QJsonObject &object);
    QString url() const;

    QMap<QString, PrinterWithRemote *> m_printers;
    bool m_connected = false;
    QString m_host;
    // A new socket per open, so that late signals of an abandoned one
    // cannot touch the next.
    QWebSocket *m_socket = nullptr;
    QMap<QString, std::function<void(const QJsonObject &)>> m_handlers;
    State m_state = Down;
    QTimer m_openTimer;
    QTimer m_reopenTimer;
    QTimer m_pingTimer;
    QTimer m_pongTimer;
    int m_nextReopenMs;
    QElapsedTimer m_sinceOpen;
};
