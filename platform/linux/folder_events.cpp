/*
 * Watches one folder through inotify and turns its events into signals: written for a file closed
 * after writing or moved in, removed for one deleted or moved out, lost when events overflowed or
 * the watch ended. A QSocketNotifier calls receive() when the non-blocking descriptor is readable;
 * the object owns and closes that descriptor.
 */
#include "folder_events.h"

#include <QFile>
#include <QSocketNotifier>
#include <QtDebug>

#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

FolderEvents::~FolderEvents() = default;

namespace {

class InotifyFolderEvents : public FolderEvents
{
public:
    InotifyFolderEvents(int fd, QObject *parent)
        : FolderEvents(parent)
        , m_fd(fd)
        , m_notifier(fd, QSocketNotifier::Read, this)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { receive(); });
    }

    ~InotifyFolderEvents() override
    {
        m_notifier.setEnabled(false);
        ::close(m_fd);
    }

private:
    void receive()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
            // With nothing left, the non-blocking read fails instead of waiting, ending the drain.
            if (length <= 0)
                return; // EAGAIN: all taken
            for (ssize_t at = 0; at < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                // Each record is a fixed header plus len bytes of padded name, so the next one
                // starts there.
                at += ssize_t(sizeof(inotify_event)) + event->len;
                dispatch(*event);
            }
        }
    }

    void dispatch(const inotify_event &event)
    {
        // After these, events are missing or no longer come, so earlier signals no longer give the
        // whole picture.
        if (event.mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
            emit lost();
            return;
        }
        // Subfolders are skipped, and a record without a name concerns the folder itself.
        if ((event.mask & IN_ISDIR) || event.len == 0)
            return;
        const QString name = QFile::decodeName(event.name);
        if (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO))
            emit written(name);
        else if (event.mask & (IN_DELETE | IN_MOVED_FROM))
            emit removed(name);
    }

    int m_fd;
    QSocketNotifier m_notifier;
};

} // namespace

FolderEvents *FolderEvents::createSystem(const QString &folder, QObject *parent)
{
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        qWarning() << "Folder not watched:" << folder << std::strerror(errno);
        return nullptr;
    }
    const uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF
        | IN_ONLYDIR;
    if (inotify_add_watch(fd, QFile::encodeName(folder).constData(), mask) < 0) {
        qWarning() << "Folder not watched:" << folder << std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return new InotifyFolderEvents(fd, parent);
}
