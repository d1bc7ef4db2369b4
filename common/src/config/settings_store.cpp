/*
 * Holds one QSettings object behind a process-wide recursive mutex, and every public call takes
 * that mutex. LockedSettings also takes it for QSettings' own events, so its deferred flush cannot
 * run alongside a caller. Group listings enter and leave their group inside one locked call, so no
 * group stays open between calls.
 */
#include "settings_store.h"

#include "global.h"

#include <QEvent>
#include <QMutexLocker>
#include <QSettings>

namespace {

// The deferred flush QSettings runs on its own thread's event loop takes
// the lock like every other use.
class LockedSettings : public QSettings
{
public:
    explicit LockedSettings(const QString &fileName)
        : QSettings(fileName, QSettings::IniFormat)
    {
        setIniCodec("UTF-8");
    }

protected:
    // Every event the object receives, including its deferred write of pending changes, runs with
    // the shared lock held.
    bool event(QEvent *event) override
    {
        QMutexLocker locker(&SettingsStore::mutex());
        return QSettings::event(event);
    }
};

// Runs a listing inside a group and leaves it again, all under the lock.
template<typename Listing>
QStringList listIn(QSettings *settings, const QString &group, Listing listing)
{
    QMutexLocker locker(&SettingsStore::mutex());
    // An empty group lists the top level without touching the group stack.
    if (group.isEmpty())
        return (settings->*listing)();
    settings->beginGroup(group);
    // The listing is a pointer to a QSettings member function, such as childKeys or childGroups,
    // called on the object while it is inside the group.
    const QStringList result = (settings->*listing)();
    settings->endGroup();
    return result;
}

} // namespace

SettingsStore::SettingsStore(const QString &fileName)
{
    QMutexLocker locker(&mutex());
    // Creation and deletion happen under the lock too, because the object's events and final flush
    // take the same lock.
    m_settings = new LockedSettings(fileName);
}

SettingsStore::~SettingsStore()
{
    QMutexLocker locker(&mutex());
    delete m_settings;
}

// Returns a new object on the heap; the caller owns it and must delete it.
SettingsStore *SettingsStore::openProgramFile()
{
    return new SettingsStore(Global::configFilePath());
}

QRecursiveMutex &SettingsStore::mutex()
{
    // A function-local static, so it is created once, on first use, and is shared by every
    // SettingsStore in the process.
    static QRecursiveMutex lock;
    return lock;
}

QString SettingsStore::fileName() const
{
    QMutexLocker locker(&mutex());
    return m_settings->fileName();
}

QVariant SettingsStore::value(const QString &key, const QVariant &defaultValue) const
{
    QMutexLocker locker(&mutex());
    return m_settings->value(key, defaultValue);
}

void SettingsStore::setValue(const QString &key, const QVariant &value)
{
    QMutexLocker locker(&mutex());
    m_settings->setValue(key, value);
}

void SettingsStore::remove(const QString &key)
{
    QMutexLocker locker(&mutex());
    m_settings->remove(key);
}

bool SettingsStore::contains(const QString &key) const
{
    QMutexLocker locker(&mutex());
    return m_settings->contains(key);
}

QStringList SettingsStore::allKeys() const
{
    QMutexLocker locker(&mutex());
    return m_settings->allKeys();
}

QStringList SettingsStore::childKeys(const QString &group) const
{
    return listIn(m_settings, group, &QSettings::childKeys);
}

QStringList SettingsStore::childGroups(const QString &group) const
{
    return listIn(m_settings, group, &QSettings::childGroups);
}

void SettingsStore::sync()
{
    QMutexLocker locker(&mutex());
    m_settings->sync();
}
