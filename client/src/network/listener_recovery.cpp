/*
 * Logs each accept failure of a server and, after the pause in g_acceptRetryMs, resumes accepting
 * if it still listens. The timer's context is the server, so it does not fire after the server is
 * gone.
 */
#include "listener_recovery.h"

#include <QTcpServer>
#include <QTimer>
#include <QtDebug>

namespace {

int g_acceptRetryMs = 1000;

} // namespace

int acceptRetryMs()
{
    return g_acceptRetryMs;
}

void setAcceptRetryMs(int milliseconds)
{
    g_acceptRetryMs = milliseconds;
}

void keepAccepting(QTcpServer *server)
{
    QObject::connect(server, &QTcpServer::acceptError, server, [server](QAbstractSocket::SocketError error) {
        qWarning() << "Server at port" << server->serverPort() << "failed to accept:" << error
                   << server->errorString();
        QTimer::singleShot(g_acceptRetryMs, server, [server] {
            if (server->isListening())
                server->resumeAccepting();
        });
    });
}
