/*
 * Captures every frame on one interface through a raw packet socket and later rebuilds WebSocket
 * messages from those frames. start() binds the socket, and readable notifications in the event
 * loop call read(), which appends frames to m_frames. stop() drains whatever is still queued and
 * then closes the socket. webSocketMessages() only reads the stored frames. It groups IPv4 TCP
 * segments into one stream per direction, rebuilds each stream's bytes by relative sequence
 * number, skips the HTTP upgrade text and decodes the frames. The messages come out stream by
 * stream in key order, not in capture order across connections.
 */
#include "packet_capture.h"

#include <QFile>
#include <QMap>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tuple>

namespace {

// Reads size bytes starting at at as an unsigned big-endian number. For example, the bytes 0x08
// 0x00 with size 2 give 0x0800.
quint32 bigEndian(const QByteArray &bytes, int at, int size)
{
    quint32 value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | uchar(bytes.at(at + i));
    return value;
}

// One direction of one TCP connection: its payload by offset from the
// first sequence number seen (the SYN's when it was captured).
struct TcpStream
{
    // Set once base holds the sequence number that maps to offset 0.
    bool based = false;
    quint32 base = 0;
    // Keyed by offset from base. A segment sent again at the same offset replaces the stored copy.
    QMap<quint32, QByteArray> segments;

    // Walks the segments in offset order and appends only the part past what is already gathered.
    // For example, with 10 bytes gathered, a segment at offset 6 of 8 bytes ends at 14, so mid(4)
    // appends its last 4 bytes.
    QByteArray bytes() const
    {
        QByteArray data;
        for (auto it = segments.cbegin(); it != segments.cend(); ++it) {
            const quint32 end = it.key() + quint32(it.value().size());
            if (end <= quint32(data.size()))
                continue; // sent again
            if (it.key() > quint32(data.size()))
                break; // a gap: nothing after it can be read
            data += it.value().mid(int(quint32(data.size()) - it.key()));
        }
        return data;
    }
};

// The messages of one direction of a WebSocket connection.
QByteArrayList webSocketMessagesOf(QByteArray stream)
{
    // The handshake request or response is dropped up to its blank line. Without a blank line, the
    // stream yields nothing.
    if (stream.startsWith("GET ") || stream.startsWith("HTTP/")) {
        const int end = stream.indexOf("\r\n\r\n");
        stream = end < 0 ? QByteArray() : stream.mid(end + 4);
    }
    QByteArrayList messages;
    QByteArray message;
    int at = 0;
    // In each frame header, the first byte holds the FIN bit and the opcode, and the second holds
    // the mask bit and a 7-bit length. The length values 126 and 127 mean that a 2-byte or an
    // 8-byte length follows.
    while (at + 2 <= stream.size()) {
        const uchar first = uchar(stream.at(at));
        const uchar second = uchar(stream.at(at + 1));
        at += 2;
        quint64 length = second & 0x7F;
        if (length == 126 || length == 127) {
            const int size = length == 126 ? 2 : 8;
            if (at + size > stream.size())
                break;
            length = 0;
            for (int i = 0; i < size; ++i)
                length = length << 8 | uchar(stream.at(at + i));
            at += size;
        }
        QByteArray mask;
        if (second & 0x80) {
            mask = stream.mid(at, 4);
            at += 4;
        }
        // A frame cut off by the end of the captured bytes ends decoding. Complete messages found
        // earlier are kept.
        if (quint64(at) + length > quint64(stream.size()))
            break;
        QByteArray payload = stream.mid(at, int(length));
        at += int(length);
        // Masked payloads are XORed byte by byte with the 4-byte key, cycling through it: byte i
        // uses mask[i % 4].
        for (int i = 0; i < payload.size() && !mask.isEmpty(); ++i)
            payload[i] = char(payload.at(i) ^ mask.at(i % 4));
        const int opcode = first & 0x0F;
        // Only continuation (0), text (1) and binary (2) frames add to the message. Control frames
        // between fragments are skipped without ending the message.
        if (opcode > 2)
            continue; // close, ping, pong
        message += payload;
        if (first & 0x80) {
            messages.append(message);
            message.clear();
        }
    }
    return messages;
}

} // namespace

PacketCapture::~PacketCapture()
{
    stop();
}

bool PacketCapture::start(const QString &interface)
{
    // 0 means there is no interface by that name.
    const unsigned index = if_nametoindex(QFile::encodeName(interface).constData());
    if (!index)
        return false;
    // ETH_P_ALL in network byte order selects every protocol. Non-blocking mode lets read() drain
    // the queue until recv fails.
    m_fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (m_fd < 0)
        return false;
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = int(index);
    // Binding to the index limits the capture to that one interface.
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        stop();
        return false;
    }
    // Frames are read only while an event loop runs, or by stop().
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { read(); });
    return true;
}

void PacketCapture::stop()
{
    if (m_fd < 0)
        return;
    // Drains frames queued since the last notification before closing, so traffic just before
    // stop() is kept.
    read();
    m_notifier.reset();
    ::close(m_fd);
    m_fd = -1;
}

void PacketCapture::read()
{
    // One buffer is reused. left() copies each frame at the size recv returned.
    QByteArray buffer(65536 + 256, Qt::Uninitialized);
    for (;;) {
        const ssize_t size = ::recv(m_fd, buffer.data(), size_t(buffer.size()), 0);
        // Returns on 0 or on -1, including the case where the queue is empty.
        if (size <= 0)
            return;
        m_frames.append(buffer.left(int(size)));
    }
}

QByteArrayList PacketCapture::webSocketMessages(quint16 serverPort) const
{
    using Key = std::tuple<quint32, quint16, quint32, quint16>;
    QMap<Key, TcpStream> streams;
    for (const QByteArray &frame : m_frames) {
        // Ethernet, IPv4, TCP.
        if (frame.size() < 14 + 20 || bigEndian(frame, 12, 2) != 0x0800)
            continue;
        const QByteArray ip = frame.mid(14);
        // The header length is counted in 32-bit words: 5 gives 20 bytes.
        const int ipHeader = (uchar(ip.at(0)) & 0x0F) * 4;
        const int ipLength = int(bigEndian(ip, 2, 2));
        // Protocol 6 is TCP. The IPv4 total length bounds the segment, which leaves out padding
        // added to short Ethernet frames.
        if (uchar(ip.at(9)) != 6 || ip.size() < ipLength || ipLength < ipHeader + 20)
            continue;
        const QByteArray tcp = ip.mid(ipHeader, ipLength - ipHeader);
        const quint16 source = quint16(bigEndian(tcp, 0, 2));
        const quint16 destination = quint16(bigEndian(tcp, 2, 2));
        if (source != serverPort && destination != serverPort)
            continue;
        const quint32 sequence = bigEndian(tcp, 4, 4);
        const bool syn = uchar(tcp.at(13)) & 0x02;
        // The TCP data offset is in the high nibble of byte 12, counted in 32-bit words: 0x50
        // gives a 20-byte header.
        const QByteArray payload = tcp.mid((uchar(tcp.at(12)) >> 4) * 4);
        // The key is source address and port followed by destination address and port, so each
        // direction is its own stream.
        TcpStream &stream = streams[Key(bigEndian(ip, 12, 4), source, bigEndian(ip, 16, 4), destination)];
        // A SYN uses up one sequence number, so the first payload byte sits at SYN + 1. Without a
        // SYN, the first segment seen sets the base.
        if (syn || !stream.based) {
            stream.based = true;
            stream.base = syn ? sequence + 1 : sequence;
        }
        if (!payload.isEmpty())
            stream.segments.insert(sequence - stream.base, payload);
    }
    QByteArrayList messages;
    for (const TcpStream &stream : qAsConst(streams))
        messages += webSocketMessagesOf(stream.bytes());
    return messages;
}
