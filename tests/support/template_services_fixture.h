/*
 * Writes fixed host names and an access code into the services INI file at
 * ServicesConfig::filePath(), so tests can compare what is read back against these constants.
 * write creates the file's folder, then sets keys in the hosts and templateService groups.
 */
#pragma once

#include "services_config.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

// Test values for the template service in zr_services.ini.
namespace TemplateServicesFixture {

inline const QString production = QStringLiteral("gw.test");
inline const QString preRelease = QStringLiteral("pre-gw.test");
inline const QString sandbox = QStringLiteral("sandbox-gw.test");
inline const QString daily = QStringLiteral("daily-gw.test");
inline const QString regionalPreRelease = QStringLiteral("pre-gw.region.test");
inline const QString regional = QStringLiteral("gw.region.test");
inline const QString accessCode = QStringLiteral("q7x2k9");

inline void write()
{
    const QString path = ServicesConfig::filePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSettings writes its changes back at the latest when it is destroyed, here at the end of
    // write.
    QSettings file(path, QSettings::IniFormat);
    // A key with a slash is stored as group and key: "hosts/gateway" becomes gateway=gw.test under
    // [hosts].
    file.setValue(QStringLiteral("hosts/gateway"), production);
    file.setValue(QStringLiteral("hosts/gatewayPreRelease"), preRelease);
    file.setValue(QStringLiteral("hosts/gatewaySandbox"), sandbox);
    file.setValue(QStringLiteral("hosts/gatewayDaily"), daily);
    file.setValue(QStringLiteral("hosts/regionalPreRelease"), regionalPreRelease);
    file.setValue(QStringLiteral("hosts/regional"), regional);
    file.setValue(QStringLiteral("templateService/encryptionCode"), accessCode);
}

} // namespace TemplateServicesFixture
