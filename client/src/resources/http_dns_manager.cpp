/*
 * Keeps IP addresses for a fixed set of configured service hosts so that URLs can be rewritten to
 * an address. HttpDnsManager holds one DnsResultObj per host, filled by a system A lookup or a
 * test hook and trusted for two hours; convertUrl puts in the first address and starts a fresh
 * lookup when the answer is stale. reportFailure drops a failing address, asks the signed HTTP DNS
 * service once through an HttpDnsHandler when a single address remains, and otherwise looks up
 * again. The handler's answer comes back through foundHostSlot.
 */
#include "http_dns_manager.h"

#include "log_excerpt.h"
#include "services_config.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QUrlQuery>
#include <QtDebug>

#include <algorithm>

namespace {

// How long fresh addresses from the system resolver are trusted.
constexpr qint64 answerLifetimeSeconds = 7200;
// How long a signed question stays valid at the service.
constexpr qint64 signatureLifetimeSeconds = 3000;
// An answer is a few addresses: anything near this size is not one.
constexpr qint64 answerMaxBytes = 64 * 1024;

// Function-local statics keep the hook, clock and timeout process-wide and settable before any
// object exists; an empty hook means the system resolver.
DnsResultObj::LookupHook &lookupHook()
{
    static DnsResultObj::LookupHook hook;
    return hook;
}

std::function<QDateTime()> &clockOverride()
{
    static std::function<QDateTime()> current;
    return current;
}

int &httpDnsTimeoutMs()
{
    static int timeout = 30000;
    return timeout;
}

} // namespace

// ---------------------------------------------------------------- DnsResultObj

void DnsResultObj::setLookupHook(const LookupHook &hook)
{
    lookupHook() = hook;
}

// The expiry starts at creation time, so a result with no answer is stale as soon as the clock
// passes that moment.
DnsResultObj::DnsResultObj(const QString &host, QObject *parent)
    : QObject(parent)
    , m_expiry(HttpDnsManager::currentDateTime())
    , m_host(host)
{
}

void DnsResultObj::startLookup()
{
    // m_busy covers both a system lookup and an HTTP DNS question, so a call while either runs
    // does nothing.
    if (m_busy)
        return;
    m_busy = true;

    if (const LookupHook hook = lookupHook()) {
        // The hook is captured by value, so a later setLookupHook does not change this pending
        // answer.
        QTimer::singleShot(0, this, [this, hook] {
            const LookupAnswer answer = hook(m_host);
            takeLookupResult(answer.error, answer.addresses.toVector());
        });
        return;
    }

    m_lookup = new QDnsLookup(QDnsLookup::A, m_host, this);
    connect(m_lookup, &QDnsLookup::finished, this, &DnsResultObj::localDnsHandle);
    m_lookup->lookup();
}

void DnsResultObj::abortLookup()
{
    if (!m_lookup)
        return;
    // Deleted at once, so its finished signal can no longer reach localDnsHandle.
    delete m_lookup;
    m_lookup = nullptr;
    m_busy = false;
}

void DnsResultObj::localDnsHandle()
{
    // Guards against a finished signal after abortLookup has cleared the pointer.
    if (!m_lookup)
        return;
    QVector<QString> addresses;
    for (const QDnsHostAddressRecord &record : m_lookup->hostAddressRecords())
        addresses.append(record.value().toString());
    const QDnsLookup::Error error = m_lookup->error();
    // deleteLater because this slot runs inside the lookup's own signal.
    m_lookup->deleteLater();
    m_lookup = nullptr;
    takeLookupResult(error, addresses);
}

void DnsResultObj::takeLookupResult(QDnsLookup::Error error, const QVector<QString> &addresses)
{
    // A failure keeps the old addresses and expiry; success replaces them, clears the HTTP-asked
    // mark so a later failure may ask the service again, and trusts them for 7200 s.
    if (error != QDnsLookup::NoError) {
        qWarning() << "DNS lookup failed error code" << int(error);
    } else {
        m_ips = addresses;
        m_httpAsked = false;
        m_expiry = HttpDnsManager::currentDateTime().addSecs(answerLifetimeSeconds);
    }
    m_busy = false;
}

void DnsResultObj::removeAddress(const QString &address)
{
    QString text = address;
    // Brackets are stripped, so [::1] matches ::1. A text that parses as an address matches every
    // spelling of it, such as ::1 and 0:0:0:0:0:0:0:1; other text falls back to a case-insensitive
    // string compare.
    if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']')))
        text = text.mid(1, text.size() - 2);
    const QHostAddress failed(text);
    m_ips.erase(std::remove_if(m_ips.begin(), m_ips.end(),
                               [&](const QString &ip) {
                                   if (failed.isNull())
                                       return ip.compare(text, Qt::CaseInsensitive) == 0;
                                   return QHostAddress(ip).isEqual(failed);
                               }),
                m_ips.end());
}

QString DnsResultObj::firstAddress() const
{
    return m_ips.isEmpty() ? QString() : m_ips.first();
}

bool DnsResultObj::isStale() const
{
    // Strictly later: at exactly the expiry instant the answer still counts as fresh.
    return HttpDnsManager::currentDateTime() > m_expiry;
}

// -------------------------------------------------------------- HttpDnsHandler

HttpDnsHandler::HttpDnsHandler(QNetworkAccessManager *manager)
    : m_manager(manager)
{
    // request connects this timer to the reply's abort, bounding the question by the static
    // timeout, 30000 ms unless changed.
    m_timer.setSingleShot(true);
}

int HttpDnsHandler::timeoutMs()
{
    return httpDnsTimeoutMs();
}

void HttpDnsHandler::setTimeoutMs(int milliseconds)
{
    httpDnsTimeoutMs() = milliseconds;
}

QString HttpDnsHandler::signature(const QString &host, const QString &secret, const QString &validUntil)
{
    // For host a.example, secret s and validUntil 1000, the hashed text is a.example-s-1000.
    const QByteArray text = (host + QLatin1Char('-') + secret + QLatin1Char('-') + validUntil).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex());
}

void HttpDnsHandler::request(const QUrl &url)
{
    m_host = url.host();

    const QString serviceUrl = ServicesConfig::value(QStringLiteral("httpdns"), QStringLiteral("serviceUrl"));
    const QString accountId = ServicesConfig::value(QStringLiteral("httpdns"), QStringLiteral("accountId"));
    const QString secret = ServicesConfig::value(QStringLiteral("httpdns"), QStringLiteral("secret"));
    if (serviceUrl.isEmpty() || accountId.isEmpty() || secret.isEmpty()) {
        // Not configured: answer "no addresses" the way a failed question does.
        QTimer::singleShot(0, this, &HttpDnsHandler::finish);
        return;
    }

    // Now plus 3000 s, in seconds since the epoch; the same value is sent as t and hashed into s.
    const QString validUntil =
        QString::number(HttpDnsManager::currentDateTime().toSecsSinceEpoch() + signatureLifetimeSeconds);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("host"), m_host);
    query.addQueryItem(QStringLiteral("t"), validUntil);
    query.addQueryItem(QStringLiteral("s"), signature(m_host, secret, validUntil));
    // serviceUrl and accountId are joined by plain concatenation, so serviceUrl has to end with
    // its own separator.
    QUrl requestUrl(serviceUrl + accountId + QStringLiteral("/sign_d"));
    requestUrl.setQuery(query);
    m_request.setUrl(requestUrl);

    m_reply = m_manager->get(m_request);
    connect(m_reply, &QNetworkReply::readyRead, this, &HttpDnsHandler::receive);
    connect(m_reply, &QNetworkReply::finished, this, &HttpDnsHandler::finish);
    // On timeout the reply aborts and finishes with an error, so finish still runs and emits an
    // empty list.
    connect(&m_timer, &QTimer::timeout, m_reply, &QNetworkReply::abort);
    m_timer.start(httpDnsTimeoutMs());
}

void HttpDnsHandler::receive()
{
    if (!m_reply || !m_reply->isOpen())
        return;
    m_body += m_reply->readAll();
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    // Both the bytes collected so far and an announced Content-Length are checked, so an oversized
    // reply is dropped early; the cleared body leaves nothing to parse.
    if (m_body.size() > answerMaxBytes || (length.isValid() && length.toLongLong() > answerMaxBytes)) {
        qWarning().noquote() << "http dns reply is larger than the limit of" << answerMaxBytes << "bytes";
        m_body.clear();
        m_reply->abort();
    }
}

void HttpDnsHandler::finish()
{
    m_timer.stop();
    if (m_reply) {
        // Collects any bytes still buffered before the error check and the parse.
        receive();
        if (m_reply->error() != QNetworkReply::NoError) {
            // Qt's error text may quote the request URL, which carries the
            // service address, account and signature.
            QString text = m_reply->errorString();
            // Both the decoded and the encoded forms are replaced, since either may appear in the
            // message.
            text.replace(m_request.url().toString(), QStringLiteral("<http dns request>"));
            text.replace(QString::fromUtf8(m_request.url().toEncoded()), QStringLiteral("<http dns request>"));
            qInfo().noquote() << "http dns reply failed error =" << logExcerpt(text);
        } else {
            // A body without an ips array yields no addresses, and the list is emitted empty.
            const QJsonDocument document = QJsonDocument::fromJson(m_body);
            const QJsonObject object = document.object();
            if (object.contains(QStringLiteral("ips"))) {
                for (const QJsonValue &ip : object.value(QStringLiteral("ips")).toArray())
                    m_ips.append(ip.toString());
            }
        }
        // Disconnected before deletion so that a late signal cannot re-enter receive or finish.
        m_reply->disconnect(this);
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    // Emitted on every path, even without a reply, so the manager gets one answer per handler.
    emit foundHost(m_ips);
}

// -------------------------------------------------------------- HttpDnsManager

HttpDnsManager *HttpDnsManager::instance()
{
    // Created once on first use, thread-safely; never destroyed.
    static HttpDnsManager *const object = new HttpDnsManager;
    return object;
}

HttpDnsManager::HttpDnsManager(QObject *parent)
    : QObject(parent)
{
    // Only these four configured hosts are managed; unset keys are left out, and a value shared by
    // two keys counts once.
    for (const char *key : {"content", "gateway", "gatewaySandbox", "advertising"}) {
        const QString host = ServicesConfig::value(ServicesConfig::HostsGroup, QString::fromLatin1(key));
        if (!host.isEmpty())
            m_hosts.insert(host);
    }
}

QDateTime HttpDnsManager::currentDateTime()
{
    // An empty override means real UTC time.
    return clockOverride() ? clockOverride()() : QDateTime::currentDateTimeUtc();
}

void HttpDnsManager::setClock(const std::function<QDateTime()> &newClock)
{
    clockOverride() = newClock;
}

void HttpDnsManager::resolveAll()
{
    for (const QString &host : qAsConst(m_hosts))
        lookup(host);
}

void HttpDnsManager::abortLookups()
{
    for (DnsResultObj *result : qAsConst(m_results))
        result->abortLookup();
}

void HttpDnsManager::lookup(const QString &host)
{
    // A reference into the map, so a host's first lookup creates and stores its result in one
    // step.
    DnsResultObj *&result = m_results[host];
    if (!result)
        result = new DnsResultObj(host, this);
    result->startLookup();
}

QUrl HttpDnsManager::convertUrl(const QUrl &url)
{
    const QString host = url.host();
    // Unmanaged hosts pass through unchanged; a managed host without a result starts its first
    // lookup and keeps its name this time.
    if (!m_hosts.contains(host))
        return url;
    DnsResultObj *result = m_results.value(host);
    if (!result) {
        lookup(host);
        return url;
    }
    // The stale answer is still used while the new lookup runs.
    if (result->isStale())
        lookup(host);

    // Only an address stands in for the host: other text from the service
    // would make the URL invalid or send it to another host.
    QUrl converted = url;
    const QString address = result->firstAddress();
    // An empty or non-address first entry leaves the host name in place.
    if (!QHostAddress(address).isNull())
        converted.setHost(address, QUrl::DecodedMode);
    return converted;
}

void HttpDnsManager::reportFailure(const QUrl &url, const QString &failedHost)
{
    const QString host = url.host();
    DnsResultObj *result = m_hosts.contains(host) ? m_results.value(host) : nullptr;
    if (!result)
        return;

    // With [A, B], a failure on A leaves [B]; a later failure on B asks the service once. With
    // none left, or once the service has already been asked, a new system lookup runs unless one
    // is busy.
    const int count = result->addresses().size();
    if (count >= 2) {
        result->removeAddress(failedHost);
    } else if (count == 1 && !result->httpAsked()) {
        result->setHttpAsked(true);
        // Marking busy keeps startLookup from starting a system lookup while the question is open.
        result->setBusy(true);
        // The handler has no parent; foundHostSlot deletes it once its answer arrives.
        auto *handler = new HttpDnsHandler(&m_manager);
        connect(handler, &HttpDnsHandler::foundHost, this, &HttpDnsManager::foundHostSlot);
        handler->request(url);
    } else if (!result->isBusy()) {
        lookup(host);
    }
}

void HttpDnsManager::foundHostSlot(QList<QString> ips)
{
    // sender() tells which question answered; the handler remembers its host.
    auto *handler = qobject_cast<HttpDnsHandler *>(sender());
    if (!handler)
        return;
    DnsResultObj *result = m_results.value(handler->host());
    if (!result) {
        // The host is one of the managed service hosts, which stay out of the log.
        qInfo() << "not found domain";
    } else {
        QVector<QString> addresses;
        for (const QString &ip : ips) {
            qInfo().noquote() << "http found host ip =" << logExcerpt(ip);
            addresses.append(ip);
        }
        // The service's answer replaces the addresses even when empty and clears busy without
        // changing the expiry.
        result->setAddresses(addresses);
        result->setBusy(false);
    }
    handler->deleteLater();
}
