/*
 * Runs one GET through a QNetworkAccessManager and streams the body into a QFile or into a QBuffer
 * over m_buffer. download() checks the URL, opens the output and wires up the reply: header
 * metadata goes to checkAnnouncedLength(), each chunk to receive(), the end to finish(), and the
 * silence timer's timeout to abort(). Both size checks end in abortTooLarge(), which sets a flag
 * so that finish() can name the cause. finish() emits finished(bool), apart from the early
 * refusals inside download().
 */
#include "remote_file.h"

#include "url_redaction.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {
// Shared by every RemoteFile; receive() reads it again, so a change also reaches downloads already
// running at their next chunk.
int g_watchdogMs = RemoteFile::DefaultWatchdogMs;
}

bool isWebUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

void warnNotWebUrl(const QUrl &url)
{
    qWarning().noquote() << "Refusing to download" << redactedUrl(url) << ": scheme"
                         << QStringLiteral("\"%1\"").arg(url.scheme()) << "is not http or https";
}

RemoteFile::RemoteFile(const QUrl &url, const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_url(url)
    , m_output(new QFile(filePath, this))
{
}

RemoteFile::RemoteFile(const QUrl &url, QObject *parent)
    : QObject(parent)
    , m_url(url)
    , m_output(new QBuffer(&m_buffer, this))
{
}

RemoteFile::~RemoteFile()
{
    m_watchdog.stop();
    // A reply still running would otherwise go on writing into this object's
    // output after it is gone.
    dropReply();
}

void RemoteFile::setWatchdogInterval(int ms)
{
    g_watchdogMs = ms;
}

int RemoteFile::watchdogInterval()
{
    return g_watchdogMs;
}

void RemoteFile::dropReply()
{
    if (!m_reply || m_reply->isFinished())
        return;
    // Disconnected before abort(), so the aborted reply neither runs finish() nor causes
    // finished(bool) to be emitted.
    disconnect(m_reply, nullptr, this, nullptr);
    disconnect(&m_watchdog, nullptr, m_reply, nullptr);
    m_reply->abort();
    m_reply->deleteLater();
    m_reply = nullptr;
}

void RemoteFile::download(QNetworkAccessManager *manager, QNetworkRequest::CacheLoadControl cacheControl)
{
    dropReply();
    m_watchdog.stop();
    if (m_output->isOpen())
        m_output->close();

    if (!m_url.isValid()) {
        qWarning().noquote() << "Invalid URL" << redactedUrl(m_url);
        emit finished(false);
        return;
    }
    // Checked before the output is opened: a refused URL empties no file.
    if (!isWebUrl(m_url)) {
        warnNotWebUrl(m_url);
        emit finished(false);
        return;
    }
    // Truncate empties an earlier file or the in-memory buffer, so a repeated download starts from
    // nothing.
    if (!m_output->open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        qWarning().noquote() << "Failed to open output for" << redactedUrl(m_url);
        emit finished(false);
        return;
    }

    QNetworkRequest request(m_url);
    // Follow redirects, but never from https down to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, cacheControl);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, true);

    m_received = 0;
    m_tooLarge = false;
    m_reply = manager->get(request);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &RemoteFile::checkAnnouncedLength);
    connect(m_reply, &QNetworkReply::readyRead, this, &RemoteFile::receive);
    connect(m_reply, &QNetworkReply::finished, this, &RemoteFile::finish);
    // A watchdog abort ends in finish() with OperationCanceledError, which is reported there as a
    // timeout.
    connect(&m_watchdog, &QTimer::timeout, m_reply, &QNetworkReply::abort);
    m_watchdog.start(g_watchdogMs);
}

void RemoteFile::receive()
{
    // The limit is on silence, not on the whole transfer.
    m_watchdog.start(g_watchdogMs);
    const QByteArray bytes = m_reply->readAll();
    m_received += bytes.size();
    // The test is strictly greater: with the default limit of 8388608, a total of exactly 8388608
    // passes, while 8388609 aborts and that last chunk is never written.
    if (m_received > m_maxBytes) {
        abortTooLarge();
        return;
    }
    m_output->write(bytes);
}

void RemoteFile::checkAnnouncedLength()
{
    // A body announced too large is refused before any of it is read.
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    // Without a Content-Length header, only the running count in receive() limits the body.
    if (length.isValid() && length.toLongLong() > m_maxBytes)
        abortTooLarge();
}

void RemoteFile::abortTooLarge()
{
    // finish() runs from inside abort().
    m_tooLarge = true;
    m_reply->abort();
}

void RemoteFile::finish()
{
    // Once the result is being reported, no later signal from this reply or its timeout may reach
    // this object.
    disconnect(m_reply, nullptr, this, nullptr);
    disconnect(&m_watchdog, nullptr, m_reply, nullptr);
    m_watchdog.stop();

    bool ok = false;
    const QNetworkReply::NetworkError error = m_reply->error();
    if (error == QNetworkReply::NoError) {
        qDebug().noquote() << "Remote file downloaded successfully" << redactedUrl(m_url);
        ok = true;
    } else if (m_tooLarge) {
        qWarning().noquote() << "Failed to download resource" << redactedUrl(m_url)
                             << ", larger than the limit of" << m_maxBytes << "bytes";
    } else if (error == QNetworkReply::OperationCanceledError) {
        qWarning().noquote() << "Resource download timeout" << redactedUrl(m_url);
    } else {
        qWarning().noquote() << "Failed to download resource" << redactedUrl(m_url) << ", error ="
                             << error << ", httpStatus ="
                             << m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    m_output->close();
    // What was cut off at the limit is no file anyone should take as done.
    if (m_tooLarge) {
        // qobject_cast tells the two kinds apart: for the file kind the partial file is deleted,
        // and for the in-memory kind the buffer is emptied.
        if (auto *file = qobject_cast<QFile *>(m_output))
            file->remove();
        else
            m_buffer.clear();
    }
    // The reply is deleted later, not now, because finish() may be running inside the reply's own
    // abort() or finished signal; after deletion the QPointer reads null.
    m_reply->deleteLater();
    emit finished(ok);
}
