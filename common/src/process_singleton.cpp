/*
 * Names a lock file after the application and holds it through InstanceLock: acquire calls tryLock
 * once and logs the outcome, release unlocks only a held lock, and the destructor releases.
 */
#include "process_singleton.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QStandardPaths>

ProcessSingleton::ProcessSingleton()
    : m_key(QCoreApplication::applicationName() + QStringLiteral("_ProcessSigleton"))
    , m_lock(QDir(lockFolder()).filePath(m_key))
{
}

ProcessSingleton::~ProcessSingleton()
{
    release();
}

QString ProcessSingleton::lockFolder()
{
    // Qt checks that the runtime folder is the user's own and private.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return runtime;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // The cache folder is created when missing, since the lock file goes directly inside it.
    QDir().mkpath(cache);
    return cache;
}

bool ProcessSingleton::acquire()
{
    const bool result = m_lock.tryLock();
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
