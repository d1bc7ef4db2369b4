#include "http_file_server.h"

#include "client_resources.h"
#include "listener_recovery.h"
#include "log_excerpt.h"
#include "page_write_watch.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

#include <sys/socket.h>

namespace {

const char kNotFoundPage[] = ":/server/http_server/404.html";
const char kPolicyFile[] = ":/server/http_server/crossdomain.xml";
const qint64 kChunkSize = 16 * 1024;

struct ContentType
{
    const char *extension;
    const char *type;
};

// Checked in this order; the first extension found anywhere decides.
const ContentType kContentTypes[] = {
    {".pdf", "application/pdf"},  {".html", "text/html"},        {".jpg", "image/jpeg"},
    {".xml", "application/xml"}, {".json", "application/json"},
};

// The callback name is written back into a script a page runs: only
// identifier-like names (the ones script libraries generate) are echoed.
bool isSafeCallbackName(const QString &name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$.]{0,127}$"));
    return pattern.match(name).hasMatch();
}

QByteArray probeAnswer(const QString &target)
{
    QString callback;
    const QStringList parts = target.split(QRegularExpression(QStringLiteral("[&]")));
    for (const QString &part : parts) {
        const int at = part.indexOf(QLatin1String("callback="));
        if (at >= 0) {
            callback = part.mid(at + int(qstrlen("callback=")));
            break;
        }
    }
    const QString json = QStringLiteral("'{\"status\":\"online\"}'");
    const QByteArray body = (isSafeCallbackName(callback)
                                 ? QStringLiteral("%1(%2)").arg(callback, json)
                                 : json)
                                .toUtf8();
    return QStringLiteral("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n"
                          "Access-Control-Allow-Origin: *\r\nContent-Length: %1\r\n\r\n")
               .arg(body.size())
               .toUtf8()
           + body;
}

// Bytes wait for the socket, in its buffer or still in the kernel's.
bool hasSentAnything(QTcpSocket *socket)
{
    if (socket->bytesAvailable() > 0)
        return true;
    char byte = 0;
    return ::recv(int(socket->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// A connection's deadline for its request, then the watch on what it is
// sent, and the file it is sending. A reader that takes nothing of what the
// client holds for it for the stall time is dropped; one that reads,
// however slowly, takes bytes off the kernel's send queue long before Qt
// may hand the kernel more, and keeps its connection.
class Transfer : public QObject
{
public:
    Transfer(QTcpSocket *socket, int requestTimeoutMs, int stallTimeoutMs)
        : QObject(socket), m_socket(socket), m_watch(new PageWriteWatch(socket, this, stallTimeoutMs))
    {
        setObjectName(name());
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] {
            qDebug() << "Connection dropped: no request in time.";
            drop();
        });
        m_deadline.start(requestTimeoutMs);
        connect(m_watch, &PageWriteWatch::stalled, this, [this] {
            qDebug() << "Connection dropped: the reader takes nothing.";
            drop();
        });
        connect(socket, &QTcpSocket::bytesWritten, this, &Transfer::fill);
        if (auto *ssl = qobject_cast<QSslSocket *>(socket))
            connect(ssl, &QSslSocket::encryptedBytesWritten, this, &Transfer::fill);
    }

    static Transfer *of(QTcpSocket *socket)
    {
        return static_cast<Transfer *>(socket->findChild<QObject *>(name(), Qt::FindDirectChildrenOnly));
    }

    // The request is in: from now on only a stalled reader is dropped.
    void requestRead() { m_deadline.stop(); }

    // Sends the file after what was written so far, then ends the connection.
    void send(std::unique_ptr<QFile> file)
    {
        m_file = std::move(file);
        fill();
    }

    // Ends the connection once what was written is out.
    void finish()
    {
        m_file.reset();
        m_watch->watch();
        m_socket->close();
    }

private:
    static QString name() { return QStringLiteral("HttpFileServer transfer"); }

    void drop()
    {
        m_socket->abort();
        m_socket->deleteLater();
    }

    void fill()
    {
        while (m_file && PageWriteWatch::waitingBytes(m_socket) < HttpFileServer::SendBufferBytes) {
            const QByteArray chunk = m_file->read(kChunkSize);
            if (chunk.isEmpty()) {
                qDebug() << "End of file reached.";
                finish();
                return;
            }
            if (m_socket->write(chunk) != chunk.size()) {
                qInfo() << "Failed to write data to the connection";
                m_file.reset();
                m_socket->abort();
                return;
            }
            m_watch->watch();
        }
    }

    QTcpSocket *m_socket;
    PageWriteWatch *m_watch;
    QTimer m_deadline;
    std::unique_ptr<QFile> m_file;
};

} // namespace

HttpFileServer::HttpFileServer(const QString &rootPath, bool secure, QObject *parent)
    : QTcpServer(parent), m_rootPath(rootPath), m_secure(secure)
{
    initClientResources();
    setProxy(QNetworkProxy::NoProxy);
    connect(this, &QTcpServer::newConnection, this, &HttpFileServer::procNewConnection);
    m_shares.setCap(m_maxConnections);
}

void HttpFileServer::setSslConfiguration(const QSslConfiguration &configuration)
{
    m_sslConfiguration = configuration;
}

bool HttpFileServer::start(const QHostAddress &address, int port, int tries)
{
    for (;;) {
        if (listen(address, quint16(port))) {
            qInfo() << "HTTP file server listen at" << address.toString() << serverPort();
            keepAccepting(this);
            return true;
        }
        if (tries <= 0)
            return false;
        ++port;
        --tries;
    }
}

void HttpFileServer::setLimits(int maxConnections, int requestTimeoutMs, int stallTimeoutMs)
{
    m_maxConnections = maxConnections;
    m_shares.setCap(maxConnections);
    m_requestTimeoutMs = requestTimeoutMs;
    m_stallTimeoutMs = stallTimeoutMs;
}

void HttpFileServer::incomingConnection(qintptr socketDescriptor)
{
    QTcpSocket *socket = m_secure ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    const QHostAddress remote = ConnectionShares::remoteAddress(socket->peerAddress());
    if (!m_shares.take(remote)) {
        refuse(socket, remote);
        return;
    }
    if (m_admitted.size() >= m_maxConnections && !dropOldestWithoutRequest()
        && !(remote.isNull() && dropOldestLocalRequest())) {
        m_shares.release(remote);
        refuse(socket, QHostAddress());
        return;
    }
    admit(socket, remote);
    addPendingConnection(socket);
    if (auto *ssl = qobject_cast<QSslSocket *>(socket)) {
        ssl->setSslConfiguration(m_sslConfiguration);
        ssl->startServerEncryption();
    }
}

// Logged once until a connection ends on its own (one of the network for
// a host of the network): a peer that keeps trying fills no log.
void HttpFileServer::refuse(QTcpSocket *socket, const QHostAddress &remote)
{
    if (!remote.isNull()) {
        if (!m_refusingShare)
            qWarning().noquote() << "HTTP file server refuses connections from" << remote.toString() << "beyond"
                                 << m_shares.heldBy(remote) << "of that host and" << m_shares.remoteCount()
                                 << "of the network";
        m_refusingShare = true;
    } else {
        if (!m_refusing)
            qWarning() << "HTTP file server refuses connections beyond" << m_maxConnections
                       << "that have all sent their request";
        m_refusing = true;
    }
    socket->abort();
    delete socket;
}

bool HttpFileServer::dropOldestWithoutRequest()
{
    // One whose request came in but is not read yet is no idle one.
    const auto it = std::find_if(m_withoutRequest.cbegin(), m_withoutRequest.cend(), [](QTcpSocket *socket) {
        return !hasSentAnything(socket);
    });
    if (it == m_withoutRequest.cend())
        return false;
    makeRoom(*it, m_dropping, "connections: the oldest without a request make room for new ones");
    return true;
}

// The network holds at most half the places, so when all hold a request
// this machine's pages hold the rest: the longest held of them, most likely
// a reader that has stopped, makes way for a page of this machine. Hosts of
// the network take no place that holds a request.
bool HttpFileServer::dropOldestLocalRequest()
{
    if (m_localWithRequest.isEmpty())
        return false;
    makeRoom(m_localWithRequest.first(), m_droppingRequest,
             "connections that have sent their request: the oldest of this machine make room for its pages");
    return true;
}

// Logged once until the crowd has gone.
void HttpFileServer::makeRoom(QTcpSocket *oldest, bool &logged, const char *why)
{
    if (!logged)
        qInfo() << "HTTP file server holds" << m_maxConnections << why;
    logged = true;
    forget(oldest);
    oldest->abort();
    oldest->deleteLater();
}

void HttpFileServer::admit(QTcpSocket *socket, const QHostAddress &remote)
{
    // Logged again once the crowd has gone.
    if (m_admitted.size() < m_maxConnections / 2) {
        m_dropping = false;
        m_droppingRequest = false;
    }
    m_admitted.insert(socket, remote);
    m_withoutRequest.append(socket);
    connect(socket, &QObject::destroyed, this, [this, socket] {
        const auto it = m_admitted.constFind(socket);
        if (it == m_admitted.cend())
            return;
        if (!it.value().isNull())
            m_refusingShare = false;
        m_refusing = false;
        forget(socket);
    });
    new Transfer(socket, m_requestTimeoutMs, m_stallTimeoutMs);
}

void HttpFileServer::forget(QTcpSocket *socket)
{
    const auto it = m_admitted.find(socket);
    if (it == m_admitted.end())
        return;
    m_shares.release(it.value());
    m_admitted.erase(it);
    m_withoutRequest.removeOne(socket);
    m_localWithRequest.removeOne(socket);
}

void HttpFileServer::procNewConnection()
{
    QTcpSocket *socket = nextPendingConnection();
    if (!socket)
        return;
    connect(socket, &QTcpSocket::readyRead, this, &HttpFileServer::procReq);
    connect(socket, &QTcpSocket::disconnected, this, &HttpFileServer::procDisconnected);
}

void HttpFileServer::procDisconnected()
{
    if (QObject *socket = sender())
        socket->deleteLater();
    qDebug() << "Connection closed.";
}

void HttpFileServer::procReq()
{
    if (auto *socket = qobject_cast<QTcpSocket *>(sender()))
        handleRequest(socket);
}

void HttpFileServer::handleRequest(QTcpSocket *socket)
{
    Transfer *transfer = Transfer::of(socket);
    if (!transfer)
        return;
    // One request per connection: later bytes are not looked at.
    disconnect(socket, &QTcpSocket::readyRead, this, &HttpFileServer::procReq);
    if (m_withoutRequest.removeOne(socket) && m_admitted.value(socket).isNull())
        m_localWithRequest.append(socket);
    transfer->requestRead();

    if (socket->canReadLine()) {
        const QString line = QString::fromUtf8(socket->readLine());
        const QStringList parts = line.split(QRegularExpression(QStringLiteral("[ \r\n]")));
        if (parts.size() >= 2 && parts.at(0).compare(QLatin1String("GET"), Qt::CaseInsensitive) == 0) {
            const QString target = parts.at(1);
            if (target.contains(QLatin1String("check.json"))) {
                socket->write(probeAnswer(target));
            } else if (procFileReq(socket, m_rootPath + target)) {
                return;
            } else {
                qDebug() << "Failed to find process request.";
            }
        }
    } else {
        const QByteArray data = socket->readAll();
        if (data.contains("<policy-file-request/>")) {
            QFile policy(QString::fromLatin1(kPolicyFile));
            if (policy.open(QIODevice::ReadOnly))
                socket->write(policy.readAll());
        }
    }
    transfer->finish();
}

QString HttpFileServer::pathInsideRoot(const QString &path) const
{
    // Backslashes are separators to the pages that send them, not to Linux.
    const QString root = QDir::cleanPath(QDir(m_rootPath).absolutePath());
    const QString cleaned = QDir::cleanPath(QDir(m_rootPath).absoluteFilePath(
        QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'))));
    if (!cleaned.startsWith(root + QLatin1Char('/')))
        return QString();
    // A link inside the root must not lead out of it.
    const QString canonical = QFileInfo(cleaned).canonicalFilePath();
    if (!canonical.isEmpty()
        && !canonical.startsWith(QFileInfo(root).canonicalFilePath() + QLatin1Char('/')))
        return QString();
    return cleaned;
}

bool HttpFileServer::procFileReq(QTcpSocket *socket, const QString &path)
{
    QString filePath = path;
    QByteArray contentType;
    for (const ContentType &entry : kContentTypes) {
        const int at = filePath.indexOf(QLatin1String(entry.extension));
        if (at >= 0) {
            filePath.truncate(at + int(qstrlen(entry.extension)));
            contentType = entry.type;
            break;
        }
    }

    QByteArray status = "200 OK";
    QString source = pathInsideRoot(filePath);
    if (source.isEmpty() || !QFileInfo(source).isFile()) {
        qCritical().noquote() << logExcerpt(filePath) << "not exist.";
        status = "404 ERROR";
        source = QString::fromLatin1(kNotFoundPage);
    }

    auto file = std::make_unique<QFile>(source);
    if (!file->open(QIODevice::ReadOnly)) {
        qCritical().noquote() << "Failed to open " << logExcerpt(source);
        return false;
    }

    socket->write("HTTP/1.0 " + status + "\r\nContent-Type: " + contentType
                  + "\r\nContent-Length: " + QByteArray::number(file->size())
                  + "\r\nAccess-Control-Allow-Origin: *\r\n\r\n");
    Transfer::of(socket)->send(std::move(file));
    return true;
}
