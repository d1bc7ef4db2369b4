#pragma once

#include "message_processor.h"

#include <QSignalSpy>
#include <QString>

// The one reply the request produced; empty when it produced none or several.
inline QString processedReply(MessageProcessor &processor, QSignalSpy &replies, const QString &request)
{
    replies.clear();
    processor.process(request);
    return replies.size() == 1 ? replies.first().first().toString() : QString();
}
