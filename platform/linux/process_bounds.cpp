#include "process_bounds.h"

#include <QFile>
#include <QList>

#include <csignal>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

bool ProcessBounds::dieWithParent(qint64 parentPid)
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        return false;
    // A parent that ended before the call leaves the signal unsent: the
    // process already belongs to another.
    return qint64(getppid()) == parentPid;
}

bool ProcessBounds::limitAddressSpace(qint64 bytes)
{
    const rlimit limit{rlim_t(bytes), rlim_t(bytes)};
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

qint64 ProcessBounds::addressSpaceBytes()
{
    QFile file(QStringLiteral("/proc/self/statm"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qint64 pages = file.readAll().split(' ').value(0).toLongLong(&ok);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return ok && pageSize > 0 ? pages * pageSize : 0;
}

qint64 ProcessBounds::currentProcessId()
{
    return qint64(getpid());
}
