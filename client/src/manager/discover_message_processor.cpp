/*
 * Turns discovery datagrams into calls on DiscoverHelper and builds the outgoing ones. process
 * reads the command and the host name, answers a hello through replyHello, and records the sender
 * of either known command with addClient.
 */
#include "discover_message_processor.h"

#include "discover_helper.h"
#include "log_excerpt.h"
#include "protocol_keys.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtDebug>

using namespace ProtocolKeys;

namespace {

const QLatin1String kHello("hello");
const QLatin1String kHelloResponse("helloResponse");

} // namespace

DiscoverMessageProcessor::DiscoverMessageProcessor(DiscoverHelper *helper)
    : m_helper(helper)
{
}

bool DiscoverMessageProcessor::process(const QByteArray &data, const QHostAddress &sender,
                                       quint16 senderPort)
{
    // Text that is not JSON reads as an empty object and ends below.
    const QJsonObject message = QJsonDocument::fromJson(data).object();
    const QString cmd = message.value(kCmd).toString();
    // A missing data object or host name gives an empty name.
    const QString hostName = message.value(kData).toObject().value(kHostName).toString();
    if (cmd == kHello) {
        replyHello(sender, hostName, senderPort);
        return true;
    }
    if (cmd == kHelloResponse) {
        m_helper->addClient(hostName, sender);
        return true;
    }
    // Only an excerpt of the command is logged.
    qWarning() << "unknow cmd:" << logExcerpt(cmd) << "parse message failed";
    return false;
}

void DiscoverMessageProcessor::replyHello(const QHostAddress &sender, const QString &hostName,
                                          quint16 senderPort)
{
    // The answer goes back to the port the hello came from, not to the configured port, and
    // carries this host's name.
    m_helper->sendMessage(createMessage(kHelloResponse, m_helper->hostName()), sender, senderPort);
    m_helper->addClient(hostName, sender);
}

QByteArray DiscoverMessageProcessor::createMessage(const QString &cmd, const QString &hostName)
{
    const QJsonObject message{{kCmd, cmd}, {kData, QJsonObject{{kHostName, hostName}}}};
    return QJsonDocument(message).toJson();
}
