#pragma once

#include <QtGlobal>

// Bounds a helper process puts on itself as it starts.
class ProcessBounds
{
public:
    // The process is killed when the parent that started it ends; false
    // when parentPid has already ended (the helper then ends too).
    static bool dieWithParent(qint64 parentPid);
    // Allocations past this much address space fail; false when the bound
    // cannot be set.
    static bool limitAddressSpace(qint64 bytes);
    // The address space the process holds now (its virtual size); 0 when
    // it cannot be read.
    static qint64 addressSpaceBytes();
    static qint64 currentProcessId();
};
