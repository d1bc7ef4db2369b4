#pragma once

#include "abstract_config.h"

#include <QNetworkProxy>

// The network proxy of the whole program, group "Proxy". Reads the keys of
// earlier versions ("mainType", "ip", "needAccount") until the proxy is
// stored again. The password is kept encrypted; see DataProtection.
class ProxyConfig : public AbstractConfig
{
public:
    explicit ProxyConfig(SettingsStore *settings = nullptr);

    QNetworkProxy proxy() const;
    // Stores the proxy in the current keys only, then syncs.
    void setProxy(const QNetworkProxy &proxy);

    // Installs the stored proxy for every connection of the program.
    void applyProxy() const;
    static void applyProxy(const QNetworkProxy &proxy);

    // The key file that protects the password, beside the settings file.
    QString keyFilePath() const;
};
