#include "remote_file.h"

#include "url_redaction.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {
int g_watchdogMs = RemoteFile::DefaultWatchdogMs;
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

    m_reply = manager->get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &RemoteFile::receive);
    connect(m_reply, &QNetworkReply::finished, this, &RemoteFile::finish);
    connect(&m_watchdog, &QTimer::timeout, m_reply, &QNetworkReply::abort);
    m_watchdog.start(g_watchdogMs);
}

void RemoteFile::receive()
{
    // The limit is on silence, not on the whole transfer.
    m_watchdog.start(g_watchdogMs);
    m_output->write(m_reply->readAll());
}

void RemoteFile::finish()
{
    disconnect(m_reply, nullptr, this, nullptr);
    disconnect(&m_watchdog, nullptr, m_reply, nullptr);
    m_watchdog.stop();

    bool ok = false;
    const QNetworkReply::NetworkError error = m_reply->error();
    if (error == QNetworkReply::NoError) {
        qDebug().noquote() << "Remote file downloaded successfully" << redactedUrl(m_url);
        ok = true;
    } else if (error == QNetworkReply::OperationCanceledError) {
        qWarning().noquote() << "Resource download timeout" << redactedUrl(m_url);
    } else {
        qWarning().noquote() << "Failed to download resource" << redactedUrl(m_url) << ", error ="
                             << error << ", httpStatus ="
                             << m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    m_output->close();
    m_reply->deleteLater();
    emit finished(ok);
}
