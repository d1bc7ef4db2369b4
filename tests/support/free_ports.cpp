#include "free_ports.h"

#include <QCoreApplication>
#include <QTcpServer>

namespace {

bool canListen(quint16 port)
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, port);
}

} // namespace

quint16 freeLoopbackPorts(int count)
{
    // Spread by process, so tests running side by side start apart.
    const int start = 20000 + int(QCoreApplication::applicationPid() % 1000) * 10;
    for (int first = start; first < 32000 - count; first += count) {
        bool free = true;
        for (int i = 0; i < count && free; ++i)
            free = canListen(quint16(first + i));
        if (free)
            return quint16(first);
    }
    return 0;
}
