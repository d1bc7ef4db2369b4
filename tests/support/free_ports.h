#pragma once

#include <QtGlobal>

// The first of `count` consecutive loopback ports that were free a moment
// ago, below the range the system hands out to outgoing connections so none
// of those takes one meanwhile; 0 when none was found.
quint16 freeLoopbackPorts(int count);
