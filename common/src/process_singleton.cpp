#include "process_singleton.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>

ProcessSingleton::ProcessSingleton()
    : m_key(QCoreApplication::applicationName() + QStringLiteral("_ProcessSigleton"))
    , m_lock(QDir(QDir::tempPath()).filePath(m_key))
{
    // Only a holder that is gone makes the lock stale, however long a
    // living one holds it.
    m_lock.setStaleLockTime(0);
}

ProcessSingleton::~ProcessSingleton()
{
    release();
}

bool ProcessSingleton::acquire()
{
    const bool result = m_lock.isLocked() || m_lock.tryLock(0);
    qInfo() << "Share memory lock result :" << result;
    return result;
}

bool ProcessSingleton::release()
{
    if (!m_lock.isLocked())
        return false;
    m_lock.unlock();
    return true;
}
