#include "raw_print_listener.h"

#include <QTcpSocket>
#include <QTest>

RawPrintListener::RawPrintListener(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &RawPrintListener::accept);
}

bool RawPrintListener::listen()
{
    // Port 0 lets the system pick a free port, which port() then reports.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

void RawPrintListener::hold()
{
    m_server.pauseAccepting();
}

bool RawPrintListener::waitForJobs(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_received.size() >= count; }, timeoutMs);
}

void RawPrintListener::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        m_pending.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { m_pending[socket] += socket->readAll(); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_received.append(m_pending.take(socket) + socket->readAll());
            socket->deleteLater();
        });
    }
}
