/*
 * Runs a scripted HTTP server for tests, answering each path with programmed responses. The
 * Response builders fill a plain struct, and route, routeSequence and setFallback store answers
 * under m_mutex. Each accepted socket, plain or TLS, collects bytes in m_buffers until a whole
 * head and body have arrived. The request is then recorded, signalled and handed to respond.
 * respond picks the answer through responseFor and then aborts the connection, parks the answer in
 * m_held for releaseHeld, delays it with a timer, or writes it at once. writeResponse always sends
 * Connection: close and disconnects after the body unless told to hang.
 */
#include "scripted_http_server.h"

#include "test_certificates.h"

#include <QPointer>
#include <QSslSocket>
#include <QTimer>

#include <utility>

ScriptedHttpServer::Response &ScriptedHttpServer::Response::header(const QByteArray &name,
                                                                   const QByteArray &value)
{
    headers.append({name, value});
    return *this;
}

ScriptedHttpServer::Response ScriptedHttpServer::Response::ok(const QByteArray &body,
                                                              const QByteArray &contentType)
{
    Response r;
    r.body = body;
    r.header("Content-Type", contentType);
    return r;
}

ScriptedHttpServer::Response ScriptedHttpServer::Response::withStatus(int code, const QByteArray &body)
{
    Response r;
    r.status = code;
    r.body = body;
    return r;
}

ScriptedHttpServer::Response ScriptedHttpServer::Response::redirect(const QString &location, int code)
{
    Response r;
    r.status = code;
    r.header("Location", location.toUtf8());
    return r;
}

ScriptedHttpServer::Response ScriptedHttpServer::Response::stalled(const QByteArray &firstBytes)
{
    Response r;
    r.sendContentLength = false;
    // The header announces a million bytes more than are ever sent, so a client keeps waiting for
    // body that never comes. sendContentLength is off so that writeResponse adds no second, true
    // length. For example, 10 first bytes give Content-Length: 1000010.
    r.header("Content-Length", QByteArray::number(firstBytes.size() + 1000000));
    r.chunks.append({0, firstBytes});
    r.hangAfterBody = true;
    return r;
}

ScriptedHttpServer::Response ScriptedHttpServer::Response::dropped()
{
    Response r;
    r.drop = true;
    return r;
}

ScriptedHttpServer::ScriptedHttpServer(QObject *parent)
    : QTcpServer(parent)
{
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    // The sockets are children of this server, so they go with it.
    close();
}

bool ScriptedHttpServer::start(quint16 port)
{
    // Resetting the flag means a server restarted after startTls hands out http URLs and plain
    // sockets.
    m_tls = false;
    return listen(QHostAddress::LocalHost, port);
}

bool ScriptedHttpServer::startTls(const QSslCertificate &certificate, const QSslKey &key, quint16 port)
{
    m_tls = true;
    m_certificate = certificate;
    m_key = key;
    return listen(QHostAddress::LocalHost, port);
}

bool ScriptedHttpServer::startTrustedTls(quint16 port)
{
    const TestCertificates certificates = TestCertificates::make();
    if (!certificates.isValid() || !startTls(certificates.server, certificates.serverKey, port))
        return false;
    // trustAuthority is only reached after listening succeeded, so a failed start leaves the
    // process's trusted authorities untouched.
    certificates.trustAuthority();
    return true;
}

QUrl ScriptedHttpServer::url(const QString &path) const
{
    QUrl u;
    u.setScheme(m_tls ? QStringLiteral("https") : QStringLiteral("http"));
    u.setHost(QStringLiteral("127.0.0.1"));
    u.setPort(serverPort());
    // The path is split at the first '?': url("/a?x=1&y=2") gives path /a and query x=1&y=2.
    const int query = path.indexOf(QLatin1Char('?'));
    u.setPath(query < 0 ? path : path.left(query));
    if (query >= 0)
        u.setQuery(path.mid(query + 1));
    return u;
}

void ScriptedHttpServer::route(const QString &path, const Response &response)
{
    QMutexLocker locker(&m_mutex);
    // A one-element list is never consumed by responseFor, so this answer repeats for every
    // request to the path.
    m_routes.insert(path, {response});
}

void ScriptedHttpServer::routeSequence(const QString &path, const QList<Response> &responses)
{
    QMutexLocker locker(&m_mutex);
    // An empty list counts as no route: requests fall through to the fallback or a 404.
    m_routes.insert(path, responses);
}

void ScriptedHttpServer::setFallback(const Handler &handler)
{
    QMutexLocker locker(&m_mutex);
    m_fallback = handler;
}

QList<ScriptedHttpServer::Request> ScriptedHttpServer::requests() const
{
    QMutexLocker locker(&m_mutex);
    return m_requests;
}

int ScriptedHttpServer::requestCount(const QString &path) const
{
    QMutexLocker locker(&m_mutex);
    int count = 0;
    for (const Request &r : m_requests)
        count += r.path == path ? 1 : 0;
    return count;
}

void ScriptedHttpServer::clearRequests()
{
    QMutexLocker locker(&m_mutex);
    // Only the record is cleared; routes and held answers stay.
    m_requests.clear();
}

void ScriptedHttpServer::incomingConnection(qintptr descriptor)
{
    QTcpSocket *socket = nullptr;
    if (m_tls) {
        auto *ssl = new QSslSocket(this);
        if (!ssl->setSocketDescriptor(descriptor)) {
            delete ssl;
            return;
        }
        ssl->setLocalCertificate(m_certificate);
        ssl->setPrivateKey(m_key);
        // No client certificate is asked for.
        ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
        // A client that rejects our certificate just goes away.
        connect(ssl, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), ssl,
                [ssl](const QList<QSslError> &) { ssl->abort(); });
        // The handshake runs from here, and readyRead then delivers decrypted bytes, so
        // onReadyRead parses plain HTTP either way.
        ssl->startServerEncryption();
        socket = ssl;
    } else {
        socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
    }
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        // The socket is deleted later because this slot runs inside its own signal. Pending timers
        // hold QPointer guards that turn null once it is gone.
        m_buffers.remove(socket);
        socket->deleteLater();
    });
}

void ScriptedHttpServer::onReadyRead(QTcpSocket *socket)
{
    // operator[] creates an empty buffer on the first read, and bytes accumulate across readyRead
    // calls until a request is complete.
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    // When the head is incomplete the function returns and is retried on the next readyRead.
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;

    Request request;
    // Lines are split on '\n' and then trimmed, so CRLF endings parse.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.url = QUrl::fromEncoded(requestLine.value(1));
    request.path = request.url.path();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        // A colon at position 0 or none at all skips the line. A repeated header name keeps its
        // last value, because QHash::insert replaces.
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // A missing or non-numeric Content-Length yields 0, meaning no body.
    const int length = request.header("content-length").toInt();
    // With headerEnd 100 and length 20, 124 bytes must be buffered before the request is handled.
    if (buffer.size() < headerEnd + 4 + length)
        return;
    request.body = buffer.mid(headerEnd + 4, length);
    // Only this request's bytes are removed, so anything after them stays buffered.
    buffer.remove(0, headerEnd + 4 + length);

    {
        QMutexLocker locker(&m_mutex);
        m_requests.append(request);
    }
    // With a direct connection, a slot runs before the answer is chosen, so it can still change
    // routes for this very request.
    emit requestReceived(request);
    respond(socket, request);
}

ScriptedHttpServer::Response ScriptedHttpServer::responseFor(const Request &request)
{
    QMutexLocker locker(&m_mutex);
    auto it = m_routes.find(request.path);
    if (it != m_routes.end() && !it->isEmpty())
        return it->size() > 1 ? it->takeFirst() : it->first();
    if (m_fallback) {
        const Handler handler = m_fallback;
        // The mutex is released before the handler runs, so a handler that calls route, requests
        // or the like does not deadlock on the non-recursive mutex.
        locker.unlock();
        return handler(request);
    }
    return Response::withStatus(404, "not found");
}

void ScriptedHttpServer::respond(QTcpSocket *socket, const Request &request)
{
    const Response response = responseFor(request);
    if (response.drop) {
        // The connection is aborted without any status line.
        socket->abort();
        return;
    }
    if (response.held) {
        // A QPointer keeps track of the socket; if it is closed before releaseHeld, its answer is
        // skipped.
        m_held.append({QPointer<QTcpSocket>(socket), response});
        return;
    }
    if (response.delayMs > 0) {
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(response.delayMs, this, [this, guard, response] {
            if (guard)
                writeResponse(guard, response);
        });
        return;
    }
    writeResponse(socket, response);
}

void ScriptedHttpServer::releaseHeld()
{
    // Taking the list leaves m_held empty, so requests arriving afterwards wait for the next call.
    const auto held = std::exchange(m_held, {});
    for (const auto &answer : held) {
        if (answer.first)
            writeResponse(answer.first, answer.second);
    }
}

void ScriptedHttpServer::writeResponse(QTcpSocket *socket, const Response &response)
{
    // The reason phrase is fixed, so clients can only go by the code.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Scripted\r\n";
    QByteArray body = response.body;
    if (!response.chunks.isEmpty()) {
        body.clear();
        for (const Chunk &c : response.chunks)
            body += c.data;
    }
    for (const auto &h : response.headers)
        head += h.first + ": " + h.second + "\r\n";
    // The length counts the body actually sent, chunks summed: chunks "ab" and "cde" give 5.
    if (response.sendContentLength)
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);

    if (response.chunks.isEmpty()) {
        socket->write(response.body);
        if (!response.hangAfterBody)
            socket->disconnectFromHost();
        return;
    }

    // Chunks go out one after another, each after its own delay.
    QPointer<QTcpSocket> guard(socket);
    // Delays add up: chunk delays 0, 100 and 50 fire at 0, 100 and 150 ms.
    int elapsed = 0;
    for (int i = 0; i < response.chunks.size(); ++i) {
        const Chunk chunk = response.chunks[i];
        elapsed += chunk.delayMs;
        // The disconnect follows only the last chunk, and only when not hanging.
        const bool last = i == response.chunks.size() - 1;
        const bool hang = response.hangAfterBody;
        QTimer::singleShot(elapsed, this, [guard, chunk, last, hang] {
            if (!guard)
                return;
            guard->write(chunk.data);
            if (last && !hang)
                guard->disconnectFromHost();
        });
    }
}
