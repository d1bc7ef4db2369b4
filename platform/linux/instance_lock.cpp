#include "instance_lock.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the file at path when it is still the one found unfit, so a lock
// file another starter has just put there stays.
bool removeUnfit(const QByteArray &path, const struct stat &unfit)
{
    struct stat now;
    if (::lstat(path.constData(), &now) != 0)
        return errno == ENOENT;
    if (!sameFile(now, unfit))
        return true;
    return ::unlink(path.constData()) == 0 || errno == ENOENT;
}

} // namespace

InstanceLock::InstanceLock(const QString &path) : m_path(path) {}

InstanceLock::~InstanceLock()
{
    unlock();
}

bool InstanceLock::tryLock()
{
    if (m_fd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(m_path);
    // Each round replaces a file that cannot serve, or sees one that another
    // starter swapped in while this one was taking the lock.
    for (int round = 0; round < 8; ++round) {
        struct stat unfit;
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            struct stat opened;
            if (::fstat(fd, &opened) != 0) {
                ::close(fd);
                break;
            }
            if (S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid()) {
                if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                    const int error = errno;
                    ::close(fd);
                    if (error != EWOULDBLOCK)
                        qWarning().noquote() << "Cannot lock" << m_path << ':' << std::strerror(error);
                    return false;
                }
                struct stat named;
                if (::stat(path.constData(), &named) == 0 && sameFile(named, opened)) {
                    m_fd = fd;
                    return true;
                }
                ::close(fd);
                continue;
            }
            // Another user's file, or not a plain file: not a lock of ours.
            unfit = opened;
            ::close(fd);
        } else if (errno == EACCES || errno == EPERM || errno == ELOOP) {
            // Unreadable, or a symbolic link: replaced, never followed.
            if (::lstat(path.constData(), &unfit) != 0)
                continue;
        } else {
            break;
        }
        if (!removeUnfit(path, unfit))
            break;
    }
    qWarning().noquote() << "Cannot make the lock file" << m_path << ':' << std::strerror(errno);
    return false;
}

void InstanceLock::unlock()
{
    if (m_fd < 0)
        return;
    // Closing the only descriptor releases the lock; the file stays, as
    // any leftover may.
    ::close(m_fd);
    m_fd = -1;
}
