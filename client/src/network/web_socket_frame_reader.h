#pragma once

#include "page_byte_budget.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QTcpSocket;

// Reads what a page sends over its WebSocket, once the handshake is done,
// from the connection beneath the QWebSocket, which still sends. A message
// is begun only once the budget has room for all of it (a fragmented one,
// whose length is not known, for the message limit until it ends), so its
// rest is read without waiting; until then its header stays unread and the
// page is held back by TCP. A begun message has to keep pace, so that a
// page sending a byte now and then cannot hold its room. Answers pings, the
// latest only while a pong still waits to leave. What ends the connection
// (the page's close frame, a broken, oversize or too slow message) comes
// out as closeRequested, after which nothing more is read.
class WebSocketFrameReader : public QObject
{
    Q_OBJECT
public:
    // Bytes held per byte of a text message until it is handled: its UTF-8
    // text and the parsed request, whose strings may be UTF-16.
    static constexpr qint64 CopiesHeld = 3;
    // A begun message has this long, then has to have come at this pace
    // at least since it was begun: a 16 MiB message is whole within 276 s,
    // and a page that trickles loses its connection after about 20 s. Slow
    // enough for a browser on a busy machine, whose page thread encodes the
    // next message while the one before waits to be sent. Time spent
    // waiting for the budget is not counted: the page is not read then;
    // nor is the silence of a message that gave its room back, which still
    // has to end within the time the largest message may take.
    static constexpr int PaceGraceMs = 20000;
    static constexpr qint64 LeastBytesPerSecond = 64 * 1024;
    // A fragmented message whose page sends nothing more for this long
    // while others wait for the large room gives its room back and waits
    // its turn for the rest: a browser that is busy making its next
    // messages holds no room it does not fill.
    static constexpr int YieldAfterMs = 250;

    // The account is opened for the party; neither the connection nor the
    // budget is owned.
    WebSocketFrameReader(QTcpSocket *connection, PageByteBudget *budget, const QString &party,
                         quint64 maxMessageSize, QObject *parent = nullptr);
    ~WebSocketFrameReader() override;

    // Nothing more is read or answered.
    void stop();
    bool isWaitingForBudget() const { return m_waitingForBudget; }

public slots:
    // Reads what has come, as far as the budget lets.
    void readAvailable();

signals:
    // Valid UTF-8. The share of the budget the message holds goes with it:
    // the receiver gives it back once the message is handled.
    void textMessageReceived(const QByteArray &message, PageByteBudget::Share share);
    void binaryMessageReceived();
    // The code to close with, one the client sends of its own.
    void closeRequested(int code, const QString &reason);
    // The page closed: its close frame is answered with the same code and
    // the connection closed.
    void closedByPage(int code, const QString &reason);
    // A pong was written to the connection.
    void wrote();

private:
    void readFrames();
    bool readHeader();
    bool readPayload();
    void finishFrame();
    void finishMessage();
    void answerPing();
    void sendPendingPong();
    void checkPace();
    bool payForMessage(qint64 bytes);
    void yieldWhenSilent(qint64 sinceLastCheckMs);
    void checkPeerGone();
    void close(int code, const QString &reason);

    // Whether bytes are UTF-8 as RFC 3629 has it, fed piece by piece: a
    // fault is found in the piece that holds it.
    class Utf8Check
    {
    public:
        bool add(const char *text, qint64 size);
        bool isWhole() const { return m_following == 0; }
        void reset() { *this = Utf8Check(); }

    private:
        int m_following = 0;
        uchar m_low = 0x80;
        uchar m_high = 0xBF;
    };

    QTcpSocket *m_connection;
    QPointer<PageByteBudget> m_budget;
    quint64 m_account = 0;
    quint64 m_maxMessageSize;
    bool m_closed = false;
    bool m_waitingForBudget = false;
    // The frame whose header waits in the connection has its bytes already.
    bool m_headerPaid = false;
    // Bytes taken from the connection since the message was begun, and for how long.
    quint64 m_consumed = 0;
    QElapsedTimer m_begun;
    QElapsedTimer m_lastPaceCheck;
    qint64 m_clientBusyMs = 0;
    // Bytes taken at the last pace check, and since when none came.
    quint64 m_consumedAtCheck = 0;
    qint64 m_silentMs = 0;
    // The message gave back its large room: its next frame pays again.
    bool m_yielded = false;
    // How long it has waited for its page since then.
    qint64 m_yieldedMs = 0;
    QTimer m_pace;
    // Whether the page is still there while it is not read.
    QTimer m_peerWatch;
    QByteArray m_pendingPong;
    bool m_pongPending = false;

    // The frame being read.
    bool m_inPayload = false;
    int m_opCode = 0;
    bool m_final = false;
    uchar m_mask[4] = {0, 0, 0, 0};
    quint64 m_payloadRead = 0;
    quint64 m_payloadLeft = 0;
    QByteArray m_controlPayload;

    // The message being read, over one frame or more.
    bool m_fragmented = false;
    bool m_text = false;
    quint64 m_messageBytes = 0;
    QByteArray m_message;
    Utf8Check m_utf8;
    PageByteBudget::Share m_share;
};
