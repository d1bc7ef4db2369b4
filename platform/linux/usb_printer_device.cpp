/*
 * Opens and writes to a USB printer's character node, chosen from a sysfs interface folder, under
 * sysfs and device roots that tests may move. A write polls the node together with two eventfds.
 * abortWrites makes the waiting write, and any later one, fail with ECANCELED. recheckNode makes
 * the wait compare the open node with the file now at its path and fail with ENODEV once they
 * differ. The roots live in one process-wide object guarded by a mutex, so any thread may read or
 * change them.
 */
#include "usb_printer_device.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A whole program run against a tree of its own (a test's) names it in the
// environment, as the trust stores are named.
QString rootFromEnvironment(const char *variable, const QString &fallback)
{
    // An unset variable and an empty one both give the fallback.
    const QString folder = qEnvironmentVariable(variable);
    return folder.isEmpty() ? fallback : folder;
}

// Each root is taken from the environment once, when roots() is first called; the setters replace
// it for the whole process after that.
struct Roots
{
    QMutex mutex;
    QString sysfs = rootFromEnvironment("ZRPRINT_USB_SYSFS_ROOT", QStringLiteral("/sys"));
    QString device = rootFromEnvironment("ZRPRINT_USB_DEVICE_ROOT", QStringLiteral("/dev"));
};

Roots &roots()
{
    static Roots instance;
    return instance;
}

bool isInside(const QString &path, const QString &folder)
{
    // The added slash keeps a sibling out: with folder /sys, /sys2/x is outside, /sys/bus is
    // inside, and /sys itself counts.
    return path == folder || path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

} // namespace

// An eventfd that cannot be made stays -1: abort and recheck requests then do nothing, and poll
// ignores that entry.
UsbPrinterDevice::UsbPrinterDevice()
    : m_abortFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , m_recheckFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

UsbPrinterDevice::~UsbPrinterDevice()
{
    int error = 0;
    close(&error);
    for (const int fd : {m_abortFd, m_recheckFd}) {
        if (fd >= 0)
            ::close(fd);
    }
}

QString UsbPrinterDevice::sysfsRoot()
{
    QMutexLocker locker(&roots().mutex);
    return roots().sysfs;
}

void UsbPrinterDevice::setSysfsRoot(const QString &path)
{
    QMutexLocker locker(&roots().mutex);
    roots().sysfs = path;
}

QString UsbPrinterDevice::deviceRoot()
{
    QMutexLocker locker(&roots().mutex);
    return roots().device;
}

void UsbPrinterDevice::setDeviceRoot(const QString &path)
{
    QMutexLocker locker(&roots().mutex);
    roots().device = path;
}

QString UsbPrinterDevice::nodeOfInterface(const QString &interfacePath)
{
    // The path comes from the settings file: only a folder of sysfs may
    // choose a node, and only among the printer nodes.
    const QFileInfo info(interfacePath);
    if (!info.isAbsolute())
        return QString();
    // Canonical paths resolve links and dot-dots, so a path leading out of sysfs through a link is
    // refused; a missing path gives an empty string and is refused too.
    const QString folder = info.canonicalFilePath();
    const QString sysfs = QFileInfo(sysfsRoot()).canonicalFilePath();
    if (folder.isEmpty() || sysfs.isEmpty() || !isInside(folder, sysfs))
        return QString();

    // The first lp<digits> name in text order is chosen, so lp10 comes before lp2.
    static const QRegularExpression printerNode(QStringLiteral("^lp[0-9]+$"));
    const QStringList names =
        QDir(folder + QStringLiteral("/usbmisc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        if (printerNode.match(name).hasMatch())
            return deviceRoot() + QStringLiteral("/usb/") + name;
    }
    return QString();
}

bool UsbPrinterDevice::open(const QString &interfacePath, int *error)
{
    if (isOpen()) {
        int ignored = 0;
        close(&ignored);
    }
    m_node = nodeOfInterface(interfacePath);
    if (m_node.isEmpty()) {
        *error = ENODEV;
        return false;
    }
    const QByteArray path = QFile::encodeName(m_node);
    // The open is retried only when a signal interrupted it.
    do {
        // Non-blocking, so a device that takes nothing cannot hold a write
        // past an abort.
        m_fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) {
        *error = errno;
        return false;
    }
    return true;
}

bool UsbPrinterDevice::writeAll(const QByteArray &data, qint64 *written, int *error)
{
    *written = 0;
    if (!isOpen()) {
        *error = EBADF;
        return false;
    }
    const char *bytes = data.constData();
    const qint64 size = data.size();
    // A short write, say 4096 of 10000 bytes, moves written to 4096 and waits again for the
    // remaining 5904.
    while (*written < size) {
        if (!waitUntilWritable(error))
            return false;
        const ssize_t count = ::write(m_fd, bytes + *written, size_t(size - *written));
        if (count < 0) {
            // A wakeup that finds the device full again goes back through the next poll.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            *error = errno;
            return false;
        }
        if (count == 0) {
            // Not for a device that can take data: do not spin on it.
            *error = EIO;
            return false;
        }
        *written += count;
    }
    return true;
}

bool UsbPrinterDevice::waitUntilWritable(int *error) const
{
    for (;;) {
        pollfd watched[] = {{m_fd, POLLOUT, 0}, {m_abortFd, POLLIN, 0}, {m_recheckFd, POLLIN, 0}};
        const int ready = poll(watched, 3, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            return false;
        }
        // Abort is checked first, so it wins even when the node could take data at the same
        // moment.
        if (watched[1].revents & POLLIN) {
            *error = ECANCELED;
            return false;
        }
        if (watched[2].revents & POLLIN) {
            eventfd_t asked = 0;
            // Reading empties the counter, so several recheck requests made before it cost one
            // comparison.
            eventfd_read(m_recheckFd, &asked);
            if (!nodeIsOpen()) {
                *error = ENODEV;
                return false;
            }
        }
        // Errors and hang-ups show in the write that follows.
        if (watched[0].revents)
            return true;
    }
}

void UsbPrinterDevice::abortWrites()
{
    if (m_abortFd >= 0)
        eventfd_write(m_abortFd, 1);
}

void UsbPrinterDevice::recheckNode()
{
    if (m_recheckFd >= 0)
        eventfd_write(m_recheckFd, 1);
}

bool UsbPrinterDevice::nodeIsOpen() const
{
    struct stat opened = {};
    struct stat named = {};
    // The path still names the opened file only when device and inode both match; a stat that
    // fails, as for a removed node, also counts as not open.
    return fstat(m_fd, &opened) == 0 && stat(QFile::encodeName(m_node).constData(), &named) == 0
        && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool UsbPrinterDevice::close(int *error)
{
    if (!isOpen())
        return true;
    // The descriptor is gone even when close reports an error: never retry,
    // another thread may already have been given the same number.
    const int result = ::close(m_fd.exchange(-1));
    // errno is saved at once, before anything else can change it.
    const int closeError = errno;
    if (result == 0)
        return true;
    *error = closeError;
    return false;
}

QString UsbPrinterDevice::errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
