#pragma once

#include <QByteArrayList>
#include <QHash>
#include <QTcpServer>

// The printer end of a socket:// queue on 127.0.0.1: keeps what every
// connection sent once the sender closes it.
class RawPrintListener : public QObject
{
    Q_OBJECT

public:
    explicit RawPrintListener(QObject *parent = nullptr);

    bool listen();
    quint16 port() const { return m_server.serverPort(); }

    // From now on connections wait unaccepted and are never closed: the
    // job that opened one stays printing until it is cancelled.
    void hold();

    QByteArrayList received() const { return m_received; }
    bool waitForJobs(int count, int timeoutMs = 20000);

private:
    void accept();

    QTcpServer m_server;
    QByteArrayList m_received;
    QHash<QTcpSocket *, QByteArray> m_pending;
};
