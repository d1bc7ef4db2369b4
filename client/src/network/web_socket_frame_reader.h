#pragma once

#include "page_byte_budget.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWebSocketProtocol>

class QTcpSocket;

// Reads what a page sends over its WebSocket, once the handshake is done,
// from the connection beneath the QWebSocket, which still sends. Frames
// are read only as far as the byte budget lets, and a frame is only
// handled once it is whole, so waiting for the rest of one never holds the
// thread, and a page that waits for the budget waits without a timer that
// could end its connection. Answers pings; what ends the connection (the
// page's close frame, a broken or oversize frame) comes out as
// closeRequested, after which nothing more is read.
class WebSocketFrameReader : public QObject
{
    Q_OBJECT
public:
    // Bytes held per byte of a text message until it is handled: its UTF-8
    // text and the parsed request, whose strings may be UTF-16.
    static constexpr qint64 CopiesHeld = 3;
    // A page that leaves a message unfinished this long, sending nothing,
    // loses its connection and gives back what its message held. Long
    // enough for a busy browser; short enough that one page cannot keep the
    // large messages of all others waiting.
    static constexpr int SilenceLimitMs = 15000;

    // Neither the connection nor the budget is owned.
    WebSocketFrameReader(QTcpSocket *connection, PageByteBudget *budget, quint64 maxMessageSize,
                         QObject *parent = nullptr);
    ~WebSocketFrameReader() override;

public slots:
    // Reads what has come, as far as the budget lets.
    void readAvailable();

signals:
    // Valid UTF-8. The share of the budget the message holds goes with it:
    // the receiver gives it back once the message is handled.
    void textMessageReceived(const QByteArray &message, PageByteBudget::Share share);
    void binaryMessageReceived();
    // The code to close with: the page's own for its close frame.
    void closeRequested(QWebSocketProtocol::CloseCode code, const QString &reason);

private:
    void readFrames();
    bool readHeader();
    bool readPayload();
    void finishFrame();
    void finishMessage();
    void answerPing();
    void close(QWebSocketProtocol::CloseCode code, const QString &reason);

    QTcpSocket *m_connection;
    QPointer<PageByteBudget> m_budget;
    quint64 m_maxMessageSize;
    bool m_closed = false;
    // Bytes taken from the connection, to tell a silent page from one that sends.
    quint64 m_consumed = 0;
    QTimer m_silence;
    bool m_waitingForBudget = false;
    // The frame whose header waits in the connection has its bytes already.
    bool m_headerPaid = false;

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
    PageByteBudget::Share m_share;
};
