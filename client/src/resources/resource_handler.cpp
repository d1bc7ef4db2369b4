#include "resource_handler.h"

#include "configuration.h"
#include "data_url.h"
#include "general_config.h"
#include "http_dns_manager.h"
#include "remote_file.h"
#include "remote_resource_black_list_manager.h"
#include "url_redaction.h"

#include <QAbstractNetworkCache>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QtDebug>

namespace {

int &retryDelay()
{
    static int delay = 5000;
    return delay;
}

int &deadlineOverride()
{
    static int deadline = 0;
    return deadline;
}

// The first byte may take this many times "resourceTimeout"; later gaps one.
constexpr int firstByteTimeoutFactor = 6;

// A very large setting means "wait long", never a wrapped-around short limit.
int timesResourceTimeout(int factor, int timeoutMs)
{
    return int(qMin<qint64>(qint64(factor) * timeoutMs, INT_MAX));
}

GeneralConfig *settings()
{
    return Configuration::instance()->generalConfig();
}

// What the "Host" header says for url: its host, and its port when it names one.
QByteArray hostHeader(QUrl url)
{
    url.setUserInfo(QString());
    return url.authority(QUrl::FullyEncoded).toUtf8();
}

// The status the server answered. For a URL its disk cache holds, Qt shows
// the cached answer's headers and status on an error reply, so an HTTP error
// is read back from the error code Qt made of the real status.
int httpStatus(const QNetworkReply *reply)
{
    const int shown = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (shown >= 400)
        return shown;
    static const QHash<int, int> statusOfError = {
        {QNetworkReply::ProtocolInvalidOperationError, 400},
        {QNetworkReply::AuthenticationRequiredError, 401},
        {QNetworkReply::ContentAccessDenied, 403},
        {QNetworkReply::ContentNotFoundError, 404},
        {QNetworkReply::ContentOperationNotPermittedError, 405},
        {QNetworkReply::ProxyAuthenticationRequiredError, 407},
        {QNetworkReply::ContentConflictError, 409},
        {QNetworkReply::ContentGoneError, 410},
        {QNetworkReply::InternalServerError, 500},
        {QNetworkReply::OperationNotImplementedError, 501},
        {QNetworkReply::ServiceUnavailableError, 503},
    };
    return statusOfError.value(reply->error(), shown);
}

} // namespace

// ---------------------------------------------------------------- DownloadTime

qint64 DownloadTime::remainingMs()
{
    if (m_remainingMs < 0)
        m_remainingMs = ResourceHandler::deadlineMs();
    return m_remainingMs;
}

void DownloadTime::spend(qint64 milliseconds)
{
    m_remainingMs = qMax<qint64>(0, remainingMs() - milliseconds);
}

// ----------------------------------------------------------- RemoteResourceSet

RemoteResourceSet::RemoteResourceSet(QObject *parent)
    : QObject(parent)
{
}

void RemoteResourceSet::addResource(RemoteResource *resource)
{
    if (resource->optional && BlackListManager::instance()->contains(resource->url().toString()))
        return;
    m_pending.append(resource);
}

void RemoteResourceSet::addResources(const QVector<RemoteResource *> &resources)
{
    for (RemoteResource *resource : resources)
        addResource(resource);
}

void RemoteResourceSet::download(QNetworkAccessManager *manager, QNetworkRequest::CacheLoadControl cacheLoadControl,
                                 QSslSocket::PeerVerifyMode peerVerifyMode)
{
    const qint64 limitMs = m_time ? m_time->remainingMs() : INT_MAX;
    m_clock.start();
    QHash<QUrl, ResourceHandler *> handlers;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        const QUrl url = (*it)->url();
        if (!url.isValid()) {
            it = m_pending.erase(it);
            continue;
        }
        ResourceHandler *&handler = handlers[url];
        if (!handler)
            handler = new ResourceHandler(this, url, (*it)->optional, limitMs);
        handler->addResource(*it);
        ++it;
    }

    if (m_pending.isEmpty()) {
        finish();
        return;
    }
    for (ResourceHandler *handler : qAsConst(handlers))
        handler->download(manager, cacheLoadControl, peerVerifyMode);
}

Error RemoteResourceSet::downloadFailure(const QUrl &url)
{
    // The URL reaches the web page and the task list: access codes stay out.
    Error error(Error::DownloadFailure);
    error.setDetail(QT_TRANSLATE_NOOP("QObject", "Download %1 failed"), {redactedUrl(url)});
    return error;
}

void RemoteResourceSet::resourceDone(const QUrl &url, bool ok, const Error &failure)
{
    // A failure fails the set unless everything still pending is optional.
    bool allOptional = true;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (!ok && !(*it)->optional)
            allOptional = false;
        if ((*it)->url() == url)
            it = m_pending.erase(it);
        else
            ++it;
    }
    if (!ok && !allOptional) {
        m_failedUrl = url;
        m_failure = failure.code() == Error::NoError ? downloadFailure(url) : failure;
        m_error = true;
    }
    if (m_pending.isEmpty() && !m_finished)
        finish();
}

void RemoteResourceSet::finish()
{
    m_finished = true;
    if (m_time)
        m_time->spend(m_clock.elapsed());
    emit finished(this);
}

// ------------------------------------------------------------- ResourceHandler

ResourceHandler::ResourceHandler(RemoteResourceSet *set, const QUrl &url, bool optional, qint64 limitMs)
    : QObject(set)
    , m_url(url)
    , m_set(set)
    , m_request(url)
    , m_limitMs(limitMs)
    , m_optional(optional)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &ResourceHandler::sendRequest);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &ResourceHandler::passDeadline);
}

ResourceHandler::~ResourceHandler()
{
    // A set disposed of mid-download leaves no reply running on its own.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void ResourceHandler::addResource(RemoteResource *resource)
{
    m_acceptsDataUrl = (m_resources.isEmpty() || m_acceptsDataUrl) && resource->acceptsDataUrl;
    m_resources.append(resource);
    // One body serves every resource of the URL: the most generous limit holds.
    m_maxBytes = qMax(m_maxBytes, resource->maxBytes);
}

int ResourceHandler::retryDelayMs()
{
    return retryDelay();
}

void ResourceHandler::setRetryDelayMs(int milliseconds)
{
    retryDelay() = milliseconds;
}

int ResourceHandler::deadlineMs()
{
    if (deadlineOverride() > 0)
        return deadlineOverride();
    return timesResourceTimeout(firstByteTimeoutFactor, settings()->resourceTimeout());
}

void ResourceHandler::setDeadlineMs(int milliseconds)
{
    deadlineOverride() = milliseconds;
}

void ResourceHandler::download(QNetworkAccessManager *manager, QNetworkRequest::CacheLoadControl cacheLoadControl,
                               QSslSocket::PeerVerifyMode peerVerifyMode)
{
    m_manager = manager;
    if (!m_url.isValid()) {
        report(false);
        return;
    }
    if (DataUrl::isDataUrl(m_url) && m_acceptsDataUrl) {
        // Reported from the event loop as a download would be.
        QTimer::singleShot(0, this, &ResourceHandler::decodeDataUrl);
        return;
    }
    if (!isWebUrl(m_url)) {
        // Failed like any download, but never handed to the network layer;
        // reported from the event loop as a download would be.
        warnNotWebUrl(m_url);
        QTimer::singleShot(0, this, &ResourceHandler::fail);
        return;
    }
    qDebug().noquote() << "Using cache load control mode" << cacheLoadControl << "veryfy mode" << peerVerifyMode
                       << "for" << redactedUrl(m_url);

    m_cacheLoadControl = cacheLoadControl;
    QSslConfiguration ssl = m_request.sslConfiguration();
    ssl.setPeerVerifyMode(peerVerifyMode);
    m_request.setSslConfiguration(ssl);
    m_request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    m_limitedByTask = m_limitMs < deadlineMs();
    m_deadline.start(int(qMin<qint64>(deadlineMs(), m_limitMs)));
    sendRequest();
}

void ResourceHandler::sendRequest()
{
    if (!m_manager) {
        // The network access manager is gone: nothing can be fetched.
        fail();
        return;
    }
    const QUrl target = !m_cacheOnly && settings()->enableHttpdns() ? HttpDnsManager::instance()->convertUrl(m_url)
                                                                     : m_url;
    m_rewritten = target != m_url;
    m_request.setUrl(target);
    if (m_rewritten) {
        // The address replaces the host in the URL only: the server and its
        // certificate are still addressed by the host name. The disk cache
        // keys on the URL, and an address may serve several hosts: this
        // attempt leaves the cache alone, and a good answer is stored under
        // the original URL by hand.
        m_request.setRawHeader("Host", hostHeader(m_url));
        if (m_url.scheme() == QLatin1String("https"))
            m_request.setPeerVerifyName(m_url.host());
        m_request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        m_request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    } else {
        m_request.setRawHeader("Host", QByteArray());
        m_request.setPeerVerifyName(QString());
        m_request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                               m_cacheOnly ? QNetworkRequest::AlwaysCache : m_cacheLoadControl);
        m_request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, true);
    }

    m_tooLarge = false;
    m_reply = m_manager->get(m_request);
    QNetworkReply *reply = m_reply;
    connect(reply, &QNetworkReply::finished, this, &ResourceHandler::finish);
    connect(reply, &QNetworkReply::readyRead, this, &ResourceHandler::receive);
    connect(reply, &QNetworkReply::metaDataChanged, this, &ResourceHandler::checkAnnouncedLength);
    // Qt may report an error without ever finishing the reply (an error
    // answer for a URL the disk cache holds): the error ends the attempt. It
    // is taken from the event loop, by when an ordinary reply has finished.
    connect(reply, &QNetworkReply::errorOccurred, this, [this, reply] {
        QTimer::singleShot(0, this, [this, guard = QPointer<QNetworkReply>(reply)] {
            if (guard && guard == m_reply)
                finish();
        });
    });
    connect(&m_watchdog, &QTimer::timeout, reply, &QNetworkReply::abort);
    m_timeoutMs = settings()->resourceTimeout();
    m_watchdog.start(timesResourceTimeout(firstByteTimeoutFactor, m_timeoutMs));
}

void ResourceHandler::receive()
{
    if (!m_reply)
        return;
    m_watchdog.start(m_timeoutMs);
    m_received += m_reply->readAll();
    if (m_received.size() > m_maxBytes)
        abortTooLarge();
}

void ResourceHandler::checkAnnouncedLength()
{
    if (!m_reply)
        return;
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > m_maxBytes)
        abortTooLarge();
}

void ResourceHandler::abortTooLarge()
{
    m_tooLarge = true;
    m_received.clear();
    m_reply->abort();
}

void ResourceHandler::finish()
{
    if (!m_reply)
        return;
    m_watchdog.stop();
    disconnect(m_reply, &QNetworkReply::finished, this, &ResourceHandler::finish);

    if (m_reply->error() != QNetworkReply::NoError) {
        errorResolve();
        return;
    }
    m_received += m_reply->readAll();
    if (m_received.size() > m_maxBytes) {
        abortTooLarge();
        errorResolve();
        return;
    }
    const bool fromCache = m_reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool();
    if (m_rewritten)
        storeUnderOriginalUrl();
    releaseReply();

    for (RemoteResource *resource : qAsConst(m_resources))
        resource->setData(m_received);
    report(true);

    if (fromCache)
        qDebug().noquote() << "Resource loaded from cache successfully:" << redactedUrl(m_url);
    else
        qInfo().noquote() << "Resource downloaded from server successfully:" << redactedUrl(m_url);
}

void ResourceHandler::decodeDataUrl()
{
    QByteArray payload;
    if (!DataUrl::decode(m_url, m_maxBytes, payload)) {
        // Never black-listed: the same URL decodes the same way next time.
        qWarning().noquote() << "Data URL" << redactedUrl(m_url) << "does not decode or holds more than" << m_maxBytes
                             << "bytes";
        report(false);
        return;
    }
    for (RemoteResource *resource : qAsConst(m_resources))
        resource->setData(payload);
    report(true);
}

void ResourceHandler::storeUnderOriginalUrl()
{
    QAbstractNetworkCache *cache = m_manager ? m_manager->cache() : nullptr;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!cache || status != 200)
        return;

    QNetworkCacheMetaData metaData;
    metaData.setUrl(m_url);
    QNetworkCacheMetaData::RawHeaderList headers;
    for (const QNetworkReply::RawHeaderPair &header : m_reply->rawHeaderPairs()) {
        const QByteArray name = header.first.toLower();
        if (name == "cache-control" && header.second.toLower().contains("no-store"))
            return;
        // The body here is the decoded one; hop-by-hop headers describe this
        // connection only.
        static const QList<QByteArray> notKept = {"connection", "keep-alive", "proxy-authenticate",
                                                  "proxy-authorization", "te", "trailer", "transfer-encoding",
                                                  "upgrade", "set-cookie", "content-encoding", "content-length"};
        if (!notKept.contains(name))
            headers.append(header);
    }
    metaData.setRawHeaders(headers);
    metaData.setLastModified(m_reply->header(QNetworkRequest::LastModifiedHeader).toDateTime());
    QNetworkCacheMetaData::AttributesMap attributes;
    attributes.insert(QNetworkRequest::HttpStatusCodeAttribute, status);
    attributes.insert(QNetworkRequest::HttpReasonPhraseAttribute,
                      m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute));
    metaData.setAttributes(attributes);
    metaData.setSaveToDisk(true);

    // Whatever the cache held for the original URL is replaced.
    cache->remove(m_url);
    if (QIODevice *device = cache->prepare(metaData)) {
        device->write(m_received);
        cache->insert(device);
    }
}

void ResourceHandler::errorResolve()
{
    const QNetworkReply::NetworkError error = m_reply->error();
    const int status = httpStatus(m_reply);
    const QString requestedHost = m_reply->request().url().host();
    const bool tooLarge = m_tooLarge;
    m_received.clear();
    releaseReply();

    m_wasTooLarge = m_wasTooLarge || tooLarge;
    if (tooLarge)
        qWarning().noquote() << "Resource" << redactedUrl(m_url) << "is larger than the limit of" << m_maxBytes
                             << "bytes";

    // Connection-level failures (watchdog aborts included) say the address is
    // bad; HTTP status errors and bodies over the limit do not.
    if (error <= QNetworkReply::UnknownNetworkError && !tooLarge && settings()->enableHttpdns())
        HttpDnsManager::instance()->reportFailure(m_url, requestedHost);

    if (m_optional) {
        fail();
    } else if (!m_retried && !m_deadlinePassed) {
        m_retried = true;
        m_retry.start(retryDelay());
    } else if (!m_cacheOnly) {
        qWarning().noquote() << "Failed to download resource" << redactedUrl(m_url) << ", error =" << error
                             << ", httpStatus =" << status;
        m_cacheOnly = true;
        // Past the deadline the cache is asked at once: it waits on no server.
        m_retry.start(m_deadlinePassed ? 0 : retryDelay());
    } else {
        report(false);
    }
}

void ResourceHandler::passDeadline()
{
    m_deadlinePassed = true;
    if (m_limitedByTask)
        qWarning().noquote() << "Resource" << redactedUrl(m_url) << "not downloaded within the" << m_deadline.interval()
                             << "ms left of its task's time for downloads";
    else
        qWarning().noquote() << "Resource" << redactedUrl(m_url) << "not downloaded within" << m_deadline.interval()
                             << "ms";
    if (m_reply) {
        // Ends the attempt; what follows is decided as for any failure.
        m_reply->abort();
    } else if (m_retry.isActive()) {
        m_cacheOnly = true;
        m_retry.start(0);
    }
}

void ResourceHandler::fail()
{
    if (m_optional)
        BlackListManager::instance()->insertUrl(m_url.toString());
    report(false);
}

void ResourceHandler::report(bool ok)
{
    m_deadline.stop();
    m_set->resourceDone(m_url, ok, ok ? Error() : failure());
}

Error ResourceHandler::failure() const
{
    Error error(Error::DownloadFailure);
    if (m_deadlinePassed)
        error.setDetail(QT_TRANSLATE_NOOP("QObject", "Download %1 did not finish within its deadline of %2 s"),
                        {redactedUrl(m_url), QString::number(m_deadline.interval() / 1000.0)});
    else if (m_wasTooLarge)
        error.setDetail(QT_TRANSLATE_NOOP("QObject", "Download %1 is larger than its limit of %2 MiB"),
                        {redactedUrl(m_url), QString::number(m_maxBytes / (1024.0 * 1024.0))});
    else
        return RemoteResourceSet::downloadFailure(m_url);
    return error;
}

void ResourceHandler::releaseReply()
{
    m_watchdog.stop();
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    disconnect(&m_watchdog, &QTimer::timeout, reply, &QNetworkReply::abort);
    reply->disconnect(this);
    // A reply still running is stopped; one that has reported its error
    // (and that Qt may never finish) goes with deleteLater alone.
    if (!reply->isFinished() && reply->error() == QNetworkReply::NoError)
        reply->abort();
    reply->deleteLater();
}
