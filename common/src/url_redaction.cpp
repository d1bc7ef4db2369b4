#include "url_redaction.h"

#include "log_excerpt.h"
#include "services_config.h"

#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <QStringList>
#include <QVector>

#include <algorithm>

namespace {

const QString kMask = QStringLiteral("***");

bool isSecretKey(const QString &key)
{
    // Lower case; "s" is the signature of the HTTP DNS question.
    static const QSet<QString> keys = {
        QStringLiteral("sign"),         QStringLiteral("signature"), QStringLiteral("s"),
        QStringLiteral("encryptioncode"), QStringLiteral("accesscode"), QStringLiteral("access_code"),
        QStringLiteral("token"),        QStringLiteral("access_token"), QStringLiteral("secret"),
        QStringLiteral("app_secret"),   QStringLiteral("password"),  QStringLiteral("passwd"),
        QStringLiteral("pwd"),
    };
    return keys.contains(key.toLower());
}

// Masks the values of secret items in an encoded "a=1&b=2" text, keeping
// every other byte as it was.
QString redactedItems(const QString &encoded)
{
    QStringList items = encoded.split(QLatin1Char('&'));
    for (QString &item : items) {
        const int equals = item.indexOf(QLatin1Char('='));
        const QString key = QUrl::fromPercentEncoding(item.left(equals < 0 ? item.size() : equals).toUtf8());
        if (isSecretKey(key.trimmed()))
            item = item.left(equals < 0 ? item.size() : equals) + QLatin1Char('=') + kMask;
    }
    return items.join(QLatin1Char('&'));
}

struct ServiceHost {
    QString host;
    QString placeholder;
};

// The hosts named in zr_services.ini: every key of [hosts] and the "host" key
// of any group. A value may carry a port; only the host part is hidden.
QVector<ServiceHost> serviceHosts()
{
    QVector<ServiceHost> hosts;
    const QString path = ServicesConfig::filePath();
    if (!QFileInfo::exists(path))
        return hosts;
    QSettings file(path, QSettings::IniFormat);
    file.setIniCodec("UTF-8");
    for (const QString &key : file.allKeys()) {
        const QString group = key.section(QLatin1Char('/'), 0, 0);
        const QString name = key.section(QLatin1Char('/'), 1);
        QString label;
        if (group.compare(ServicesConfig::HostsGroup, Qt::CaseInsensitive) == 0)
            label = name;
        else if (name.compare(QLatin1String("host"), Qt::CaseInsensitive) == 0)
            label = group;
        if (label.isEmpty())
            continue;
        const QString host = QUrl(QStringLiteral("//") + file.value(key).toString().trimmed()).host();
        if (!host.isEmpty())
            hosts.append({host, QLatin1Char('<') + label + QStringLiteral(" host>")});
    }
    // A host that contains another is replaced first.
    std::sort(hosts.begin(), hosts.end(),
              [](const ServiceHost &a, const ServiceHost &b) { return a.host.size() > b.host.size(); });
    return hosts;
}

QString withoutServiceHosts(QString text)
{
    for (const ServiceHost &service : serviceHosts())
        text.replace(service.host, service.placeholder, Qt::CaseInsensitive);
    return text;
}

} // namespace

QString redactedUrl(const QUrl &url)
{
    // A data URL carries its content: only its header and length are told.
    if (url.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0) {
        // Qt's own operator for the two kinds of option stores the encoding
        // flags in the other kind's enum, which they are no value of.
        const QString path = url.toString(QUrl::FormattingOptions(QUrl::RemoveScheme) | QUrl::FullyEncoded);
        const int comma = path.indexOf(QLatin1Char(','));
        const QString header = path.left(comma < 0 ? 0 : qMin(comma, 100));
        return QStringLiteral("data:%1,<%2 characters>").arg(header).arg(path.size() - comma - 1);
    }
    QUrl copy = url;
    if (!copy.password().isEmpty())
        copy.setPassword(kMask);
    if (copy.hasQuery())
        copy.setQuery(redactedItems(copy.query(QUrl::FullyEncoded)), QUrl::StrictMode);
    return logExcerpt(withoutServiceHosts(copy.toString()));
}

QString redactedUrl(const QString &urlText)
{
    const QUrl url(urlText);
    if (url.isValid())
        return redactedUrl(url);
    // Not a URL Qt can take apart: mask a query tail in the raw text.
    const int question = urlText.indexOf(QLatin1Char('?'));
    if (question < 0)
        return logExcerpt(withoutServiceHosts(urlText));
    return logExcerpt(withoutServiceHosts(urlText.left(question + 1) + redactedItems(urlText.mid(question + 1))));
}
