#include "page_write_watch.h"

#include "socket_send_queue.h"

#include <QSslSocket>
#include <QTcpSocket>

namespace {

int defaultStallMs = PageWriteWatch::StallMs;

// Looks this many times within the stall time.
constexpr int ChecksPerStall = 10;

} // namespace

void PageWriteWatch::setStallForTests(int ms)
{
    defaultStallMs = ms > 0 ? ms : StallMs;
}

PageWriteWatch::PageWriteWatch(QTcpSocket *connection, QObject *parent, int stallMs)
    : QObject(parent)
    , m_connection(connection)
    , m_stallMs(stallMs > 0 ? stallMs : defaultStallMs)
{
    connect(m_connection, &QIODevice::bytesWritten, this, [this] { m_written = true; });
    connect(&m_check, &QTimer::timeout, this, &PageWriteWatch::check);
}

qint64 PageWriteWatch::waitingBytes(const QTcpSocket *connection)
{
    qint64 bytes = connection->bytesToWrite();
    if (const auto *secure = qobject_cast<const QSslSocket *>(connection))
        bytes += secure->encryptedBytesToWrite();
    return bytes;
}

void PageWriteWatch::watch()
{
    if (m_check.isActive() || waitingBytes(m_connection) == 0)
        return;
    m_written = false;
    m_kernelHeld = SocketSendQueue::heldBytes(m_connection->socketDescriptor());
    m_peerUnread = SocketSendQueue::peerUnreadBytes(m_connection->socketDescriptor());
    m_stillChecks = 0;
    m_sinceMoved.start();
    m_check.start(qMax(1, m_stallMs / ChecksPerStall));
}

void PageWriteWatch::stop()
{
    m_check.stop();
}

void PageWriteWatch::check()
{
    if (waitingBytes(m_connection) == 0) {
        m_check.stop();
        return;
    }
    // The kernel's queue grows only by what Qt hands it, so a queue that
    // shrank, or took more, moved; the page's grows only by what leaves the
    // client's, so one that shrank was read.
    const qintptr descriptor = m_connection->socketDescriptor();
    const qint64 held = SocketSendQueue::heldBytes(descriptor);
    const qint64 peerUnread = SocketSendQueue::peerUnreadBytes(descriptor);
    const bool moved = m_written || (held >= 0 && held < m_kernelHeld)
        || (peerUnread >= 0 && peerUnread < m_peerUnread);
    m_written = false;
    m_kernelHeld = held;
    m_peerUnread = peerUnread;
    if (moved) {
        m_stillChecks = 0;
        m_sinceMoved.start();
    } else if (++m_stillChecks >= ChecksPerStall && m_sinceMoved.elapsed() >= m_stallMs) {
        m_check.stop();
        emit stalled();
    }
}
