#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QUrl>
#include <functional>

class QTcpSocket;

// A scripted HTTP/1.1 (and HTTPS) server on 127.0.0.1 for tests: each path
// answers with a programmed response, and every request is recorded.
class ScriptedHttpServer : public QTcpServer
{
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QString path;      // without the query
        QUrl url;          // path and query as sent
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    };

    struct Chunk {
        int delayMs = 0;
        QByteArray data;
    };

    struct Response {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        int delayMs = 0;           // before the status line
        QList<Chunk> chunks;       // when set, sent after the headers instead of body
        bool sendContentLength = true;
        bool hangAfterBody = false; // keep the connection open, never finish
        bool drop = false;          // close the connection without answering
        bool held = false;          // answered at the next releaseHeld()

        Response &header(const QByteArray &name, const QByteArray &value);
        static Response ok(const QByteArray &body, const QByteArray &contentType = "application/octet-stream");
        static Response withStatus(int code, const QByteArray &body = QByteArray());
        static Response redirect(const QString &location, int code = 302);
        static Response stalled(const QByteArray &firstBytes = QByteArray());
        static Response dropped();
    };

    using Handler = std::function<Response(const Request &)>;

    explicit ScriptedHttpServer(QObject *parent = nullptr);
    ~ScriptedHttpServer() override;

    // Listens on 127.0.0.1; with a certificate and key it speaks TLS.
    bool start(quint16 port = 0);
    bool startTls(const QSslCertificate &certificate, const QSslKey &key, quint16 port = 0);
    // TLS with a throwaway authority made now and added to the process's
    // trusted ones, so clients of this process accept the server.
    bool startTrustedTls(quint16 port = 0);

    QUrl url(const QString &path = QStringLiteral("/")) const;
    bool isTls() const { return m_tls; }

    // A fixed answer for a path; a handler for every path without one.
    void route(const QString &path, const Response &response);
    // A sequence of answers: each request takes the next, the last repeats.
    void routeSequence(const QString &path, const QList<Response> &responses);
    void setFallback(const Handler &handler);

    // Answers the requests held so far; later ones wait for the next call.
    void releaseHeld();

    QList<Request> requests() const;
    int requestCount(const QString &path) const;
    void clearRequests();

signals:
    void requestReceived(const ScriptedHttpServer::Request &request);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void onReadyRead(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const Request &request);
    Response responseFor(const Request &request);
    void writeResponse(QTcpSocket *socket, const Response &response);

    bool m_tls = false;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QHash<QString, QList<Response>> m_routes;
    Handler m_fallback;
    mutable QMutex m_mutex;
    QList<Request> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<QPair<QPointer<QTcpSocket>, Response>> m_held;
};
