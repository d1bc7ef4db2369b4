#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

class DiscoverHelper;

// Reads and writes the discovery datagrams of a DiscoverHelper: one JSON
// object {"cmd": "hello" or "helloResponse", "data": {"hostName": ...}}.
class DiscoverMessageProcessor
{
public:
    explicit DiscoverMessageProcessor(DiscoverHelper *helper);

    // True for the two known commands.
    bool process(const QByteArray &data, const QHostAddress &sender, quint16 senderPort);
    // Answers a hello by unicast, then lists its sender.
    void replyHello(const QHostAddress &sender, const QString &hostName, quint16 senderPort);

    static QByteArray createMessage(const QString &cmd, const QString &hostName);

private:
    DiscoverHelper *m_helper = nullptr;
};
