#pragma once

#include "services_config.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QSettings>
#include <QStringList>

// Test values of the gateway's zr_services.ini entries: made-up keys and
// secrets, hosts given by the test (loopback).
namespace GatewayFixture {

inline const QString appKey = QStringLiteral("31415926");
inline const QString appSecret = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
inline const QString sandboxAppKey = QStringLiteral("2718281828");
inline const QString sandboxAppSecret = QStringLiteral("sandbox0123456789abcdef012345678");
inline const QString path = QStringLiteral("/hazeprint/clientApi/invoke.json");

// Writes every entry, leaving out the keys named in "without" ("group/key").
inline void write(const QString &host, const QString &sandboxHost, const QStringList &without = {})
{
    const QString file = ServicesConfig::filePath();
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile::remove(file);
    QSettings settings(file, QSettings::IniFormat);
    const QList<QPair<QString, QString>> entries = {
        {QStringLiteral("gateway/appKey"), appKey},
        {QStringLiteral("gateway/appSecret"), appSecret},
        {QStringLiteral("gateway/sandboxAppKey"), sandboxAppKey},
        {QStringLiteral("gateway/sandboxAppSecret"), sandboxAppSecret},
        {QStringLiteral("hosts/gateway"), host},
        {QStringLiteral("hosts/gatewaySandbox"), sandboxHost},
    };
    for (const auto &entry : entries) {
        if (!without.contains(entry.first))
            settings.setValue(entry.first, entry.second);
    }
}

// A form body or URL query read the way the gateway reads it: items split
// at "&", name and value at the first "=", "+" a blank, "%XX" one byte.
inline QMap<QString, QString> formItems(const QByteArray &encoded)
{
    const auto decode = [](QByteArray part) {
        return QString::fromUtf8(QByteArray::fromPercentEncoding(part.replace('+', ' ')));
    };
    QMap<QString, QString> items;
    for (const QByteArray &pair : encoded.split('&')) {
        const int equals = pair.indexOf('=');
        if (equals < 0)
            items.insert(decode(pair), QString());
        else
            items.insert(decode(pair.left(equals)), decode(pair.mid(equals + 1)));
    }
    return items;
}

} // namespace GatewayFixture
