#include "abstract_config.h"

#include "global.h"

#include <QEvent>
#include <QMutexLocker>

LockedSettings::LockedSettings(const QString &fileName)
    : QSettings(fileName, QSettings::IniFormat)
{
    setIniCodec("UTF-8");
}

bool LockedSettings::event(QEvent *event)
{
    QMutexLocker locker(&AbstractConfig::settingsMutex());
    return QSettings::event(event);
}

AbstractConfig::AbstractConfig(const QString &group, QSettings *settings)
    : m_settings(settings)
    , m_group(group)
{
    if (!m_settings) {
        m_settings = openSettingsFile();
        m_ownsSettings = true;
    }
}

AbstractConfig::~AbstractConfig()
{
    if (m_ownsSettings) {
        QMutexLocker locker(&settingsMutex());
        delete m_settings;
    }
}

QRecursiveMutex &AbstractConfig::settingsMutex()
{
    static QRecursiveMutex mutex;
    return mutex;
}

QSettings *AbstractConfig::openSettingsFile()
{
    const QString path = Global::configFilePath();
    QMutexLocker locker(&settingsMutex());
    return new LockedSettings(path);
}

QString AbstractConfig::encodeGroupName(const QString &name)
{
    QString encoded;
    encoded.reserve(name.size());
    for (const QChar c : name) {
        if (c == QLatin1Char('%'))
            encoded += QLatin1String("%25");
        else if (c == QLatin1Char('/'))
            encoded += QLatin1String("%2F");
        else if (c == QLatin1Char('\\'))
            encoded += QLatin1String("%5C");
        else
            encoded += c;
    }
    return encoded;
}

QString AbstractConfig::decodeGroupName(const QString &name)
{
    QString decoded = name;
    decoded.replace(QLatin1String("%2F"), QLatin1String("/"), Qt::CaseInsensitive);
    decoded.replace(QLatin1String("%5C"), QLatin1String("\\"), Qt::CaseInsensitive);
    decoded.replace(QLatin1String("%25"), QLatin1String("%"));
    return decoded;
}

QString AbstractConfig::group() const
{
    QMutexLocker locker(&settingsMutex());
    return m_group;
}

QString AbstractConfig::keyPath(const QString &key) const
{
    QMutexLocker locker(&settingsMutex());
    if (m_group.isEmpty())
        return key;
    return encodeGroupName(m_group) + QLatin1Char('/') + key;
}

QString AbstractConfig::keyPath(const QString &subgroup, const QString &key) const
{
    return keyPath(subgroup + QLatin1Char('/') + key);
}

QVariant AbstractConfig::value(const QString &key, const QVariant &defaultValue) const
{
    const QString path = keyPath(key);
    QMutexLocker locker(&settingsMutex());
    return m_settings->value(path, defaultValue);
}

QVariant AbstractConfig::value(const QString &subgroup, const QString &key,
                               const QVariant &defaultValue) const
{
    return value(subgroup + QLatin1Char('/') + key, defaultValue);
}

QVariant AbstractConfig::valueWithFallback(const QString &key, const QString &legacyKey,
                                           const QVariant &defaultValue) const
{
    // A value under the old name wins for as long as it exists.
    const QVariant legacy = value(legacyKey);
    if (legacy.isNull())
        return value(key, defaultValue);
    return legacy;
}

void AbstractConfig::setValue(const QString &key, const QVariant &value)
{
    const QString path = keyPath(key);
    QMutexLocker locker(&settingsMutex());
    m_settings->setValue(path, value);
}

void AbstractConfig::setValue(const QString &subgroup, const QString &key, const QVariant &value)
{
    setValue(subgroup + QLatin1Char('/') + key, value);
}

void AbstractConfig::remove(const QString &key)
{
    const QString path = keyPath(key);
    QMutexLocker locker(&settingsMutex());
    m_settings->remove(path);
}

void AbstractConfig::sync()
{
    QMutexLocker locker(&settingsMutex());
    m_settings->sync();
}

void AbstractConfig::migrateGroup(const QString &newGroup)
{
    QMutexLocker locker(&settingsMutex());
    if (newGroup == m_group)
        return;
    const QString oldGroup = encodeGroupName(m_group);
    m_group = newGroup;

    m_settings->beginGroup(oldGroup);
    const QStringList keys = m_settings->childKeys();
    m_settings->endGroup();

    const QString prefix = oldGroup.isEmpty() ? QString() : oldGroup + QLatin1Char('/');
    for (const QString &key : keys)
        m_settings->setValue(keyPath(key), m_settings->value(prefix + key));
    if (oldGroup.isEmpty()) {
        // Removing the empty path would wipe the whole file.
        for (const QString &key : keys)
            m_settings->remove(key);
    } else {
        m_settings->remove(oldGroup);
    }
}
