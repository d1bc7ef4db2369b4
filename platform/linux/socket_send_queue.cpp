#include "socket_send_queue.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

qint64 SocketSendQueue::heldBytes(qintptr descriptor)
{
    int held = 0;
    if (descriptor < 0 || ::ioctl(int(descriptor), SIOCOUTQ, &held) != 0)
        return -1;
    return held;
}
