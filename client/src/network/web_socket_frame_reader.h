#pragma once

#include "frame_allowance.h"
#include "message_pace.h"
#include "page_byte_budget.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QSslSocket;
class QTcpSocket;

// Reads what a page sends over its WebSocket, once the handshake is done,
// from the connection beneath the QWebSocket, which still sends. A message
// is begun only once the budget has room for all of it (a fragmented one,
// whose length is not known, for the message limit until it ends), so its
// rest is read without waiting; until then its header stays unread and the
// page is held back by TCP. A begun message has to keep pace (MessagePace).
// Answers pings, the latest only while a pong still waits to leave, and as
// many as PingBurst at once, PingsPerSecond over time; other frames as many
// as FrameBurst at once, FramesPerSecond over time, but for requests the
// client answers. Frames come masked, as from a browser. What ends the
// connection (the page's close frame, a broken, oversize or too slow
// message, a flood of pings or of frames) comes out as closeRequested,
// after which nothing more is read.
class WebSocketFrameReader : public QObject
{
    Q_OBJECT
public:
    // Bytes held per byte of a text message until it is handled: its UTF-8
    // text and the parsed request, whose strings may be UTF-16.
    static constexpr qint64 CopiesHeld = 3;
    // Pings are answered, each at the cost of a write, as many as this at
    // once and this many a second over time; past that the page floods and
    // is closed with 1008. A browser's script cannot ping at all.
    static constexpr int PingBurst = 100;
    static constexpr int PingsPerSecond = 10;
    // Every other frame costs the client its turn too, and a whole message
    // a parse and an answer besides: data frames and pongs are read as many
    // as this at once and this many a second over time, by each connection
    // and by all of its party's together; past that the page floods and is
    // closed with 1008. Once the party's are used up, a connection that has
    // used no more than LittleFrameUse of them beyond its share of the
    // party's rate goes on, so a page is not closed for another's flood
    // (ConnectionFrames). A message that is a request the client has a
    // command for gives its frame back once handled (requestHandled): its
    // answer bounds what it costs. A frame of a message that goes on costs
    // a parse neither: one under LeastFreeFragmentBytes counts for
    // 1/FragmentsPerFrame of a frame, a larger one for none, as its bytes
    // cost more than itself (browsers send a large message in frames of
    // about 128 KiB).
    static constexpr int FrameBurst = 10000;
    static constexpr int FramesPerSecond = 1000;
    static constexpr int LittleFrameUse = 100;
    static constexpr quint64 LeastFreeFragmentBytes = 4096;
    static constexpr int FragmentsPerFrame = 16;
    // After its close frame the client reads and drops what the page still
    // sends, for at most this long and this many bytes (the rest of a
    // message past the limit), until the page closes its end too: a socket
    // closed with bytes unread resets the connection, and the reset
    // overtakes the close frame. The time counts once the close frame has
    // left: a page still reading the answers before it loses none of them
    // (one that reads nothing is dropped by the worker's write watch).
    static constexpr int LingerMs = 5000;
    static constexpr qint64 LingerBytes = 32 * 1024 * 1024;

    // The account is opened for the party; neither the connection nor the
    // budget is owned.
    WebSocketFrameReader(QTcpSocket *connection, PageByteBudget *budget, const BudgetParty &party,
                         quint64 maxMessageSize, QObject *parent = nullptr);
    ~WebSocketFrameReader() override;

    // Nothing more is read or answered.
    void stop();
    // Sends the close frame, then reads and drops what the page still sends
    // until it closes its end (within lingerMs and LingerBytes), so no reset
    // overtakes the frame.
    void close(int code, const QString &reason, int lingerMs = LingerMs);
    bool isWaitingForBudget() const { return m_waitingForBudget; }
    // A message read was a request the client answers: its frame is given
    // back.
    void requestHandled();

public slots:
    // Reads what has come, as far as the budget lets.
    void readAvailable();

signals:
    // Valid UTF-8. The share of the budget the message holds goes with it:
    // the receiver gives it back once the message is handled.
    void textMessageReceived(const QByteArray &message, PageByteBudget::Share share);
    void binaryMessageReceived();
    // The connection is being closed with a code the client sends of its
    // own: the close frame has been sent.
    void closeRequested(int code, const QString &reason);
    // The page closed: its close frame is answered with the same code and
    // the connection closed.
    void closedByPage(int code, const QString &reason);
    // A pong was written to the connection.
    void wrote();

private:
    struct FrameHeader
    {
        bool final = false;
        bool reserved = false;
        int opCode = 0;
        bool masked = false;
        quint64 length = 0;
        // Bytes of the header itself.
        int size = 0;
        uchar mask[4] = {0, 0, 0, 0};
    };

    void readFrames();
    bool readHeader();
    bool peekHeader(FrameHeader &header) const;
    // Why the frame breaks the protocol, or a null string.
    QString protocolFault(const FrameHeader &header) const;
    bool payForFrame(const FrameHeader &header);
    void beginFrame(const FrameHeader &header);
    bool readPayload();
    void finishFrame();
    void finishMessage();
    void answerPing();
    void sendPendingPong();
    void writesMoved();
    void checkPace();
    bool payForMessage(qint64 bytes);
    void yieldWhenSilent();
    void checkPeerGone();
    void drainWhileLingering();
    void shutDownWritesWhenSent();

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

    bool takeFrame(const FrameHeader &header);

    QTcpSocket *m_connection;
    QSslSocket *m_secure = nullptr;
    QPointer<PageByteBudget> m_budget;
    quint64 m_account = 0;
    quint64 m_maxMessageSize;
    bool m_closed = false;
    bool m_waitingForBudget = false;
    // The frame whose header waits in the connection has its bytes already.
    bool m_headerPaid = false;
    MessagePace m_pace;
    // The message gave back its large room: its next frame pays again.
    bool m_yielded = false;
    QTimer m_paceCheck;
    // Whether the page is still there while it is not read.
    QTimer m_peerWatch;
    QByteArray m_pendingPong;
    bool m_pongPending = false;
    FrameAllowance m_pings{PingBurst, PingsPerSecond};
    ConnectionFrames m_frames;
    // Its close frame sent, the client drops what still comes.
    bool m_lingering = false;
    qint64 m_lingerBytes = 0;
    int m_lingerMs = LingerMs;
    QTimer m_linger;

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
