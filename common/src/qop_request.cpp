/*
 * Builds one signed gateway request. The constructor reads the app key, secret and host of the
 * live or sandbox environment and seeds the fixed parameters; callers add the method and data;
 * query and body stamp the time and request id, sign, and percent-encode every parameter. The
 * signature is the upper-case hex hash of the secret, each stored parameter's name and value in
 * storage order except json_data, then the secret again. request gives the bare URL with the form
 * content type, and body the form to post.
 */
#include "qop_request.h"

#include "configuration.h"
#include "debug_config.h"
#include "services_config.h"
#include "global.h"

#include <QJsonDocument>
#include <QLoggingCategory>

#include <limits>

namespace {

const QString kServicesGroup = QStringLiteral("gateway");
const QString kGatewayPath = QStringLiteral("/hazeprint/clientApi/invoke.json");
const QString kSignName = QStringLiteral("sign");
const QString kJsonDataName = QStringLiteral("json_data");

// Empty unless setClock set one; now() then uses it instead of the current time.
std::function<QDateTime()> &clockOverride()
{
    static std::function<QDateTime()> clock;
    return clock;
}

// What percent-encoding leaves as it is.
bool isUnreserved(char c)
{
    // Only ASCII letters, digits and "-._~" pass; every other byte, each byte of a multi-byte
    // UTF-8 character included, is encoded.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

QDateTime now()
{
    return clockOverride() ? clockOverride()() : QDateTime::currentDateTime();
}

struct Environment {
    QString appKey;
    QString secret;
    QString host;
};

// Reads the environment's values in order and stops at the first missing
// one, so a broken file yields one warning naming one key.
bool readEnvironment(bool sandbox, Environment *environment)
{
    const QString keyName = sandbox ? QStringLiteral("sandboxAppKey") : QStringLiteral("appKey");
    const QString secretName = sandbox ? QStringLiteral("sandboxAppSecret") : QStringLiteral("appSecret");
    const QString hostName = sandbox ? QStringLiteral("gatewaySandbox") : QStringLiteral("gateway");
    // Key and secret come from the gateway group, the host from the hosts group.
    environment->appKey = ServicesConfig::value(kServicesGroup, keyName);
    if (environment->appKey.isEmpty())
        return false;
    environment->secret = ServicesConfig::value(kServicesGroup, secretName);
    if (environment->secret.isEmpty())
        return false;
    environment->host = ServicesConfig::value(ServicesConfig::HostsGroup, hostName);
    return !environment->host.isEmpty();
}

} // namespace

QopRequest::QopRequest()
{
    Environment environment;
    // The debug configuration's daily flag selects the sandbox names.
    m_valid = readEnvironment(Configuration::instance()->debugConfig()->daily(), &environment);
    m_secret = environment.secret;
    if (m_valid) {
        m_url = QUrl(QStringLiteral("https://") + environment.host + kGatewayPath);
        m_url.setQuery(QString(QLatin1String(""))); // present but empty: the URL text ends in "?"
    }

    // Parameters are filled even for an invalid request; callers such as sendJson check isValid
    // and give up.
    m_parameters.insert(QStringLiteral("format"), "json");
    m_parameters.insert(QStringLiteral("sign_method"), "md5");
    m_parameters.insert(QStringLiteral("v"), "2.0");
    m_parameters.insert(QStringLiteral("mac"), Global::machineId().toUtf8());
    m_parameters.insert(QStringLiteral("app_key"), environment.appKey.toUtf8());
}

void QopRequest::setMethod(const QString &method)
{
    m_parameters.insert(QStringLiteral("method"), method.toUtf8());
}

void QopRequest::insert(const QString &name, const QVariant &value)
{
    insertUtf8(name, value.toString().toUtf8());
}

void QopRequest::insertUtf8(const QString &name, const QByteArray &value)
{
    // Values travel percent-encoded, "+" included, so they arrive as they
    // are; a "+" in a name is dropped, so "si+gn" cannot pass for "sign".
    const QString cleanName = QString(name).remove(QLatin1Char('+'));
    // With "+" removed, "si+gn" becomes "sign" and is refused, so callers cannot set the
    // signature.
    if (cleanName == kSignName) {
        qDebug() << "sign is inner param";
        return;
    }
    m_parameters.insert(cleanName, value);
}

void QopRequest::insertJson(const QString &name, const QJsonObject &object)
{
    insertUtf8(name, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void QopRequest::insertJsonText(const QString &name, const QByteArray &compactJson)
{
    insertUtf8(name, compactJson);
}

QMap<QString, QString> QopRequest::parameters() const
{
    QMap<QString, QString> result;
    for (auto it = m_parameters.cbegin(); it != m_parameters.cend(); ++it)
        result.insert(it.key(), QString::fromUtf8(it.value()));
    return result;
}

void QopRequest::setRequestId(int requestId)
{
    m_requestId = requestId;
}

QString QopRequest::sign() const
{
    // Example: secret S with parameters a=1 and b=2 hashes "Sa1b2S", then hex-encodes and
    // upper-cases the digest.
    QByteArray text = m_secret.toUtf8();
    for (auto it = m_parameters.cbegin(); it != m_parameters.cend(); ++it) {
        // json_data is left out, so the large batch payload is never hashed.
        if (it.key() == kJsonDataName)
            continue;
        text += it.key().toUtf8();
        text += it.value();
    }
    text += m_secret.toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, m_algorithm).toHex().toUpper());
}

QString QopRequest::stampAndSign()
{
    // Both are replaced on every call, so each query or body built carries a fresh signature.
    m_parameters.insert(QStringLiteral("timestamp"), Global::timeText(now()).toUtf8());
    m_parameters.insert(QStringLiteral("request_id"), QByteArray::number(m_requestId));
    return sign();
}

QUrlQuery QopRequest::query()
{
    const QString signature = stampAndSign();

    // QUrlQuery takes "%XX" in what it is given as already encoded: every
    // name and value goes in encoded, so "%", "&", "=", "+" and "#" stay
    // data.
    QUrlQuery result;
    const auto add = [&result](const QString &name, const QByteArray &value) {
        result.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(name)),
                            QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    for (auto it = m_parameters.cbegin(); it != m_parameters.cend(); ++it)
        add(it.key(), it.value());
    // Added last and never stored in m_parameters, so the signature is not part of what it signs.
    add(kSignName, signature.toUtf8());
    return result;
}

QByteArray QopRequest::body()
{
    // The form written straight into the one array it ends in, as the query
    // would write it fully encoded: a batch of records is large.
    const QString signature = stampAndSign();
    const auto encodedSize = [](const QByteArray &text) {
        qint64 size = 0;
        for (const char c : text)
            size += isUnreserved(c) ? 1 : 3;
        return size;
    };
    const auto append = [](QByteArray &to, const QByteArray &text) {
        static const char hex[] = "0123456789ABCDEF";
        for (const char c : text) {
            if (isUnreserved(c)) {
                to.append(c);
            } else {
                to.append('%');
                // High nibble, then low nibble: "+" becomes "%2B".
                to.append(hex[uchar(c) >> 4]);
                to.append(hex[uchar(c) & 0xf]);
            }
        }
    };
    qint64 size = 0;
    for (auto it = m_parameters.cbegin(); it != m_parameters.cend(); ++it)
        size += encodedSize(it.key().toUtf8()) + encodedSize(it.value()) + 2;
    // The name "sign" and the hex signature are all unreserved, so their raw size is their encoded
    // size; 1 for "=".
    size += kSignName.size() + signature.size() + 1;

    QByteArray result;
    // Clamped because reserve takes an int; a larger form is still built, growing past the
    // reservation.
    result.reserve(int(qMin<qint64>(size, std::numeric_limits<int>::max())));
    for (auto it = m_parameters.cbegin(); it != m_parameters.cend(); ++it) {
        append(result, it.key().toUtf8());
        result.append('=');
        append(result, it.value());
        // The "&" after the last parameter separates it from sign, which ends the form with no
        // trailing "&".
        result.append('&');
    }
    append(result, kSignName.toUtf8());
    result.append('=');
    append(result, signature.toUtf8());
    return result;
}

QUrl QopRequest::urlWithQuery()
{
    QUrl url = m_url;
    // Replaces the empty query set in the constructor, stamping and signing again.
    url.setQuery(query());
    return url;
}

QNetworkRequest QopRequest::request() const
{
    // No query on the URL: the parameters travel in the body.
    QNetworkRequest result(m_url);
    result.setHeader(QNetworkRequest::ContentTypeHeader,
                     QStringLiteral("application/x-www-form-urlencoded;charset=utf-8"));
    return result;
}

void QopRequest::setClock(const std::function<QDateTime()> &clock)
{
    // Process-wide: every request's timestamp follows it until an empty function is set.
    clockOverride() = clock;
}
