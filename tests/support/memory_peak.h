#pragma once

#include "linux/address_sanitizer.h"
#include "linux/thread_sanitizer.h"
#include "process_stats.h"
#include "resident_peak.h"

#include <QtGlobal>

#include <malloc.h>

// Both sanitizers serve every allocation from their own allocator, whose
// resident memory also holds their shadow of it.
#if defined(ZR_ADDRESS_SANITIZER) || defined(ZR_THREAD_SANITIZER)
#define ZR_SANITIZER_ALLOCATOR 1
#endif

#ifdef ZR_SANITIZER_ALLOCATOR
#include <atomic>
#include <cstddef>
#include <mutex>

// Both sanitizer runtimes have these; only clang ships their header.
extern "C" {
size_t __sanitizer_get_current_allocated_bytes();
size_t __sanitizer_get_allocated_size(const volatile void *p);
int __sanitizer_install_malloc_and_free_hooks(void (*onAllocated)(const volatile void *, size_t),
                                              void (*onFreed)(const volatile void *));
}
#endif

// The memory the process holds now: resident, or with a sanitizer the
// bytes in live heap blocks (resident memory there also holds freed
// blocks the sanitizer keeps aside, up to 256 MiB, and their shadow).
inline qint64 memoryHeldNow()
{
#ifdef ZR_SANITIZER_ALLOCATOR
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    return ProcessStats::workingSetBytes();
#endif
}

// Bytes in live heap blocks, whatever the allocator keeps free besides.
inline qint64 heapBytesInUse()
{
#ifdef ZR_SANITIZER_ALLOCATOR
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}

// How much more memory the process held at its most, between start() and
// growth(), than at start(). Without a sanitizer that is its resident
// peak over its resident size at start. With one, resident memory also holds
// the sanitizer's shadow (and AddressSanitizer's freed blocks kept aside),
// so there it is the peak of the bytes in live heap blocks over those at
// start, counted by the sanitizer's allocation hooks: the figure does not
// depend on which blocks it has recycled yet.
class MemoryPeak
{
public:
    void start()
    {
#ifdef ZR_SANITIZER_ALLOCATOR
        static std::once_flag installed;
        std::call_once(installed, [] { __sanitizer_install_malloc_and_free_hooks(onAllocated, onFreed); });
        heldPeak().store(heldBytes().load());
        m_before = heldPeak().load();
#else
        ProcessStats::releaseFreeMemory();
        m_before = ProcessStats::workingSetBytes();
        residentPeakSinceLastCall();
#endif
    }

    qint64 growth() const
    {
#ifdef ZR_SANITIZER_ALLOCATOR
        return heldPeak().load() - m_before;
#else
        return residentPeakOf(QStringLiteral("self")) - m_before;
#endif
    }

private:
#ifdef ZR_SANITIZER_ALLOCATOR
    // Bytes in heap blocks allocated less those freed since the hooks went
    // in, and their most since the last start.
    static std::atomic<qint64> &heldBytes()
    {
        static std::atomic<qint64> bytes{0};
        return bytes;
    }
    static std::atomic<qint64> &heldPeak()
    {
        static std::atomic<qint64> bytes{0};
        return bytes;
    }
    static void onAllocated(const volatile void *, size_t size)
    {
        const qint64 held = heldBytes().fetch_add(qint64(size), std::memory_order_relaxed) + qint64(size);
        qint64 peak = heldPeak().load(std::memory_order_relaxed);
        while (held > peak && !heldPeak().compare_exchange_weak(peak, held, std::memory_order_relaxed)) { }
    }
    static void onFreed(const volatile void *block)
    {
        // Called before the block is released, so its size is still known.
        if (block)
            heldBytes().fetch_sub(qint64(__sanitizer_get_allocated_size(const_cast<const void *>(block))),
                                  std::memory_order_relaxed);
    }
#endif

    qint64 m_before = 0;
};
