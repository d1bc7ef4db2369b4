/*
 * Raises the soft limit on open descriptors to the hard limit and reports the limit as an int,
 * with unlimited or larger values given as INT_MAX.
 */
#include "descriptor_limit.h"

#include <QtDebug>

#include <climits>

#include <sys/resource.h>

namespace {

int clamped(rlim_t limit)
{
    return limit == RLIM_INFINITY || limit > rlim_t(INT_MAX) ? INT_MAX : int(limit);
}

} // namespace

int DescriptorLimit::raiseToHard()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return current();
    if (limit.rlim_cur != limit.rlim_max) {
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            qWarning() << "Open file limit stays at" << clamped(before);
    }
    return current();
}

int DescriptorLimit::current()
{
    rlimit limit{};
    // A limit that cannot be read is reported as unlimited.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return INT_MAX;
    return clamped(limit.rlim_cur);
}
