#pragma once

#include <QtGlobal>

// Bounds a helper process puts on itself as it starts.
class ProcessBounds
{
public:
    // How a process that passed its resident-memory bound ends.
    static constexpr int MemoryBoundExitCode = 86;

    // The process is killed when the parent that started it ends; false
    // when parentPid has already ended (the helper then ends too).
    static bool dieWithParent(qint64 parentPid);
    // Bounds the memory the process may take: its address space, where
    // allocations past the bound fail. The address and thread sanitizers
    // reserve terabytes of address space up front, so in such builds the
    // resident memory is watched instead (watchResidentMemory). False when
    // the bound cannot be set.
    static bool limitMemory(qint64 bytes);
    // Allocations past this much address space fail; false when the bound
    // cannot be set.
    static bool limitAddressSpace(qint64 bytes);
    // A thread looks at the resident memory every periodMs and ends the
    // process with MemoryBoundExitCode once it is past the bound; false
    // when the thread cannot be started.
    static bool watchResidentMemory(qint64 bytes, int periodMs);
    // The address space the process holds now (its virtual size) and the
    // part of it in memory; 0 when it cannot be read.
    static qint64 addressSpaceBytes();
    static qint64 residentBytes();
    // Built with the address or the thread sanitizer: the memory bound is
    // a watch, and what a helper writes to its standard error may be a
    // sanitizer's report, worth passing on.
    static bool sanitized();
    static qint64 currentProcessId();
};
