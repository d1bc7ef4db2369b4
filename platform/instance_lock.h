#pragma once

#include <QString>

// An exclusive lock on a file that the kernel holds for the process: it ends
// with the process however that ends, so a crash never leaves it taken. The
// file itself means nothing: a leftover one, empty, unreadable or another
// user's, is replaced and never blocks.
class InstanceLock
{
public:
    explicit InstanceLock(const QString &path);
    ~InstanceLock();

    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // True when this object now holds the lock, or held it already; false
    // when another holder has it or the file cannot be made.
    bool tryLock();
    void unlock();
    bool isLocked() const { return m_fd >= 0; }
    QString path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
};
