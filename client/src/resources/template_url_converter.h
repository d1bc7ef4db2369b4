#pragma once

#include "url_rule.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

// Rewrites the page URLs of templates, custom areas and resources on the
// template service hosts into the API URLs that return their content,
// encrypted, with the client's access code. Other URLs pass unchanged.
class TemplateUrlConverter
{
public:
    static TemplateUrlConverter *instance();

    // Hosts and access code come from zr_services.ini.
    TemplateUrlConverter();

    QUrl convert(const QUrl &url) const;
    // Capture 1 of the first rule matching the path, on any host.
    QString idOf(const QUrl &url) const;
    // The template id of a standard template's page URL or of its API URL.
    static QString templateIdOf(const QString &urlText);

    // The production service host, and the pre-release, test and regional
    // hosts beside it (those present in zr_services.ini).
    static QString productionHost();
    static QStringList otherServiceHosts();

private:
    void addRule(const QString &pattern, const QString &apiPath, const QString &idKey, bool withVersion);
    void addSellerRule(const QString &pattern, const QString &apiPath, bool withVersion);

    QList<UrlRule> m_rules;
    QSet<QString> m_hosts;
    QString m_accessCode;
};
