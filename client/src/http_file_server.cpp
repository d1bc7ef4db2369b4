/*
 * Serves files below a root folder over minimal HTTP/1.0, optionally over TLS. Each readyRead is
 * parsed once. A GET whose target contains check.json gets a fixed status JSON, optionally wrapped
 * in a callback. Any other GET is typed by extension, confined to the root and streamed in chunks,
 * with a bundled 404 page when no file matches. Data without a full line that holds a policy-file
 * request gets the bundled cross-domain policy. The socket is closed after answering and deleted
 * once it reports disconnection.
 */
#include "http_file_server.h"

#include "client_resources.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpSocket>

namespace {

const char kNotFoundPage[] = ":/server/http_server/404.html";
const char kPolicyFile[] = ":/server/http_server/crossdomain.xml";
const int kChunkSize = 1024;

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
    // Starts with a letter, underscore or dollar, then up to 127 more of those, digits or dots, so
    // a name is at most 128 characters.
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$.]{0,127}$"));
    return pattern.match(name).hasMatch();
}

QByteArray probeAnswer(const QString &target)
{
    QString callback;
    // Only the first part holding callback= counts, and its value runs to the next ampersand
    // without any percent-decoding.
    const QStringList parts = target.split(QRegularExpression(QStringLiteral("[&]")));
    for (const QString &part : parts) {
        const int at = part.indexOf(QLatin1String("callback="));
        if (at >= 0) {
            callback = part.mid(at + int(qstrlen("callback=")));
            break;
        }
    }
    const QString json = QStringLiteral("'{\"status\":\"online\"}'");
    // Example: /check.json?callback=cb_1 answers cb_1('{"status":"online"}'), while an absent or
    // rejected callback gets the bare quoted JSON.
    const QByteArray body = (isSafeCallbackName(callback)
                                 ? QStringLiteral("%1(%2)").arg(callback, json)
                                 : json)
                                .toUtf8();
    // Content-Length counts the UTF-8 bytes of the body, so the body is encoded before the header
    // is built.
    return QStringLiteral("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n"
                          "Access-Control-Allow-Origin: *\r\nContent-Length: %1\r\n\r\n")
               .arg(body.size())
               .toUtf8()
           + body;
}

} // namespace

HttpFileServer::HttpFileServer(const QString &rootPath, bool secure, QObject *parent)
    : QTcpServer(parent), m_rootPath(rootPath), m_secure(secure)
{
    initClientResources();
    setProxy(QNetworkProxy::NoProxy);
    connect(this, &QTcpServer::newConnection, this, &HttpFileServer::procNewConnection);
}

void HttpFileServer::setSslConfiguration(const QSslConfiguration &configuration)
{
    m_sslConfiguration = configuration;
}

bool HttpFileServer::start(const QHostAddress &address, int port, int tries)
{
    for (;;) {
        // Example: port 8080 with tries 2 attempts 8080, 8081 and 8082 before returning false.
        if (listen(address, quint16(port))) {
            qInfo() << "HTTP file server listen at" << address.toString() << serverPort();
            return true;
        }
        if (tries <= 0)
            return false;
        ++port;
        --tries;
    }
}

void HttpFileServer::incomingConnection(qintptr socketDescriptor)
{
    if (!m_secure) {
        QTcpServer::incomingConnection(socketDescriptor);
        return;
    }
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    socket->setSslConfiguration(m_sslConfiguration);
    // The socket is queued before the handshake starts, so newConnection fires now and readyRead
    // later delivers decrypted data.
    addPendingConnection(socket);
    socket->startServerEncryption();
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
    // sender is the socket that disconnected, and deleteLater avoids destroying it inside its own
    // signal.
    if (QObject *socket = sender())
        socket->deleteLater();
    qDebug() << "Connection closed.";
}

void HttpFileServer::procReq()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket)
        return;

    // Only the request line is read, and any headers are discarded when the socket closes.
    if (socket->canReadLine()) {
        const QString line = QString::fromUtf8(socket->readLine());
        // Splitting on spaces, CR and LF makes the second part the request target, query string
        // included.
        const QStringList parts = line.split(QRegularExpression(QStringLiteral("[ \r\n]")));
        if (parts.size() >= 2 && parts.at(0).compare(QLatin1String("GET"), Qt::CaseInsensitive) == 0) {
            const QString target = parts.at(1);
            if (target.contains(QLatin1String("check.json"))) {
                socket->write(probeAnswer(target));
            } else {
                QDataStream stream(socket);
                if (!procFileReq(stream, m_rootPath + target))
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
    socket->close();
}

QString HttpFileServer::pathInsideRoot(const QString &path) const
{
    // Backslashes are separators to the pages that send them, not to Linux.
    const QString root = QDir::cleanPath(QDir(m_rootPath).absolutePath());
    // Example: /srv/out/../etc/passwd cleans to /etc/passwd, which lacks the /srv/out/ prefix and
    // is refused.
    const QString cleaned = QDir::cleanPath(QDir(m_rootPath).absoluteFilePath(
        QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'))));
    // The trailing slash stops a sibling such as /srv/outside from passing for /srv/out, and it
    // also refuses the root itself.
    if (!cleaned.startsWith(root + QLatin1Char('/')))
        return QString();
    // A link inside the root must not lead out of it.
    const QString canonical = QFileInfo(cleaned).canonicalFilePath();
    // An empty canonical path means nothing exists there, and the isFile check then sends the 404
    // page.
    if (!canonical.isEmpty()
        && !canonical.startsWith(QFileInfo(root).canonicalFilePath() + QLatin1Char('/')))
        return QString();
    return cleaned;
}

bool HttpFileServer::procFileReq(QDataStream &stream, const QString &path)
{
    QString filePath = path;
    QByteArray contentType;
    for (const ContentType &entry : kContentTypes) {
        // Everything after the first occurrence of the extension is cut, so /a.pdf?x=1 becomes
        // /a.pdf. A path with none of the listed extensions is sent with an empty Content-Type.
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
        qCritical().noquote() << filePath << "not exist.";
        status = "404 ERROR";
        source = QString::fromLatin1(kNotFoundPage);
    }

    QFile file(source);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical().noquote() << "Failed to open " << source;
        return false;
    }

    // Content-Length is the size of whichever file is sent, the 404 page included.
    const QByteArray header = "HTTP/1.0 " + status + "\r\nContent-Type: " + contentType
                              + "\r\nContent-Length: " + QByteArray::number(file.size())
                              + "\r\nAccess-Control-Allow-Origin: *\r\n\r\n";
    stream.writeRawData(header.constData(), header.size());

    QByteArray chunk(kChunkSize, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(chunk.data(), kChunkSize);
        if (read <= 0) {
            qDebug() << "End of file reached.";
            break;
        }
        qint64 written = 0;
        while (written < read) {
            // Partial writes resume where they stopped, and a failed write abandons the rest of
            // this chunk but continues with the next one.
            const int n = stream.writeRawData(chunk.constData() + written, int(read - written));
            if (n <= 0) {
                qInfo() << "Failed to write data to data stream";
                break;
            }
            written += n;
        }
    }
    file.close();
    return true;
}
