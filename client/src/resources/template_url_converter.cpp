/*
 * Maps page paths on the template service hosts to API URLs through an ordered list of UrlRule
 * objects built in the constructor; each rule carries the query keys its captures are sent as.
 * convert first checks the URL's host against the configured hosts, then applies the first rule
 * whose pattern matches the whole path, adding the access code. idOf matches the same rules on any
 * host. templateIdOf works on raw text instead, for both the page form and the API form of a
 * standard template URL. One instance is created on first use and shared.
 */
#include "template_url_converter.h"

#include "services_config.h"
#include "url_redaction.h"

#include <QLoggingCategory>

namespace {

const QString kVersionKey = QStringLiteral("version");

} // namespace

TemplateUrlConverter *TemplateUrlConverter::instance()
{
    // Created once on first use, thread-safely; never destroyed.
    static TemplateUrlConverter *const object = new TemplateUrlConverter;
    return object;
}

QString TemplateUrlConverter::productionHost()
{
    // Empty when zr_services.ini has no "gateway" key.
    return ServicesConfig::value(ServicesConfig::HostsGroup, QStringLiteral("gateway"));
}

QStringList TemplateUrlConverter::otherServiceHosts()
{
    QStringList hosts;
    // Hosts are returned in this key order, and keys without a value are left out.
    for (const char *key : {"gatewayPreRelease", "gatewaySandbox", "gatewayDaily", "regionalPreRelease", "regional"}) {
        const QString host = ServicesConfig::value(ServicesConfig::HostsGroup, QString::fromLatin1(key));
        if (!host.isEmpty())
            hosts.append(host);
    }
    return hosts;
}

// In each group, capture 1 is the id and capture 2 the version. The trailing-slash forms carry no
// version. For example, /template/standard/42/7 becomes
// getStandardTemplate.json?template_id=42&version=7&encrypted=1&encryptionCode= followed by the
// code.
TemplateUrlConverter::TemplateUrlConverter()
    : m_accessCode(ServicesConfig::value(QStringLiteral("templateService"), QStringLiteral("encryptionCode")))
{
    const QString standard = QStringLiteral("/hazeprint/template/getStandardTemplate.json");
    addRule(QStringLiteral("^/template/standard/(\\d+)$"), standard, QStringLiteral("template_id"), false);
    addRule(QStringLiteral("^/template/standard/(\\d+)/$"), standard, QStringLiteral("template_id"), false);
    addRule(QStringLiteral("^/template/standard/(\\d+)/(\\d+)$"), standard, QStringLiteral("template_id"), true);
    const QString isv = QStringLiteral("/hazeprint/template/getIsvTemplate.json");
    addRule(QStringLiteral("^/template/isv/(\\d+)$"), isv, QStringLiteral("template_id"), false);
    addRule(QStringLiteral("^/template/isv/(\\d+)/$"), isv, QStringLiteral("template_id"), false);
    addRule(QStringLiteral("^/template/isv/(\\d+)/(\\d+)$"), isv, QStringLiteral("template_id"), true);
    const QString seller = QStringLiteral("/hazeprint/template/getUserTemplate.json");
    addRule(QStringLiteral("^/template/seller/(\\d+)$"), seller, QStringLiteral("user_template_id"), false);
    addRule(QStringLiteral("^/template/seller/(\\d+)/$"), seller, QStringLiteral("user_template_id"), false);
    addRule(QStringLiteral("^/template/seller/(\\d+)/(\\d+)$"), seller, QStringLiteral("user_template_id"), true);
    const QString area = QStringLiteral("/hazeprint/customArea/queryCustomAreaList4Qop.json");
    addRule(QStringLiteral("^/template/customArea/(\\d+)$"), area, QStringLiteral("custom_area_id"), false);
    addRule(QStringLiteral("^/template/customArea/(\\d+)/$"), area, QStringLiteral("custom_area_id"), false);
    addRule(QStringLiteral("^/template/customArea/(\\d+)/(\\d+)$"), area, QStringLiteral("custom_area_id"), true);
    addRule(QStringLiteral("^/resource/(\\d+)$"), QStringLiteral("/print/resource/getResource.json"),
            QStringLiteral("resourceId"), false);
    const QString single = QStringLiteral("/hazeprint/customAreaSingle/queryCustomAreaSingle.json");
    // Seller rules send capture 1 as seller_id and capture 2 as appkey, with a third capture as
    // the version. For example, /template/customAreaSingle/5/9/2 gives
    // seller_id=5&appkey=9&version=2.
    addSellerRule(QStringLiteral("^/template/customAreaSingle/(\\d+)/(\\d+)$"), single, false);
    addSellerRule(QStringLiteral("^/template/customAreaSingle/(\\d+)/(\\d+)/(\\d+)$"), single, true);

    const QString production = productionHost();
    // Empty hosts are never inserted here or by otherServiceHosts, so a URL without a host is
    // never rewritten.
    if (!production.isEmpty())
        m_hosts.insert(production);
    for (const QString &host : otherServiceHosts())
        m_hosts.insert(host);
}

void TemplateUrlConverter::addRule(const QString &pattern, const QString &apiPath, const QString &idKey,
                                   bool withVersion)
{
    // Keys are capture numbers, and withVersion is passed only for patterns that have a second
    // group.
    QMap<int, QString> keys{{1, idKey}};
    if (withVersion)
        keys.insert(2, kVersionKey);
    m_rules.append(UrlRule(pattern, apiPath, keys));
}

void TemplateUrlConverter::addSellerRule(const QString &pattern, const QString &apiPath, bool withVersion)
{
    QMap<int, QString> keys{{1, QStringLiteral("seller_id")}, {2, QStringLiteral("appkey")}};
    if (withVersion)
        keys.insert(3, kVersionKey);
    m_rules.append(UrlRule(pattern, apiPath, keys));
}

QUrl TemplateUrlConverter::convert(const QUrl &url) const
{
    // Hosts are compared as exact decoded text, and URLs on any other host come back untouched.
    if (!m_hosts.contains(url.host(QUrl::FullyDecoded)))
        return url;
    const QString path = url.path(QUrl::FullyDecoded);
    // The first matching rule wins; a path that no rule matches returns the original URL.
    for (const UrlRule &rule : m_rules) {
        if (rule.matches(path)) {
            const QUrl converted = rule.apply(url, m_accessCode);
            qDebug().noquote() << "Template URL" << redactedUrl(url) << "rewritten to" << redactedUrl(converted);
            return converted;
        }
    }
    return url;
}

QString TemplateUrlConverter::idOf(const QUrl &url) const
{
    // Unlike convert, no host check is made, so any URL whose path fits a rule yields an id.
    const QString path = url.path(QUrl::FullyDecoded);
    for (const UrlRule &rule : m_rules) {
        if (rule.matches(path))
            return rule.firstCapture(path);
    }
    return QString();
}

QString TemplateUrlConverter::templateIdOf(const QString &urlText)
{
    const QString standard = QStringLiteral("/standard/");
    const int standardAt = urlText.indexOf(standard);
    if (standardAt > 0) {
        const QString rest = urlText.mid(standardAt + standard.size());
        const int slash = rest.indexOf(QLatin1Char('/'));
        return slash > 0 ? rest.left(slash) : rest;
    }
    const QString api = QStringLiteral("/getStandardTemplate.json?");
    const int apiAt = urlText.indexOf(api);
    if (apiAt > 0) {
        // The first part named exactly template_id wins, and its value is returned without
        // percent-decoding. For example, "...getStandardTemplate.json?version=3&template_id=42"
        // gives "42".
        const QStringList parts = urlText.mid(apiAt + api.size()).split(QLatin1Char('&'), Qt::SkipEmptyParts);
        for (const QString &part : parts) {
            const int equals = part.indexOf(QLatin1Char('='));
            if (equals > 0 && part.left(equals) == QLatin1String("template_id"))
                return part.mid(equals + 1);
        }
    }
    return QString();
}
