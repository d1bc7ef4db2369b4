#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QStringList>
#include <QTcpSocket>
#include <QTest>

// A web page's WebSocket connection spoken by hand, so that one text message
// can leave in two parts: the server then holds half a frame for as long as
// the caller waits before sending the rest. Waits turn the event loop, so a
// server on the same thread keeps working.
class SplitMessageSender
{
public:
    bool open(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 10000))
            return false;
        socket.write(QStringLiteral("GET / HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nUpgrade: websocket\r\n"
                                    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                    "Sec-WebSocket-Version: 13\r\nOrigin: https://shop.test\r\n\r\n")
                         .arg(port)
                         .toLatin1());
        return QTest::qWaitFor([this] {
            m_received += socket.readAll();
            return m_received.contains("\r\n\r\n");
        }, 10000) && m_received.startsWith("HTTP/1.1 101");
    }

    // The frame header of the whole message and its first headBytes.
    void start(const QByteArray &message, int headBytes)
    {
        m_message = message;
        m_sent = headBytes;
        QByteArray header;
        header.append(char(0x81));
        // Masked, with the key 0: the payload goes as it is.
        header.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            header.append(char((quint64(message.size()) >> shift) & 0xFF));
        header.append(4, '\0');
        socket.write(header + message.left(headBytes));
    }

    void finish() { socket.write(m_message.mid(m_sent)); }

    bool flushed() { return socket.bytesToWrite() == 0; }

    // Text messages the server sent back so far.
    QStringList messages()
    {
        m_received += socket.readAll();
        QStringList texts;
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
            if ((uchar(m_received.at(at)) & 0x0F) == 1)
                texts << QString::fromUtf8(m_received.mid(at + header, int(length)));
            at += header + int(length);
        }
        return texts;
    }

    QTcpSocket socket;

private:
    QByteArray m_received;
    QByteArray m_message;
    int m_sent = 0;
};
