/*
 * Downloads a set of remote resources with one request per distinct URL and signals when the set
 * is done. RemoteResourceSet drops blacklisted optional resources and invalid URLs, groups the
 * rest into ResourceHandlers and starts them. Each handler hands its bytes to every resource
 * sharing its URL and reports back through resourceDone(). Requests may go through an HTTP DNS
 * address and are guarded by a watchdog. A required resource gets one retry and one cache-only
 * attempt before it fails.
 */
#include "resource_handler.h"

#include "configuration.h"
#include "general_config.h"
#include "http_dns_manager.h"
#include "remote_resource_black_list_manager.h"
#include "url_redaction.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QtDebug>

#include <climits>

namespace {

// The delay is shared by every handler and can be changed through setRetryDelayMs. As a
// function-local static it holds 5000 ms before its first use.
int &retryDelay()
{
    static int delay = 5000;
    return delay;
}

// The first byte may take this many times "resourceTimeout"; later gaps one.
constexpr int firstByteTimeoutFactor = 6;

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

} // namespace

// ----------------------------------------------------------- RemoteResourceSet

RemoteResourceSet::RemoteResourceSet(QObject *parent)
    : QObject(parent)
{
}

void RemoteResourceSet::addResource(RemoteResource *resource)
{
    // An optional resource that is already blacklisted is skipped without being fetched; a
    // required one is always queued.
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
    QHash<QUrl, ResourceHandler *> handlers;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        const QUrl url = (*it)->url();
        // An invalid URL is dropped from the pending list, so it neither starts a request nor
        // holds the set open.
        if (!url.isValid()) {
            it = m_pending.erase(it);
            continue;
        }
        // This is a reference into the map, so the first resource with a URL creates the handler
        // and later ones join it. The handler's optional flag comes from that first resource.
        ResourceHandler *&handler = handlers[url];
        if (!handler)
            handler = new ResourceHandler(this, url, (*it)->optional);
        handler->addResource(*it);
        ++it;
    }

    // With nothing left to download, the set finishes at once and no handler starts.
    if (m_pending.isEmpty()) {
        m_finished = true;
        emit finished(this);
        return;
    }
    for (ResourceHandler *handler : qAsConst(handlers))
        handler->download(manager, cacheLoadControl, peerVerifyMode);
}

void RemoteResourceSet::resourceDone(const QUrl &url, bool ok)
{
    // A failure fails the set unless everything still pending is optional.
    bool allOptional = true;
    // Every pending resource with this URL is removed, so a URL shared by several resources is
    // done in one call.
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (!ok && !(*it)->optional)
            allOptional = false;
        if ((*it)->url() == url)
            it = m_pending.erase(it);
        else
            ++it;
    }
    // Example: pending are an optional A and a required B, and A fails. B is still pending and
    // required, so A's URL is recorded as the set's failure.
    if (!ok && !allOptional) {
        m_failedUrl = url;
        m_error = true;
    }
    // m_finished keeps the finished signal from being sent a second time.
    if (m_pending.isEmpty() && !m_finished) {
        m_finished = true;
        emit finished(this);
    }
}

// ------------------------------------------------------------- ResourceHandler

ResourceHandler::ResourceHandler(RemoteResourceSet *set, const QUrl &url, bool optional)
    : QObject(set)
    , m_url(url)
    , m_set(set)
    , m_request(url)
    , m_optional(optional)
{
}

ResourceHandler::~ResourceHandler()
{
    // A set disposed of mid-download leaves no reply running on its own.
    if (m_reply) {
        // Disconnecting first keeps the reply's finished signal, sent on abort, from reaching a
        // handler that is being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

int ResourceHandler::retryDelayMs()
{
    return retryDelay();
}

void ResourceHandler::setRetryDelayMs(int milliseconds)
{
    retryDelay() = milliseconds;
}

void ResourceHandler::download(QNetworkAccessManager *manager, QNetworkRequest::CacheLoadControl cacheLoadControl,
                               QSslSocket::PeerVerifyMode peerVerifyMode)
{
    m_manager = manager;
    if (!m_url.isValid()) {
        m_set->resourceDone(m_url, false);
        return;
    }
    qDebug().noquote() << "Using cache load control mode" << cacheLoadControl << "veryfy mode" << peerVerifyMode
                       << "for" << redactedUrl(m_url);

    QSslConfiguration ssl = m_request.sslConfiguration();
    ssl.setPeerVerifyMode(peerVerifyMode);
    m_request.setSslConfiguration(ssl);
    m_request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    m_request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, cacheLoadControl);
    m_request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, true);
    sendRequest();
}

void ResourceHandler::sendRequest()
{
    // Once m_cacheOnly is set, requests go to the original URL without HTTP DNS.
    if (!m_cacheOnly && settings()->enableHttpdns()) {
        // The address replaces the host in the URL only: the server and its
        // certificate are still addressed by the host name.
        m_request.setUrl(HttpDnsManager::instance()->convertUrl(m_url));
        m_request.setRawHeader("Host", hostHeader(m_url));
        if (m_url.scheme() == QLatin1String("https"))
            m_request.setPeerVerifyName(m_url.host());
    } else {
        m_request.setUrl(m_url);
    }

    m_reply = m_manager->get(m_request);
    connect(m_reply, &QNetworkReply::finished, this, &ResourceHandler::finish);
    connect(m_reply, &QNetworkReply::readyRead, this, &ResourceHandler::receive);
    // A watchdog abort makes the reply finish with an error, so a timeout goes through
    // errorResolve like any other failure.
    connect(&m_watchdog, &QTimer::timeout, m_reply, &QNetworkReply::abort);
    m_timeoutMs = settings()->resourceTimeout();
    // A very large setting means "wait long", never a wrapped-around short limit.
    m_watchdog.start(int(qMin<qint64>(qint64(firstByteTimeoutFactor) * m_timeoutMs, INT_MAX)));
}

void ResourceHandler::receive()
{
    if (!m_reply)
        return;
    // Each arrival restarts the watchdog with the plain timeout, so it limits the gaps between
    // chunks, not the whole download. For example, a setting of 10000 ms allows 60000 ms for the
    // first byte, then 10000 ms for each gap.
    m_watchdog.start(m_timeoutMs);
    m_received += m_reply->readAll();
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
    const bool fromCache = m_reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool();
    releaseReply();

    for (RemoteResource *resource : qAsConst(m_resources))
        resource->setData(m_received);
    m_set->resourceDone(m_url, true);

    if (fromCache)
        qDebug().noquote() << "Resource loaded from cache successfully:" << redactedUrl(m_url);
    else
        qInfo().noquote() << "Resource downloaded from server successfully:" << redactedUrl(m_url);
}

void ResourceHandler::errorResolve()
{
    const QNetworkReply::NetworkError error = m_reply->error();
    const QVariant httpStatus = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QString requestedHost = m_reply->request().url().host();
    // Partial data is dropped, so a retry starts from empty.
    m_received.clear();
    releaseReply();

    // Connection-level failures (watchdog aborts included) say the address is
    // bad; HTTP status errors do not.
    if (error <= QNetworkReply::UnknownNetworkError && settings()->enableHttpdns())
        HttpDnsManager::instance()->reportFailure(m_url, requestedHost);

    // A required resource falls back in this order: one retry after the delay, then one cache-only
    // attempt after the delay, then failure. An optional one fails at once and is blacklisted, so
    // later sets skip it.
    if (m_optional) {
        BlackListManager::instance()->insertUrl(m_url.toString());
        m_set->resourceDone(m_url, false);
    } else if (!m_retried) {
        m_retried = true;
        QTimer::singleShot(retryDelay(), this, &ResourceHandler::sendRequest);
    } else if (!m_cacheOnly) {
        qWarning().noquote() << "Failed to download resource" << redactedUrl(m_url) << ", error =" << error
                             << ", httpStatus =" << httpStatus.toInt();
        m_cacheOnly = true;
        m_request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysCache);
        QTimer::singleShot(retryDelay(), this, &ResourceHandler::sendRequest);
    } else {
        m_set->resourceDone(m_url, false);
    }
}

void ResourceHandler::releaseReply()
{
    disconnect(&m_watchdog, &QTimer::timeout, m_reply, &QNetworkReply::abort);
    m_reply->disconnect(this);
    m_reply->deleteLater();
    m_reply = nullptr;
}
