#include "web_socket_frame_reader.h"

#include <QTcpSocket>
#include <QtEndian>

#include <cstring>

namespace {

enum OpCode { Continuation = 0x0, Text = 0x1, Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA };
constexpr int MaxHeaderBytes = 14;
constexpr quint64 MaxControlPayload = 125;
// Binary messages are read and dropped in pieces of this size.
constexpr qint64 DiscardChunk = 64 * 1024;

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

// Whether the bytes are UTF-8 as RFC 3629 has it: no overlong forms, no
// surrogates, nothing past U+10FFFF, no sequence cut at the end.
bool isValidUtf8(const char *text, qint64 size)
{
    const auto *at = reinterpret_cast<const uchar *>(text);
    const uchar *end = at + size;
    while (at < end) {
        quint64 eight;
        if (end - at >= 8 && (std::memcpy(&eight, at, 8), !(eight & 0x8080808080808080ULL))) {
            at += 8;
            continue;
        }
        const uchar lead = *at;
        if (lead < 0x80) {
            ++at;
            continue;
        }
        int following;
        uint point;
        uint least;
        if ((lead & 0xE0) == 0xC0) {
            following = 1;
            point = lead & 0x1F;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            following = 2;
            point = lead & 0x0F;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            following = 3;
            point = lead & 0x07;
            least = 0x10000;
        } else {
            return false;
        }
        if (end - at <= following)
            return false;
        for (int i = 1; i <= following; ++i) {
            if ((at[i] & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (at[i] & 0x3F);
        }
        if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        at += following + 1;
    }
    return true;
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

WebSocketFrameReader::WebSocketFrameReader(QTcpSocket *connection, PageByteBudget *budget,
                                           quint64 maxMessageSize, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_budget(budget)
    , m_maxMessageSize(maxMessageSize)
{
    connect(m_connection, &QIODevice::readyRead, this, &WebSocketFrameReader::readAvailable);
    m_silence.setSingleShot(true);
    m_silence.setInterval(SilenceLimitMs);
    connect(&m_silence, &QTimer::timeout, this, [this] {
        close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("Timeout when reading data from socket."));
    });
}

WebSocketFrameReader::~WebSocketFrameReader()
{
    if (m_budget)
        m_budget->leave(this, m_share);
}

void WebSocketFrameReader::readAvailable()
{
    const quint64 consumed = m_consumed;
    readFrames();
    // A wait for the budget is the client's, not the page's.
    if (m_closed || m_waitingForBudget || (!m_inPayload && !m_fragmented))
        m_silence.stop();
    else if (m_consumed != consumed || !m_silence.isActive())
        m_silence.start();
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
        close(QWebSocketProtocol::CloseCodeProtocolError, QStringLiteral("Rsv field is non-zero"));
        return false;
    }
    const bool text = opCode == Text || (opCode == Continuation && m_text);
    if (isControl(opCode)) {
        if (opCode != Close && opCode != Ping && opCode != Pong) {
            close(QWebSocketProtocol::CloseCodeProtocolError, QStringLiteral("Used reserved opcode"));
            return false;
        }
        if (!final || length > MaxControlPayload) {
            close(QWebSocketProtocol::CloseCodeProtocolError,
                  QStringLiteral("Control frames are at most 125 bytes and never fragmented"));
            return false;
        }
    } else {
        if (opCode != Continuation && opCode != Text && opCode != Binary) {
            close(QWebSocketProtocol::CloseCodeProtocolError, QStringLiteral("Used reserved opcode"));
            return false;
        }
        if ((opCode == Continuation) != m_fragmented) {
            close(QWebSocketProtocol::CloseCodeProtocolError,
                  m_fragmented ? QStringLiteral("All data frames after the initial data frame must have opcode 0")
                               : QStringLiteral("Received Continuation frame, while there is nothing to continue"));
            return false;
        }
        // Unread: the page learns why from the close code.
        if (length > m_maxMessageSize - m_messageBytes) {
            close(QWebSocketProtocol::CloseCodeTooMuchData, QStringLiteral("Received message is too big."));
            return false;
        }
        if (text && length > 0 && !m_headerPaid) {
            const qint64 bytes = qint64(length) * CopiesHeld;
            if (!m_budget || !m_budget->take(bytes, m_share)) {
                if (!m_budget)
                    return false;
                // The header stays in the connection until the bytes are ours.
                m_waitingForBudget = true;
                m_budget->wait(bytes, &m_share, this, [this] {
                    m_waitingForBudget = false;
                    m_headerPaid = true;
                    readAvailable();
                });
                return false;
            }
        }
    }
    m_headerPaid = false;
    m_connection->skip(size);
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
        }
        if (text)
            m_message.reserve(int(m_message.size() + length));
    }
    return true;
}

bool WebSocketFrameReader::readPayload()
{
    while (m_payloadLeft > 0) {
        const qint64 available = m_connection->bytesAvailable();
        if (available <= 0)
            return false;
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
        if (!isControl(m_opCode))
            m_messageBytes += quint64(read);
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
        auto code = QWebSocketProtocol::CloseCodeNormal;
        QString reason;
        if (m_controlPayload.size() == 1) {
            code = QWebSocketProtocol::CloseCodeProtocolError;
            reason = QStringLiteral("Payload of close frame is too small.");
        } else if (m_controlPayload.size() > 1) {
            const quint16 given = qFromBigEndian<quint16>(m_controlPayload.constData());
            const QByteArray givenReason = m_controlPayload.mid(2);
            reason = QString::fromUtf8(givenReason);
            if (!isValidCloseCode(given)) {
                code = QWebSocketProtocol::CloseCodeProtocolError;
                reason = QStringLiteral("Invalid close code %1 detected.").arg(given);
            } else if (!isValidUtf8(givenReason.constData(), givenReason.size())) {
                code = QWebSocketProtocol::CloseCodeWrongDatatype;
                reason = QStringLiteral("Invalid UTF-8 code encountered.");
            } else {
                code = QWebSocketProtocol::CloseCode(given);
            }
        }
        close(code, reason);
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
    m_fragmented = false;
    m_messageBytes = 0;
    if (!text) {
        emit binaryMessageReceived();
        return;
    }
    if (!isValidUtf8(m_message.constData(), m_message.size())) {
        close(QWebSocketProtocol::CloseCodeWrongDatatype, QStringLiteral("Invalid UTF-8 code encountered."));
        return;
    }
    QByteArray message;
    message.swap(m_message);
    const PageByteBudget::Share share = m_share;
    m_share = PageByteBudget::Share();
    emit textMessageReceived(message, share);
}

void WebSocketFrameReader::answerPing()
{
    QByteArray pong;
    pong.append(char(0x80 | Pong));
    pong.append(char(m_controlPayload.size()));
    pong.append(m_controlPayload);
    m_connection->write(pong);
}

void WebSocketFrameReader::close(QWebSocketProtocol::CloseCode code, const QString &reason)
{
    m_closed = true;
    m_message = QByteArray();
    if (m_budget)
        m_budget->leave(this, m_share);
    emit closeRequested(code, reason);
}
