#include "web_socket_frame_reader.h"

#include "message_text_pool.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QtEndian>

#include <cstring>

#include <poll.h>
#include <sys/socket.h>

namespace {

enum OpCode { Continuation = 0x0, Text = 0x1, Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA };
constexpr int MaxHeaderBytes = 14;
constexpr quint64 MaxControlPayload = 125;
// Binary messages are read and dropped in pieces of this size.
constexpr qint64 DiscardChunk = 64 * 1024;
constexpr int PeerWatchMs = 250;
// The close codes the client sends of its own.
constexpr int GoingAway = 1001;
constexpr int ProtocolError = 1002;
constexpr int WrongDatatype = 1007;
constexpr int PolicyViolation = 1008;
constexpr int TooMuchData = 1009;
// A close frame's reason fits a control frame with its code.
constexpr int MaxCloseReasonBytes = MaxControlPayload - 2;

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

// A close frame as the server sends it, unmasked.
QByteArray closeFrame(int code, const QByteArray &reason)
{
    QByteArray frame;
    frame.append(char(0x80 | Close));
    frame.append(char(2 + reason.size()));
    frame.append(char(code >> 8)).append(char(code & 0xFF));
    return frame + reason;
}

// The reason cut to fit, not inside a character.
QByteArray closeReason(const QString &reason)
{
    QByteArray utf8 = reason.toUtf8();
    if (utf8.size() <= MaxCloseReasonBytes)
        return utf8;
    int size = MaxCloseReasonBytes;
    while (size > 0 && (uchar(utf8.at(size)) & 0xC0) == 0x80)
        --size;
    utf8.truncate(size);
    return utf8;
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

WebSocketFrameReader::WebSocketFrameReader(QTcpSocket *connection, PageByteBudget *budget,
                                           const BudgetParty &party, quint64 maxMessageSize, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_budget(budget)
    , m_maxMessageSize(maxMessageSize)
    , m_pace(maxMessageSize)
    , m_frames(party, FrameBurst, FramesPerSecond, LittleFrameUse)
{
    if (m_budget)
        m_account = m_budget->open(party);
    connect(m_connection, &QIODevice::readyRead, this, &WebSocketFrameReader::readAvailable);
    connect(m_connection, &QIODevice::bytesWritten, this, &WebSocketFrameReader::writesMoved);
    m_paceCheck.setInterval(MessagePace::CheckEveryMs);
    connect(&m_paceCheck, &QTimer::timeout, this, &WebSocketFrameReader::checkPace);
    m_peerWatch.setInterval(PeerWatchMs);
    connect(&m_peerWatch, &QTimer::timeout, this, &WebSocketFrameReader::checkPeerGone);
    m_linger.setSingleShot(true);
    connect(&m_linger, &QTimer::timeout, m_connection, &QAbstractSocket::abort);
    // A TLS socket tells of its text written before it has encrypted it,
    // and of the encrypted bytes once they have left.
    m_secure = qobject_cast<QSslSocket *>(m_connection);
    if (m_secure)
        connect(m_secure, &QSslSocket::encryptedBytesWritten, this, &WebSocketFrameReader::shutDownWritesWhenSent);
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
    m_paceCheck.stop();
    m_peerWatch.stop();
    m_frames.leave();
    if (m_budget) {
        m_budget->give(m_share);
        m_budget->close(m_account);
    }
}

void WebSocketFrameReader::readAvailable()
{
    if (m_lingering) {
        drainWhileLingering();
        return;
    }
    readFrames();
    if (m_closed || (!m_inPayload && !m_fragmented))
        m_paceCheck.stop();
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
    FrameHeader header;
    if (!peekHeader(header))
        return false;
    const QString fault = protocolFault(header);
    if (!fault.isNull()) {
        close(ProtocolError, fault);
        return false;
    }
    // Unread: the page learns why from the close code.
    if (!isControl(header.opCode) && header.length > m_maxMessageSize - m_messageBytes) {
        close(TooMuchData, QStringLiteral("Received message is too big."));
        return false;
    }
    if (!payForFrame(header))
        return false;
    if (!takeFrame(header)) {
        close(PolicyViolation, QStringLiteral("Frames come faster than %1 a second.").arg(FramesPerSecond));
        return false;
    }
    m_connection->skip(header.size);
    beginFrame(header);
    return true;
}

// False until the whole header has come.
bool WebSocketFrameReader::peekHeader(FrameHeader &header) const
{
    uchar head[MaxHeaderBytes];
    const qint64 got = m_connection->peek(reinterpret_cast<char *>(head), MaxHeaderBytes);
    if (got < 2)
        return false;
    header.final = head[0] & 0x80;
    header.reserved = head[0] & 0x70;
    header.opCode = head[0] & 0x0F;
    header.masked = head[1] & 0x80;
    header.length = head[1] & 0x7F;
    const int lengthBytes = header.length == 126 ? 2 : header.length == 127 ? 8 : 0;
    header.size = 2 + lengthBytes + (header.masked ? 4 : 0);
    if (got < header.size)
        return false;
    if (lengthBytes == 2)
        header.length = qFromBigEndian<quint16>(head + 2);
    else if (lengthBytes == 8)
        header.length = qFromBigEndian<quint64>(head + 2);
    if (header.masked)
        std::copy(head + header.size - 4, head + header.size, header.mask);
    return true;
}

QString WebSocketFrameReader::protocolFault(const FrameHeader &header) const
{
    if (header.reserved)
        return QStringLiteral("Rsv field is non-zero");
    if (!header.masked)
        return QStringLiteral("Frames from a page must be masked");
    if (header.length >> 63)
        return QStringLiteral("Highest bit of payload length is not 0.");
    const int opCode = header.opCode;
    if (isControl(opCode)) {
        if (opCode != Close && opCode != Ping && opCode != Pong)
            return QStringLiteral("Used reserved opcode");
        if (!header.final || header.length > MaxControlPayload)
            return QStringLiteral("Control frames are at most 125 bytes and never fragmented");
        return QString();
    }
    if (opCode != Continuation && opCode != Text && opCode != Binary)
        return QStringLiteral("Used reserved opcode");
    if ((opCode == Continuation) != m_fragmented) {
        return m_fragmented ? QStringLiteral("All data frames after the initial data frame must have opcode 0")
                            : QStringLiteral("Received Continuation frame, while there is nothing to continue");
    }
    return QString();
}

// A text message pays for all of it before it is begun: what a fragmented
// one may grow to, the rest given back once it ends. One that gave its room
// back pays for that again. False while the frame waits for its bytes.
bool WebSocketFrameReader::payForFrame(const FrameHeader &header)
{
    const bool paid = m_headerPaid;
    m_headerPaid = false;
    if (paid || isControl(header.opCode))
        return true;
    const qint64 whole = qint64(m_maxMessageSize) * CopiesHeld;
    if (header.opCode == Text) {
        const qint64 cost = header.final ? qMax(qint64(header.length) * CopiesHeld, PageByteBudget::LeastMessageCost)
                                         : whole;
        return payForMessage(cost);
    }
    if (header.opCode == Continuation && m_yielded)
        return payForMessage(whole);
    return true;
}

// Pings are counted once answered, as they have their own allowance.
bool WebSocketFrameReader::takeFrame(const FrameHeader &header)
{
    if (header.opCode == Ping || header.opCode == Close)
        return true;
    if (!isControl(header.opCode) && !header.final)
        return header.length >= LeastFreeFragmentBytes || m_frames.take(FrameAllowance::Whole / FragmentsPerFrame);
    return m_frames.take();
}

void WebSocketFrameReader::requestHandled()
{
    m_frames.giveBack();
}

void WebSocketFrameReader::beginFrame(const FrameHeader &header)
{
    if (!m_inPayload && !m_fragmented) {
        m_pace.begin();
        m_paceCheck.start();
    }
    m_pace.add(quint64(header.size));

    m_inPayload = true;
    m_opCode = header.opCode;
    m_final = header.final;
    std::copy(header.mask, header.mask + 4, m_mask);
    m_payloadRead = 0;
    m_payloadLeft = header.length;
    m_controlPayload.clear();
    if (isControl(header.opCode) || header.opCode == Continuation)
        return;
    m_text = header.opCode == Text;
    m_fragmented = !header.final;
    m_utf8.reset();
    // A message in fragments grows as they come, not fragment by fragment;
    // a large one in one frame is read into the room one before it left.
    if (m_text && header.final)
        m_message = MessageTextPool::take(int(header.length));
    else if (m_text)
        m_message.reserve(int(header.length));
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
        m_pace.add(quint64(read));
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
        if (!m_pings.take()) {
            close(PolicyViolation, QStringLiteral("Pings come faster than %1 a second.").arg(PingsPerSecond));
            return;
        }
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
        m_connection->write(closeFrame(code, QByteArray()));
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

void WebSocketFrameReader::writesMoved()
{
    if (m_lingering) {
        if (!m_secure)
            shutDownWritesWhenSent();
        return;
    }
    sendPendingPong();
}

void WebSocketFrameReader::checkPace()
{
    if (m_closed || (!m_inPayload && !m_fragmented)) {
        m_paceCheck.stop();
        return;
    }
    m_pace.check(m_waitingForBudget, m_yielded);
    yieldWhenSilent();
    if (m_pace.isTooSlow())
        close(GoingAway, QStringLiteral("Timeout when reading data from socket: %1 bytes of the message in %2 ms.")
                             .arg(m_pace.consumed())
                             .arg(m_pace.elapsedMs()));
}

// Only between frames, while others wait for the room: what the page has
// sent of a frame is still read without waiting.
void WebSocketFrameReader::yieldWhenSilent()
{
    if (!m_pace.isSilentEnoughToYield() || !m_fragmented || m_inPayload || m_share.large == 0 || !m_budget)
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

// The close frame, then what the page still sends is dropped until it
// closes its end too, within LingerMs and LingerBytes.
void WebSocketFrameReader::close(int code, const QString &reason, int lingerMs)
{
    stop();
    if (m_lingering)
        return;
    m_lingering = true;
    m_lingerMs = lingerMs;
    m_connection->write(closeFrame(code, closeReason(reason)));
    if (m_secure) {
        m_secure->flush();
    } else {
        m_connection->flush();
        shutDownWritesWhenSent();
    }
    drainWhileLingering();
    emit closeRequested(code, reason);
}

// What comes is dropped, as the page's end of it allows, until the page
// closes its end: Qt ends the socket then, with nothing left unread.
void WebSocketFrameReader::drainWhileLingering()
{
    char dropped[DiscardChunk];
    qint64 read = 0;
    while ((read = m_connection->read(dropped, sizeof dropped)) > 0) {
        m_lingerBytes += read;
        if (m_lingerBytes > LingerBytes) {
            m_connection->abort();
            return;
        }
    }
}

// Once the close frame has left for the kernel, the page learns that
// nothing more comes after it, and has the linger time to close its end.
void WebSocketFrameReader::shutDownWritesWhenSent()
{
    if (!m_lingering || m_connection->bytesToWrite() > 0 || (m_secure && m_secure->encryptedBytesToWrite() > 0))
        return;
    if (!m_linger.isActive())
        m_linger.start(m_lingerMs);
    const qintptr descriptor = m_connection->socketDescriptor();
    if (descriptor >= 0)
        ::shutdown(int(descriptor), SHUT_WR);
}
