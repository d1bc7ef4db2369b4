#include "process_bounds.h"

#include "address_sanitizer.h"
#include "statm_pages.h"
#include "thread_sanitizer.h"

#include <chrono>
#include <csignal>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Read with plain calls: the watch reads it from its own thread many
// times a second, near the bound.
bool readStatm(StatmPages *pages)
{
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = StatmPages::read(fd, pages);
    close(fd);
    return ok;
}

qint64 statmBytes(bool resident)
{
    StatmPages pages;
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0 || !readStatm(&pages))
        return 0;
    return (resident ? pages.resident : pages.size) * pageSize;
}

} // namespace

bool ProcessBounds::dieWithParent(qint64 parentPid)
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        return false;
    // A parent that ended before the call leaves the signal unsent: the
    // process already belongs to another.
    return qint64(getppid()) == parentPid;
}

bool ProcessBounds::limitMemory(qint64 bytes)
{
    // Often enough that a template filling memory as fast as the engine
    // can passes the bound by little.
    constexpr int watchPeriodMs = 10;
    return sanitized() ? watchResidentMemory(bytes, watchPeriodMs) : limitAddressSpace(bytes);
}

bool ProcessBounds::limitAddressSpace(qint64 bytes)
{
    const rlimit limit{rlim_t(bytes), rlim_t(bytes)};
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

bool ProcessBounds::watchResidentMemory(qint64 bytes, int periodMs)
{
    try {
        std::thread([bytes, periodMs] {
            for (;;) {
                if (residentBytes() > bytes)
                    _exit(MemoryBoundExitCode);
                std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
            }
        }).detach();
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

qint64 ProcessBounds::addressSpaceBytes()
{
    return statmBytes(false);
}

qint64 ProcessBounds::residentBytes()
{
    return statmBytes(true);
}

bool ProcessBounds::sanitized()
{
    return kAddressSanitized || kThreadSanitized;
}

qint64 ProcessBounds::currentProcessId()
{
    return qint64(getpid());
}
