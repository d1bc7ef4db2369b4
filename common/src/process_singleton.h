#pragma once

#include "instance_lock.h"

#include <QString>

// Lets one instance of the program run at a time for each user: the first
// to acquire the lock holds it for its life. The lock is a file in the
// user's runtime folder locked through the kernel, so a holder that ends in
// any way frees it, and a leftover file never blocks the next start.
class ProcessSingleton
{
public:
    ProcessSingleton();
    ~ProcessSingleton();

    ProcessSingleton(const ProcessSingleton &) = delete;
    ProcessSingleton &operator=(const ProcessSingleton &) = delete;

    // True when this object now holds the lock, or held it already.
    bool acquire();
    // Gives the lock up; false when it was not held.
    bool release();

    // The user's runtime folder, or the user's cache folder when the
    // runtime folder is missing or not the user's own.
    static QString lockFolder();

private:
    QString m_key;
    InstanceLock m_lock;
};
