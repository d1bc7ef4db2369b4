#pragma once

#include "page_byte_budget.h"

#include "message_processor.h"
#include "site.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>

#include <memory>

class PageWriteWatch;
class PrintingService;
class QTcpSocket;
class QThreadPool;
class QWebSocket;
class WebSocketFrameReader;

// One WebSocket connection: hands each text message, in order, to the
// connection's own message processor and sends every reply back as a text
// frame. The QWebSocket sends; what the page sends is read from the
// connection beneath it under the byte budget of all pages, and holds its
// share until it is handled. Deletes itself, its socket and its processor
// once the socket disconnects and what it read is handled; at once when the
// client stops.
class WebSocketWorker : public QObject
{
    Q_OBJECT
public:
    // Larger messages close the connection unread (close code 1009). The
    // largest real requests (a print of 1000 waybills, about 2.2 MiB; a direct
    // print with a picture inline as large as a download may be, about
    // 11 MiB) fit with room to spare; anything larger only costs time on
    // this thread, which every page shares.
    static constexpr quint64 MaxIncomingMessageSize = 16 * 1024 * 1024;

    // What the connection buffers of what the page sends, beyond the
    // budget: with the cap on connections, a bound for all of them.
    static constexpr qint64 ConnectionReadBufferSize = 64 * 1024;
    // What may wait to be sent to a page: an answer that would take it past
    // this is not sent; the page is answered with an error in its place and
    // the connection closed (1011).
    static constexpr qint64 MaxBytesToWrite = MessageProcessor::MaxAnswerBytes;
    // How long a page still sending when the client stops is given to take
    // its close frame and close its end.
    static constexpr int StopLingerMs = 1000;

    // Requests from this size on are parsed on a thread of their own: the
    // time it takes grows with them, and this thread answers every page.
    static constexpr qsizetype ParseApartFrom = 64 * 1024;
    // The thread that parses them, shared by every connection.
    static QThreadPool *requestParsers();

    // A connection's turn at this thread handles its requests until one of
    // these is reached, then lets every other connection that has requests
    // take its turn, and the event loop read what has come meanwhile: a
    // batch costs few passes of the loop, and no page waits long behind
    // another's batch. A turn handles one request at least.
    static constexpr int RequestsPerTurn = 32;
    static constexpr qint64 BytesPerTurn = 256 * 1024;
    static constexpr int TurnMs = 4;

    // Takes the socket as its child; connection is the socket it was made
    // from, which reads from then on. The budget is not owned.
    WebSocketWorker(QWebSocket *socket, QTcpSocket *connection, PageByteBudget *budget,
                    PrintingService *service, QObject *parent = nullptr);
    ~WebSocketWorker() override;

public slots:
    // The message as UTF-8 text.
    void sendMessage(const QByteArray &message);
    void close();
    // Sends a close frame (1001) after what is still buffered, and reads
    // and drops what the page still sends for StopLingerMs at most; the
    // worker goes once the socket has ended.
    void closeConnection();
    void receiveTextMessage(const QByteArray &message, PageByteBudget::Share share);
    void receiveBinaryMessage();

private:
    struct Received
    {
        QByteArray message;
        PageByteBudget::Share share;
    };

    // Handles requests in order, as many as a turn allows.
    void handleNext();
    // The next turn, unless one waits already.
    void postTurn();
    void drop(const QString &why);
    // Bytes the page's connection may still be given.
    qint64 answerRoom() const;
    void refuseAnswers(const QString &reason);
    void parseApart(Received received);
    void handled(PageByteBudget::Share share);
    // Goes once its connection has ended and nothing read waits.
    void goIfEnded();
    // Lets the next connection that waits parse its request.
    static void parseEnded();

    PrintingService *m_service = nullptr;
    std::unique_ptr<MessageProcessor> m_processor;
    // Tells the template engine the site is in use while its page is here.
    std::unique_ptr<Site::Connection> m_siteConnection;
    QWebSocket *m_socket = nullptr;
    // Gone once the connection has ended: the WebSocket server deletes it.
    QPointer<QTcpSocket> m_connection;
    QPointer<PageByteBudget> m_budget;
    WebSocketFrameReader *m_reader = nullptr;
    PageWriteWatch *m_writeWatch = nullptr;
    // Messages read and not yet handled, each with its share of the budget.
    QQueue<Received> m_received;
    bool m_turnPosted = false;
    // The request being parsed apart, if any; the next waits for it.
    // Shared, so that the request is taken out of the future, which would
    // keep a copy.
    struct ParseResult
    {
        MessageProcessor::ParsedRequest request;
        QByteArray text;
    };
    using Parsed = std::shared_ptr<ParseResult>;
    QFutureWatcher<Parsed> *m_parsing = nullptr;
    PageByteBudget::Share m_parsingShare;
    // "address:port" of the peer, in every log line of the connection.
    QString m_peer;
    // The code the connection was closed with, as the page or the client sent it.
    int m_closeCode = 0;
    QString m_closeReason;
    // The connection has ended: nothing more is read or sent.
    bool m_ended = false;
    // The client stops: nothing more is handled once the connection ends.
    bool m_stopping = false;
};
