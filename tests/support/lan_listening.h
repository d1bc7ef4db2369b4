#pragma once

#include "configuration.h"
#include "network_namespaces.h"
#include "web_socket_config.h"
#include "web_socket_manager.h"

#include <QScopeGuard>
#include <QSslConfiguration>

// The client's machine is the first namespace, a host of the network the
// second: the manager starts in the first, listening on every address.
// The listen address is this machine's alone again when the guard ends.
[[nodiscard]] inline auto startOnTheLan(NetworkNamespaces &network, WebSocketManager &manager,
                                        const QSslConfiguration &ssl, bool &started)
{
    WebSocketConfig *config = Configuration::instance()->webSocketConfig();
    config->setListenAddress(QHostAddress::AnyIPv4);
    started = false;
    network.runInside(0, [&] { started = manager.start(ssl); });
    return qScopeGuard([config] { config->setListenAddress(QHostAddress::LocalHost); });
}
