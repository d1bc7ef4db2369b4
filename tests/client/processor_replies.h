#pragma once

#include "message_processor.h"

#include <QSignalSpy>
#include <QString>

// The one reply the request produced, also one that follows the spooler's
// answer; empty when it produced none or several.
inline QString processedReply(MessageProcessor &processor, QSignalSpy &replies, const QString &request)
{
    replies.clear();
    processor.process(request);
    if (replies.isEmpty())
        replies.wait(5000);
    return replies.size() == 1 ? QString::fromUtf8(replies.first().first().toByteArray()) : QString();
}
