/*
 * Stores where the local WebSocket servers listen, in the "SocketInfo" group. Any-address is kept
 * as empty text. Ports are written as signed 16-bit values and read back through their low 16
 * bits.
 */
#include "web_socket_config.h"

namespace {

quint16 toPort(const QVariant &stored)
{
    // Example: a stored -25536 has low bits 0x9C40, which reads back as 40000.
    return static_cast<quint16>(stored.toInt() & 0xFFFF);
}

QVariant fromPort(quint16 port)
{
    // Example: port 40000 becomes qint16 -25536 and is stored as that number.
    return static_cast<int>(static_cast<qint16>(port));
}

} // namespace

WebSocketConfig::WebSocketConfig(SettingsStore *settings)
    : AbstractConfig(QStringLiteral("SocketInfo"), settings)
{
}

QHostAddress WebSocketConfig::listenAddress() const
{
    const QString text = value(QStringLiteral("listenAddress"), QString()).toString();
    if (text.isEmpty())
        return QHostAddress(QHostAddress::Any);
    return QHostAddress(text);
}

void WebSocketConfig::setListenAddress(const QHostAddress &address)
{
    // Any-address is written as empty text, which listenAddress() reads back as Any.
    const bool any = address == QHostAddress(QHostAddress::Any);
    setValue(QStringLiteral("listenAddress"), any ? QString() : address.toString());
}

quint16 WebSocketConfig::nonSecurePort() const
{
    return toPort(valueWithFallback(QStringLiteral("nonSecurePort"), QStringLiteral("webPort"), 13528));
}

void WebSocketConfig::setNonSecurePort(quint16 port)
{
    remove(QStringLiteral("webPort"));
    setValue(QStringLiteral("nonSecurePort"), fromPort(port));
}

quint16 WebSocketConfig::securePort() const
{
    // With no stored value, the secure port is the non-secure port plus one. Example: 13528 gives
    // 13529, and 65535 wraps to 0.
    const quint16 fallback = static_cast<quint16>(nonSecurePort() + 1);
    return toPort(value(QStringLiteral("securePort"), fallback));
}

void WebSocketConfig::setSecurePort(quint16 port)
{
    setValue(QStringLiteral("securePort"), fromPort(port));
}
