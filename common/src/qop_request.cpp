#include "qop_request.h"

#include "configuration.h"
#include "debug_config.h"
#include "services_config.h"
#include "global.h"

#include <QJsonDocument>
#include <QLoggingCategory>

namespace {

const QString kServicesGroup = QStringLiteral("gateway");
const QString kGatewayPath = QStringLiteral("/hazeprint/clientApi/invoke.json");
const QString kSignName = QStringLiteral("sign");
const QString kJsonDataName = QStringLiteral("json_data");

std::function<QDateTime()> &clockOverride()
{
    static std::function<QDateTime()> clock;
    return clock;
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
    m_valid = readEnvironment(Configuration::instance()->debugConfig()->daily(), &environment);
    m_secret = environment.secret;
    if (m_valid) {
        m_url = QUrl(QStringLiteral("https://") + environment.host + kGatewayPath);
        m_url.setQuery(QString(QLatin1String(""))); // present but empty: the URL text ends in "?"
    }

    m_parameters.insert(QStringLiteral("format"), QStringLiteral("json"));
    m_parameters.insert(QStringLiteral("sign_method"), QStringLiteral("md5"));
    m_parameters.insert(QStringLiteral("v"), QStringLiteral("2.0"));
    m_parameters.insert(QStringLiteral("mac"), Global::machineId());
    m_parameters.insert(QStringLiteral("app_key"), environment.appKey);
}

void QopRequest::setMethod(const QString &method)
{
    m_parameters.insert(QStringLiteral("method"), method);
}

void QopRequest::insert(const QString &name, const QVariant &value)
{
    // Values travel percent-encoded, "+" included, so they arrive as they
    // are; a "+" in a name is dropped, so "si+gn" cannot pass for "sign".
    const QString cleanName = QString(name).remove(QLatin1Char('+'));
    if (cleanName == kSignName) {
        qDebug() << "sign is inner param";
        return;
    }
    m_parameters.insert(cleanName, value.toString());
}

void QopRequest::insertJson(const QString &name, const QJsonObject &object)
{
    insert(name, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

void QopRequest::setRequestId(int requestId)
{
    m_requestId = requestId;
}

QString QopRequest::sign() const
{
    QString text = m_secret;
    for (auto it = m_parameters.cbegin(); it != m_parameters.cend(); ++it) {
        if (it.key() == kJsonDataName)
            continue;
        text += it.key();
        text += it.value();
    }
    text += m_secret;
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), m_algorithm).toHex().toUpper());
}

QUrlQuery QopRequest::query()
{
    m_parameters.insert(QStringLiteral("timestamp"), Global::timeText(now()));
    m_parameters.insert(QStringLiteral("request_id"), QString::number(m_requestId));
    const QString signature = sign();

    // QUrlQuery takes "%XX" in what it is given as already encoded: every
    // name and value goes in encoded, so "%", "&", "=", "+" and "#" stay
    // data.
    QUrlQuery result;
    const auto add = [&result](const QString &name, const QString &value) {
        result.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(name)),
                            QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    for (auto it = m_parameters.cbegin(); it != m_parameters.cend(); ++it)
        add(it.key(), it.value());
    add(kSignName, signature);
    return result;
}

QByteArray QopRequest::body()
{
    return query().toString(QUrl::FullyEncoded).toUtf8();
}

QUrl QopRequest::urlWithQuery()
{
    QUrl url = m_url;
    url.setQuery(query());
    return url;
}

QNetworkRequest QopRequest::request() const
{
    QNetworkRequest result(m_url);
    result.setHeader(QNetworkRequest::ContentTypeHeader,
                     QStringLiteral("application/x-www-form-urlencoded;charset=utf-8"));
    return result;
}

void QopRequest::setClock(const std::function<QDateTime()> &clock)
{
    clockOverride() = clock;
}
