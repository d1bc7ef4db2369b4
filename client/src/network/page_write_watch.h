#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QTcpSocket;

// Watches that what is written to a page's connection leaves: a page that
// reads nothing moves neither the kernel's send queue of its connection nor,
// when it is on this machine, the receive queue of its own socket; one of
// whose queues neither has moved for the stall time while the client still
// holds bytes for it does not read. Qt hands the kernel more only once half
// of what the kernel holds has gone, so Qt's writes alone cannot tell a slow
// reader from none; nor can the send queue alone: the reader's kernel opens
// its window again only once a large part of its buffer (at least a
// segment, 64 KiB on loopback) is free, which at 20 KB/s takes seconds.
class PageWriteWatch : public QObject
{
    Q_OBJECT
public:
    // A page that takes nothing for this long is stalled.
    static constexpr int StallMs = 10000;
    // Tests shorten it; 0 restores the default.
    static void setStallForTests(int ms);

    // The connection is not owned. A stall time of 0 is StallMs, or what
    // tests set.
    explicit PageWriteWatch(QTcpSocket *connection, QObject *parent = nullptr, int stallMs = 0);

    // Bytes written to the connection that the client still holds, the
    // encrypted ones of a TLS connection included.
    static qint64 waitingBytes(const QTcpSocket *connection);

    // Something was written: watched until the client holds none of it.
    void watch();
    void stop();

signals:
    // Nothing the client holds for the page has left for the stall time.
    void stalled();

private:
    void check();

    QTcpSocket *m_connection;
    const int m_stallMs;
    QTimer m_check;
    QElapsedTimer m_sinceMoved;
    // What the kernel held at the last check, -1 when it cannot tell.
    qint64 m_kernelHeld = -1;
    // What the page's socket held unread at the last check, -1 when it
    // cannot be told.
    qint64 m_peerUnread = -1;
    // Checks in a row that saw nothing move: time this thread did not run
    // is not the page's.
    int m_stillChecks = 0;
    // Whether Qt handed the kernel bytes since the last check.
    bool m_written = false;
};
