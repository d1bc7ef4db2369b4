#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

// A web page's WebSocket connection spoken by hand, so that one text message
// can leave in two parts: the server then holds half a frame for as long as
// the caller waits before sending the rest. Waits turn the event loop, so a
// server on the same thread keeps working.
class SplitMessageSender
{
public:
    // With receiveBuffer, the kernel keeps no more than that much of what
    // comes for this end: a page that does not read is one soon.
    bool open(quint16 port, const QString &origin = QStringLiteral("https://shop.test"), int receiveBuffer = 0)
    {
        if (receiveBuffer > 0) {
            const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (descriptor < 0
                || ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0
                || ::connect(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
                || !socket.setSocketDescriptor(descriptor))
                return false;
        } else {
            socket.connectToHost(QHostAddress::LocalHost, port);
        }
        if (!QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 10000))
            return false;
        socket.write(QStringLiteral("GET / HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nUpgrade: websocket\r\n"
                                    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                    "Sec-WebSocket-Version: 13\r\nOrigin: %2\r\n\r\n")
                         .arg(port)
                         .arg(origin)
                         .toLatin1());
        return QTest::qWaitFor([this] {
            m_received += socket.readAll();
            return m_received.contains("\r\n\r\n");
        }, 10000) && m_received.startsWith("HTTP/1.1 101");
    }

    // A frame as a page sends it: masked, with a key that is not 0 unless
    // told, its length in the fewest bytes.
    static QByteArray frameOf(const QByteArray &payload, int opCode = 0x1, bool final = true,
                              quint32 key = 0x5a3c96e1)
    {
        QByteArray frame;
        frame.append(char((final ? 0x80 : 0) | opCode));
        const quint64 size = quint64(payload.size());
        if (size < 126) {
            frame.append(char(0x80 | size));
        } else if (size <= 0xFFFF) {
            frame.append(char(0x80 | 126));
            frame.append(char(size >> 8)).append(char(size & 0xFF));
        } else {
            frame.append(char(0x80 | 127));
            for (int shift = 56; shift >= 0; shift -= 8)
                frame.append(char((size >> shift) & 0xFF));
        }
        for (int shift = 24; shift >= 0; shift -= 8)
            frame.append(char((key >> shift) & 0xFF));
        const int at = frame.size();
        frame.append(payload);
        char *data = frame.data() + at;
        for (int i = 0; key && i < payload.size(); ++i)
            data[i] = char(data[i] ^ char((key >> (24 - 8 * (i % 4))) & 0xFF));
        return frame;
    }

    // A text message as frames of frameBytes, the way browsers send large ones.
    static QByteArray fragmentsOf(const QByteArray &message, int frameBytes)
    {
        QByteArray frames;
        for (int at = 0; at < message.size(); at += frameBytes)
            frames += frameOf(message.mid(at, frameBytes), at == 0 ? 0x1 : 0x0, at + frameBytes >= message.size());
        return frames;
    }

    // The header of a masked frame of that length, key 0.
    static QByteArray headerOf(quint64 length, int opCode = 0x1, bool final = true)
    {
        QByteArray header = frameOf(QByteArray(), opCode, final, 0).left(1);
        header.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            header.append(char((length >> shift) & 0xFF));
        return header + QByteArray(4, '\0');
    }

    // The frame of the whole message and its first headBytes.
    void start(const QByteArray &message, int headBytes)
    {
        const QByteArray frame = frameOf(message, 0x1, true, 0);
        m_message = frame.mid(frame.size() - message.size());
        m_sent = headBytes;
        socket.write(frame.left(frame.size() - message.size() + headBytes));
    }

    // Sends the frame times over as fast as the server reads, with no more
    // than a little of it queued here at any time: this process holds one
    // copy of it whatever the server does.
    void sendRepeatedly(const QByteArray &frame, int times)
    {
        m_repeated = frame;
        m_repeatsLeft = times;
        m_repeatedSent = 0;
        QObject::connect(&socket, &QTcpSocket::bytesWritten, &socket, [this] { sendMoreRepeats(); });
        sendMoreRepeats();
    }

    void finish() { socket.write(m_message.mid(m_sent)); }

    bool flushed() { return socket.bytesToWrite() == 0; }

    // Text messages the server sent back so far.
    QStringList messages()
    {
        QStringList texts;
        for (const auto &frame : frames()) {
            if (frame.first == 0x1)
                texts << QString::fromUtf8(frame.second);
        }
        return texts;
    }

    // Opcodes and payloads of the frames the server sent so far.
    QList<QPair<int, QByteArray>> frames()
    {
        m_received += socket.readAll();
        QList<QPair<int, QByteArray>> frames;
        int at = m_received.indexOf("\r\n\r\n") + 4;
        while (at + 2 <= m_received.size()) {
            qint64 length = uchar(m_received.at(at + 1)) & 0x7F;
            int header = 2;
            if (length == 126 || length == 127) {
                const int bytes = length == 126 ? 2 : 8;
                if (at + 2 + bytes > m_received.size())
                    break;
                length = 0;
                for (int i = 0; i < bytes; ++i)
                    length = (length << 8) | uchar(m_received.at(at + 2 + i));
                header += bytes;
            }
            if (at + header + length > m_received.size())
                break;
            frames.append({uchar(m_received.at(at)) & 0x0F, m_received.mid(at + header, int(length))});
            at += header + int(length);
        }
        return frames;
    }

    // The code of the close frame the server sent last, 0 when its last
    // frame is no close frame.
    int closeCode()
    {
        const auto received = frames();
        if (received.isEmpty() || received.last().first != 0x8 || received.last().second.size() < 2)
            return 0;
        return (uchar(received.last().second.at(0)) << 8) | uchar(received.last().second.at(1));
    }

    QTcpSocket socket;

private:
    void sendMoreRepeats()
    {
        constexpr qint64 Queued = 1024 * 1024;
        while (m_repeatsLeft > 0 && socket.bytesToWrite() < Queued) {
            const int piece = int(qMin<qint64>(Queued, m_repeated.size() - m_repeatedSent));
            socket.write(m_repeated.constData() + m_repeatedSent, piece);
            m_repeatedSent += piece;
            if (m_repeatedSent == m_repeated.size()) {
                m_repeatedSent = 0;
                --m_repeatsLeft;
            }
        }
    }

    QByteArray m_received;
    QByteArray m_repeated;
    int m_repeatsLeft = 0;
    int m_repeatedSent = 0;
    QByteArray m_message;
    int m_sent = 0;
};
