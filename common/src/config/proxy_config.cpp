/*
 * Builds the program's network proxy from the "Proxy" group and writes it back. proxy() reads
 * either the older single "mainType" choice or the detailed type, host, port and account keys.
 * setProxy() removes the older keys, so later reads always take the detailed path. The password
 * passes through DataProtection with a key file kept beside the settings file. applyProxy() then
 * installs the result for the whole program through Qt's proxy factory.
 */
#include "proxy_config.h"

#include "data_protection.h"

#include <QDebug>
#include <QFileInfo>
#include <QNetworkProxyFactory>

namespace {

// Maps a stored integer back to a Qt proxy kind. Only the six listed enum values pass through; any
// other number, such as 99, gives NoProxy.
QNetworkProxy::ProxyType toProxyType(int stored)
{
    switch (stored) {
    case QNetworkProxy::DefaultProxy:
    case QNetworkProxy::Socks5Proxy:
    case QNetworkProxy::NoProxy:
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::HttpCachingProxy:
    case QNetworkProxy::FtpCachingProxy:
        return static_cast<QNetworkProxy::ProxyType>(stored);
    default:
        // Not a proxy kind: the key's default.
        return QNetworkProxy::NoProxy;
    }
}

} // namespace

ProxyConfig::ProxyConfig(SettingsStore *settings)
    : AbstractConfig(QStringLiteral("Proxy"), settings)
{
}

QString ProxyConfig::keyFilePath() const
{
    // Example: for a settings file at /home/u/cfg/app.ini this gives /home/u/cfg/zr_print.key.
    return QFileInfo(settingsStore()->fileName()).absolutePath() + QStringLiteral("/zr_print.key");
}

QNetworkProxy ProxyConfig::proxy() const
{
    const QVariant mainType = value(QStringLiteral("mainType"));
    // The older layout: 0 means no proxy, and any value other than 2 means the system's proxy.
    // Both absent and 2 fall through to the detailed keys below.
    if (!mainType.isNull() && mainType.toInt() != 2) {
        const bool none = mainType.toInt() == 0;
        return QNetworkProxy(none ? QNetworkProxy::NoProxy : QNetworkProxy::DefaultProxy);
    }

    // Missing keys default to NoProxy and port 3128; the host comes from "host" or the older "ip"
    // key, or else "localhost".
    QNetworkProxy result(toProxyType(value(QStringLiteral("type"), int(QNetworkProxy::NoProxy)).toInt()));
    result.setHostName(valueWithFallback(QStringLiteral("host"), QStringLiteral("ip"),
                                         QStringLiteral("localhost")).toString());
    result.setPort(static_cast<quint16>(value(QStringLiteral("port"), 3128).toInt()));

    const QVariant needAccount = value(QStringLiteral("needAccount"));
    // An absent "needAccount" counts as true, so user and password are read for every entry that
    // setProxy wrote.
    if (needAccount.isNull() || needAccount.toBool()) {
        result.setUser(value(QStringLiteral("user"), QString()).toString());
        const QString stored = value(QStringLiteral("password"), QString()).toString();
        // A password that cannot be decrypted becomes an empty password, with a warning, instead
        // of failing the whole proxy.
        const std::optional<QString> password = DataProtection(keyFilePath()).unprotect(stored);
        if (!password)
            qWarning() << "The stored proxy password cannot be decrypted; using an empty password";
        result.setPassword(password.value_or(QString()));
    }
    return result;
}

void ProxyConfig::setProxy(const QNetworkProxy &proxy)
{
    // With "mainType" gone, the next proxy() call reads the keys written below.
    remove(QStringLiteral("mainType"));
    remove(QStringLiteral("ip"));
    remove(QStringLiteral("needAccount"));

    setValue(QStringLiteral("type"), int(proxy.type()));
    setValue(QStringLiteral("host"), proxy.hostName());
    setValue(QStringLiteral("port"), int(proxy.port()));
    setValue(QStringLiteral("user"), proxy.user());

    // No password needs no key; one that cannot be protected is dropped
    // rather than written in the clear.
    QString stored;
    if (!proxy.password().isEmpty()) {
        stored = DataProtection(keyFilePath()).protect(proxy.password()).value_or(QString());
        if (stored.isEmpty())
            qWarning() << "The proxy password cannot be protected and is not stored";
    }
    setValue(QStringLiteral("password"), stored);
    // Flushed at once, so the stored proxy survives even if the program stops soon after.
    sync();
}

void ProxyConfig::applyProxy() const
{
    applyProxy(proxy());
}

void ProxyConfig::applyProxy(const QNetworkProxy &proxy)
{
    // DefaultProxy stands for "use the system's settings", so no explicit proxy is installed in
    // that case.
    if (proxy.type() == QNetworkProxy::DefaultProxy) {
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        return;
    }
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QNetworkProxy::setApplicationProxy(proxy);
}
