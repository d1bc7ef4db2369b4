#include "web_socket_frame_reader.h"

#include "message_text_pool.h"

#include <QTcpSocket>
#include <QtEndian>

#include <cstring>

#include <poll.h>

namespace {

enum OpCode { Continuation = 0x0, Text = 0x1, Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA };
constexpr int MaxHeaderBytes = 14;
constexpr quint64 MaxControlPayload = 125;
// Binary messages are read and dropped in pieces of this size.
constexpr qint64 DiscardChunk = 64 * 1024;
constexpr int PaceCheckMs = 250;
constexpr int PeerWatchMs = 250;
// The close codes the client sends of its own.
constexpr int GoingAway = 1001;
constexpr int ProtocolError = 1002;
constexpr int WrongDatatype = 1007;
constexpr int TooMuchData = 1009;

bool isControl(int opCode)
{
    return opCode & 0x8;
}

// Codes a close frame may carry (RFC 6455, 7.4): none of those only an
// endpoint may set for itself.
bool isValidCloseCode(quint16 code)
{
    return (code >= 1000 && code <= 1011 && code != 1004 && code != 1005 && code != 1006)
        || (code >= 3000 && code <= 4999);
}

// XORs the payload bytes from offset on with the frame's key, a word at a
// time.
void unmask(char *data, qint64 size, const uchar key[4], quint64 offset)
{
    uchar rotated[4];
    for (int i = 0; i < 4; ++i)
        rotated[i] = key[(offset + quint64(i)) % 4];
    quint32 word;
    std::memcpy(&word, rotated, sizeof word);
    qint64 at = 0;
    for (; at + 4 <= size; at += 4) {
        quint32 value;
        std::memcpy(&value, data + at, sizeof value);
        value ^= word;
        std::memcpy(data + at, &value, sizeof value);
    }
    for (; at < size; ++at)
        data[at] = char(data[at] ^ rotated[at % 4]);
}

} // namespace


bool WebSocketFrameReader::Utf8Check::add(const char *text, qint64 size)
{
    const auto *at = reinterpret_cast<const uchar *>(text);
    const uchar *end = at + size;
    while (at < end) {
        if (m_following == 0) {
            quint64 eight;
            if (end - at >= 8 && (std::memcpy(&eight, at, 8), !(eight & 0x8080808080808080ULL))) {
                at += 8;
                continue;
            }
            const uchar lead = *at++;
            if (lead < 0x80)
                continue;
            // The range of the byte after the lead rules out overlong
            // forms, surrogates and points past U+10FFFF as soon as it comes.
            m_low = 0x80;
            m_high = 0xBF;
            if (lead >= 0xC2 && lead <= 0xDF) {
                m_following = 1;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                m_following = 2;
                if (lead == 0xE0)
                    m_low = 0xA0;
                else if (lead == 0xED)
                    m_high = 0x9F;
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                m_following = 3;
                if (lead == 0xF0)
                    m_low = 0x90;
                else if (lead == 0xF4)
                    m_high = 0x8F;
            } else {
                return false;
            }
            continue;
        }
        const uchar next = *at++;
        if (next < m_low || next > m_high)
            return false;
        m_low = 0x80;
        m_high = 0xBF;
        --m_following;
    }
    return true;
}

WebSocketFrameReader::WebSocketFrameReader(QTcpSocket *connection, PageByteBudget *budget, const QString &party,
                                           quint64 maxMessageSize, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_budget(budget)
    , m_maxMessageSize(maxMessageSize)
{
    if (m_budget)
        m_account = m_budget->open(party);
    connect(m_connection, &QIODevice::readyRead, this, &WebSocketFrameReader::readAvailable);
    connect(m_connection, &QIODevice::bytesWritten, this, &WebSocketFrameReader::sendPendingPong);
    m_pace.setInterval(PaceCheckMs);
    connect(&m_pace, &QTimer::timeout, this, &WebSocketFrameReader::checkPace);
    m_peerWatch.setInterval(PeerWatchMs);
    connect(&m_peerWatch, &QTimer::timeout, this, &WebSocketFrameReader::checkPeerGone);
}

WebSocketFrameReader::~WebSocketFrameReader()
{
    if (m_budget) {
        m_budget->give(m_share);
        m_budget->close(m_account);
    }
}

void WebSocketFrameReader::stop()
{
    m_closed = true;
    m_message = QByteArray();
    m_pace.stop();
    m_peerWatch.stop();
    if (m_budget) {
        m_budget->give(m_share);
        m_budget->close(m_account);
    }
}

void WebSocketFrameReader::readAvailable()
{
    readFrames();
    if (m_closed || (!m_inPayload && !m_fragmented))
        m_pace.stop();
    if (m_waitingForBudget && !m_closed)
        m_peerWatch.start();
    else
        m_peerWatch.stop();
}

void WebSocketFrameReader::readFrames()
{
    while (!m_closed && !m_waitingForBudget) {
        if (!m_inPayload && !readHeader())
            return;
        if (!readPayload())
            return;
    }
}

bool WebSocketFrameReader::readHeader()
{
    uchar head[MaxHeaderBytes];
    const qint64 got = m_connection->peek(reinterpret_cast<char *>(head), MaxHeaderBytes);
    if (got < 2)
        return false;
    const bool final = head[0] & 0x80;
    const bool reserved = head[0] & 0x70;
    const int opCode = head[0] & 0x0F;
    const bool masked = head[1] & 0x80;
    quint64 length = head[1] & 0x7F;
    const int lengthBytes = length == 126 ? 2 : length == 127 ? 8 : 0;
    const int size = 2 + lengthBytes + (masked ? 4 : 0);
    if (got < size)
        return false;
    if (lengthBytes == 2)
        length = qFromBigEndian<quint16>(head + 2);
    else if (lengthBytes == 8)
        length = qFromBigEndian<quint64>(head + 2);

    if (reserved) {
        close(ProtocolError, QStringLiteral("Rsv field is non-zero"));
        return false;
    }
    if (length >> 63) {
        close(ProtocolError, QStringLiteral("Highest bit of payload length is not 0."));
        return false;
    }
    if (isControl(opCode)) {
        if (opCode != Close && opCode != Ping && opCode != Pong) {
            close(ProtocolError, QStringLiteral("Used reserved opcode"));
            return false;
        }
        if (!final || length > MaxControlPayload) {
            close(ProtocolError, QStringLiteral("Control frames are at most 125 bytes and never fragmented"));
            return false;
        }
    } else {
        if (opCode != Continuation && opCode != Text && opCode != Binary) {
            close(ProtocolError, QStringLiteral("Used reserved opcode"));
            return false;
        }
        if ((opCode == Continuation) != m_fragmented) {
            close(ProtocolError,
                  m_fragmented ? QStringLiteral("All data frames after the initial data frame must have opcode 0")
                               : QStringLiteral("Received Continuation frame, while there is nothing to continue"));
            return false;
        }
        // Unread: the page learns why from the close code.
        if (length > m_maxMessageSize - m_messageBytes) {
            close(TooMuchData, QStringLiteral("Received message is too big."));
            return false;
        }
        // A text message pays for all of it before it is begun: what a
        // fragmented one may grow to, the rest given back once it ends. One
        // that gave its room back pays for that again.
        if (opCode == Text && !m_headerPaid
            && !payForMessage(final ? qMax(qint64(length) * CopiesHeld, PageByteBudget::LeastMessageCost)
                                    : qint64(m_maxMessageSize) * CopiesHeld))
            return false;
        if (opCode == Continuation && m_yielded && !m_headerPaid
            && !payForMessage(qint64(m_maxMessageSize) * CopiesHeld))
            return false;
    }
    m_headerPaid = false;
    m_connection->skip(size);
    if (!m_inPayload && !m_fragmented) {
        m_begun.start();
        m_lastPaceCheck.start();
        m_clientBusyMs = 0;
        m_consumed = 0;
        m_consumedAtCheck = 0;
        m_silentMs = 0;
        m_yieldedMs = 0;
        m_pace.start();
    }
    m_consumed += quint64(size);

    m_inPayload = true;
    m_opCode = opCode;
    m_final = final;
    if (masked)
        std::copy(head + size - 4, head + size, m_mask);
    else
        std::fill(m_mask, m_mask + 4, 0);
    m_payloadRead = 0;
    m_payloadLeft = length;
    m_controlPayload.clear();
    if (!isControl(opCode)) {
        if (opCode != Continuation) {
            m_text = opCode == Text;
            m_fragmented = !final;
            m_utf8.reset();
        }
        // A message in fragments grows as they come, not fragment by
        // fragment; a large one in one frame is read into the room one
        // before it left.
        if (m_text && opCode == Text) {
            if (final)
                m_message = MessageTextPool::take(int(length));
            else
                m_message.reserve(int(length));
        }
    }
    return true;
}

// Whether the bytes were taken at once; else the header stays in the
// connection until they are ours.
bool WebSocketFrameReader::payForMessage(qint64 bytes)
{
    if (!m_budget)
        return false;
    if (m_budget->take(m_account, bytes, m_share)) {
        m_yielded = false;
        return true;
    }
    m_waitingForBudget = true;
    m_budget->wait(m_account, bytes, &m_share, this, [this] {
        m_waitingForBudget = false;
        m_yielded = false;
        m_headerPaid = true;
        readAvailable();
    });
    return false;
}

bool WebSocketFrameReader::readPayload()
{
    while (m_payloadLeft > 0) {
        const qint64 available = m_connection->bytesAvailable();
        if (available <= 0) {
            // A socket whose buffer was full reads on only once asked for
            // more than its buffer holds: skipping a header to its end
            // does not ask.
            char probe;
            m_connection->peek(&probe, 1);
            return false;
        }
        qint64 bytes = qMin<qint64>(qint64(qMin<quint64>(m_payloadLeft, quint64(available))),
                                    std::numeric_limits<int>::max());
        QByteArray *into = &m_controlPayload;
        QByteArray discarded;
        if (!isControl(m_opCode)) {
            if (m_text) {
                into = &m_message;
            } else {
                bytes = qMin(bytes, DiscardChunk);
                into = &discarded;
            }
        }
        const int at = into->size();
        into->resize(at + int(bytes));
        char *data = into->data() + at;
        const qint64 read = m_connection->read(data, bytes);
        if (read <= 0) {
            into->resize(at);
            return false;
        }
        into->resize(at + int(read));
        unmask(data, read, m_mask, m_payloadRead);
        m_consumed += quint64(read);
        m_payloadRead += quint64(read);
        m_payloadLeft -= quint64(read);
        if (!isControl(m_opCode)) {
            m_messageBytes += quint64(read);
            if (m_text && !m_utf8.add(data, read)) {
                close(WrongDatatype, QStringLiteral("Invalid UTF-8 code encountered."));
                return false;
            }
        }
    }
    m_inPayload = false;
    finishFrame();
    return true;
}

void WebSocketFrameReader::finishFrame()
{
    switch (m_opCode) {
    case Ping:
        answerPing();
        return;
    case Pong:
        return;
    case Close: {
        int code = 1000;
        QString reason;
        if (m_controlPayload.size() == 1) {
            close(ProtocolError, QStringLiteral("Payload of close frame is too small."));
            return;
        }
        if (m_controlPayload.size() > 1) {
            code = qFromBigEndian<quint16>(m_controlPayload.constData());
            const QByteArray givenReason = m_controlPayload.mid(2);
            Utf8Check check;
            if (!isValidCloseCode(quint16(code))) {
                close(ProtocolError, QStringLiteral("Invalid close code %1 detected.").arg(code));
                return;
            }
            if (!check.add(givenReason.constData(), givenReason.size()) || !check.isWhole()) {
                close(WrongDatatype, QStringLiteral("Invalid UTF-8 code encountered."));
                return;
            }
            reason = QString::fromUtf8(givenReason);
        }
        // Answered with the page's own code, which may be one of the
        // application's (3000-4999) that the QWebSocket has no name for.
        QByteArray answer;
        answer.append(char(0x80 | Close));
        answer.append(char(2));
        answer.append(char(code >> 8)).append(char(code & 0xFF));
        m_connection->write(answer);
        stop();
        emit closedByPage(code, reason);
        m_connection->disconnectFromHost();
        return;
    }
    default:
        if (m_final)
            finishMessage();
    }
}

void WebSocketFrameReader::finishMessage()
{
    const bool text = m_text;
    const quint64 bytes = m_messageBytes;
    m_fragmented = false;
    m_messageBytes = 0;
    if (!text) {
        emit binaryMessageReceived();
        return;
    }
    if (!m_utf8.isWhole()) {
        close(WrongDatatype, QStringLiteral("Invalid UTF-8 code encountered."));
        return;
    }
    if (m_budget)
        m_budget->shrink(m_share, qMax(qint64(bytes) * CopiesHeld, PageByteBudget::LeastMessageCost));
    QByteArray message;
    message.swap(m_message);
    const PageByteBudget::Share share = m_share;
    m_share = PageByteBudget::Share();
    emit textMessageReceived(message, share);
}

// One pong at a time: a page that pings faster than it reads gets the
// latest once the one before has left.
void WebSocketFrameReader::answerPing()
{
    m_pendingPong = m_controlPayload;
    m_pongPending = true;
    sendPendingPong();
}

void WebSocketFrameReader::sendPendingPong()
{
    if (!m_pongPending || m_closed || m_connection->bytesToWrite() > 0)
        return;
    m_pongPending = false;
    QByteArray pong;
    pong.append(char(0x80 | Pong));
    pong.append(char(m_pendingPong.size()));
    pong.append(m_pendingPong);
    m_connection->write(pong);
    emit wrote();
}

void WebSocketFrameReader::checkPace()
{
    if (m_closed || (!m_inPayload && !m_fragmented)) {
        m_pace.stop();
        return;
    }
    // Time this thread was too busy to read, or the message waited for
    // room, is the client's, not the page's.
    const qint64 sinceLastCheck = m_lastPaceCheck.restart();
    const qint64 late = sinceLastCheck - PaceCheckMs;
    if (m_waitingForBudget)
        m_clientBusyMs += sinceLastCheck;
    else if (late > PaceCheckMs)
        m_clientBusyMs += late;
    else if (m_yielded)
        m_yieldedMs += sinceLastCheck;
    yieldWhenSilent(sinceLastCheck);
    // A message that holds no room does not have to keep pace, only to
    // end within the time the largest one may take.
    const qint64 counted = m_begun.elapsed() - m_clientBusyMs;
    const qint64 paced = counted - m_yieldedMs - PaceGraceMs;
    const qint64 longest = PaceGraceMs + qint64(m_maxMessageSize) * 1000 / LeastBytesPerSecond;
    if ((paced > 0 && m_consumed < quint64(paced * LeastBytesPerSecond / 1000)) || counted > longest)
        close(GoingAway, QStringLiteral("Timeout when reading data from socket: %1 bytes of the message in %2 ms.")
                             .arg(m_consumed)
                             .arg(m_begun.elapsed()));
}

// Only between frames: what the page has sent of a frame is still read
// without waiting.
void WebSocketFrameReader::yieldWhenSilent(qint64 sinceLastCheckMs)
{
    if (m_consumed != m_consumedAtCheck || m_waitingForBudget) {
        m_consumedAtCheck = m_consumed;
        m_silentMs = 0;
        return;
    }
    m_silentMs += sinceLastCheckMs;
    if (m_silentMs < YieldAfterMs || !m_fragmented || m_inPayload || m_share.large == 0 || !m_budget)
        return;
    if (m_budget->yieldLarge(m_share, qMax(qint64(m_messageBytes) * CopiesHeld, PageByteBudget::LeastMessageCost)))
        m_yielded = true;
}

// A connection that is not read is not watched by the QTcpSocket either once
// its buffer is full; a page that leaves while it waits gives back its turn
// at once.
void WebSocketFrameReader::checkPeerGone()
{
    if (!m_waitingForBudget || m_closed) {
        m_peerWatch.stop();
        return;
    }
    pollfd watched{int(m_connection->socketDescriptor()), POLLRDHUP, 0};
    if (::poll(&watched, 1, 0) <= 0 || !(watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)))
        return;
    stop();
    m_connection->abort();
}

void WebSocketFrameReader::close(int code, const QString &reason)
{
    stop();
    emit closeRequested(code, reason);
}
