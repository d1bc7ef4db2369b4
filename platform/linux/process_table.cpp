#include "process_table.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <limits>
#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

const QString deletedSuffix = QStringLiteral(" (deleted)");
constexpr int killWaitMs = 2000;

QString procPath(quint32 pid, const char *entry)
{
    return QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(entry));
}

// The executable of a process as the kernel names it; empty for zombies,
// kernel threads and processes of other users.
QString executableOf(quint32 pid)
{
    QString target = QFile::symLinkTarget(procPath(pid, "exe"));
    if (target.endsWith(deletedSuffix))
        target.chop(deletedSuffix.size());
    return target;
}

// The kernel names executables by their resolved path; resolve the folder
// of the wanted one the same way. The file itself may be missing or
// replaced, so only its folder is resolved.
QString resolvedPath(const QString &path)
{
    const QFileInfo info(QDir::cleanPath(path));
    const QString folder = QDir(info.path()).canonicalPath();
    return folder.isEmpty() ? info.absoluteFilePath() : folder + QLatin1Char('/') + info.fileName();
}

bool ownedByUs(quint32 pid)
{
    struct stat status;
    if (::stat(procPath(pid, "").toLocal8Bit().constData(), &status) != 0)
        return false;
    return status.st_uid == ::getuid();
}

bool hasEnded(quint32 pid)
{
    // A killed process stays in /proc as a zombie until its parent reaps
    // it, but its executable link goes away as soon as it has exited.
    return QFile::symLinkTarget(procPath(pid, "exe")).isEmpty();
}

} // namespace

QList<quint32> ProcessTable::findByExecutable(const QString &executablePath, bool *ok)
{
    QList<quint32> pids;
    const QDir proc(QStringLiteral("/proc"));
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    *ok = proc.exists() && !entries.isEmpty();
    if (!*ok)
        return pids;
    const QString wanted = resolvedPath(executablePath);
    for (const QString &entry : entries) {
        bool isPid = false;
        const quint32 pid = entry.toUInt(&isPid);
        if (isPid && executableOf(pid) == wanted)
            pids.append(pid);
    }
    return pids;
}

ProcessTable::KillResult ProcessTable::kill(quint32 pid, int *error)
{
    *error = 0;
    if (pid == 0 || pid > quint32(std::numeric_limits<pid_t>::max()) || !ownedByUs(pid))
        return KillResult::Unreachable;
    if (::kill(pid_t(pid), SIGKILL) != 0) {
        if (errno == ESRCH || errno == EPERM)
            return KillResult::Unreachable;
        *error = errno;
        return KillResult::Failed;
    }
    QElapsedTimer waited;
    waited.start();
    while (!hasEnded(pid) && waited.elapsed() < killWaitMs)
        QThread::msleep(5);
    return KillResult::Killed;
}
