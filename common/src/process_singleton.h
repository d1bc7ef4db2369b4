#pragma once

#include <QLockFile>
#include <QString>

// Lets one instance of the program run at a time: the first to acquire the
// lock holds it for its life. The lock is a file in the temp folder held
// through the kernel, so a holder that crashes never blocks the next start.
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

private:
    QString m_key;
    QLockFile m_lock;
};
