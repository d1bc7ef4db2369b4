#pragma once

#include <QtGlobal>

// What the kernel still holds of what was written to a TCP socket.
class SocketSendQueue
{
public:
    // Bytes written and not yet taken by the peer (unsent, or sent and not
    // acknowledged); -1 when it cannot be told.
    static qint64 heldBytes(qintptr descriptor);
};
