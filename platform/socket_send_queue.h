#pragma once

#include <QtGlobal>

// What the kernel still holds of what was written to a TCP socket.
class SocketSendQueue
{
public:
    // Bytes written and not yet taken by the peer (unsent, or sent and not
    // acknowledged); -1 when it cannot be told.
    static qint64 heldBytes(qintptr descriptor);
    // Bytes the peer's kernel has received on the connection and the peer
    // not yet read, when the peer's socket is on this machine; -1 when it
    // cannot be told (a peer of the network).
    static qint64 peerUnreadBytes(qintptr descriptor);
};
