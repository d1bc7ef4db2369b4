#pragma once

#include <QByteArrayList>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <memory>

// Every Ethernet frame that passes one network interface, in both
// directions, as the wire carries it. The interface is looked up in the
// network namespace of the thread that starts the capture.
class PacketCapture
{
public:
    PacketCapture() = default;
    ~PacketCapture();

    bool start(const QString &interface);
    void stop();
    QByteArrayList frames() const { return m_frames; }

    // The WebSocket messages of every TCP connection to `serverPort` among
    // the frames, both ways, unmasked (the client masks what it sends) and
    // in order per connection and direction.
    QByteArrayList webSocketMessages(quint16 serverPort) const;

private:
    void read();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArrayList m_frames;
};
