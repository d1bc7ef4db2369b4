/*
 * Writes zr_services.ini at the path ServicesConfig reports, creating its folder first. The
 * HTTPDNS service URL comes from the caller; the account, secret and host names are fixed test
 * values. Those constants are public so tests can compare what the client sends or uses against
 * them.
 */
#pragma once

#include "services_config.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

// Test values for zr_services.ini: loopback service, made-up account.
namespace ServicesFixture {

inline const QString accountId = QStringLiteral("604817");
inline const QString secret = QStringLiteral("0123456789abcdef0123456789abcdef");
inline const QString contentHost = QStringLiteral("cdn.test");

inline void write(const QString &httpDnsServiceUrl)
{
    const QString path = ServicesConfig::filePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSettings writes the values out when this object goes out of scope at the end of write().
    QSettings file(path, QSettings::IniFormat);
    file.setValue(QStringLiteral("httpdns/serviceUrl"), httpDnsServiceUrl);
    file.setValue(QStringLiteral("httpdns/accountId"), accountId);
    file.setValue(QStringLiteral("httpdns/secret"), secret);
    file.setValue(QStringLiteral("hosts/content"), contentHost);
    file.setValue(QStringLiteral("hosts/gateway"), QStringLiteral("gateway.test"));
    file.setValue(QStringLiteral("hosts/gatewaySandbox"), QStringLiteral("sandbox.test"));
    file.setValue(QStringLiteral("hosts/advertising"), QStringLiteral("ads.test"));
}

} // namespace ServicesFixture
