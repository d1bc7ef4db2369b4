#pragma once

#include "abstract_config.h"

#include <QHostAddress>

// Where the local WebSocket servers listen, group "SocketInfo".
class WebSocketConfig : public AbstractConfig
{
public:
    explicit WebSocketConfig(SettingsStore *settings = nullptr);

    // Empty text means any address.
    QHostAddress listenAddress() const;
    void setListenAddress(const QHostAddress &address);

    // Ports are stored as signed 16-bit numbers and read back by their low
    // 16 bits. The legacy "webPort" wins while it exists.
    quint16 nonSecurePort() const;
    void setNonSecurePort(quint16 port);

    quint16 securePort() const;
    void setSecurePort(quint16 port);
};
