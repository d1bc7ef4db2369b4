/*
 * Base of the typed settings sections: each instance turns short keys into "group/key" paths
 * inside one settings store and reads or writes through it at once. Access to the store and to the
 * group name goes through SettingsStore's shared mutex. Group names are percent-encoded for '%',
 * '/' and '\' before they become path prefixes, and migrateGroup moves a section's direct keys to
 * a new group name.
 */
#include "abstract_config.h"

#include <QMutexLocker>

AbstractConfig::AbstractConfig(const QString &group, SettingsStore *settings)
    : m_settings(settings)
    , m_group(group)
{
    // A section given no store opens its own and deletes it in the destructor; a passed store
    // stays the caller's.
    if (!m_settings) {
        m_settings = SettingsStore::openProgramFile();
        m_ownsSettings = true;
    }
}

AbstractConfig::~AbstractConfig()
{
    if (m_ownsSettings)
        delete m_settings;
}

QString AbstractConfig::encodeGroupName(const QString &name)
{
    QString encoded;
    encoded.reserve(name.size());
    // '%' is encoded along with both separators so decoding is unambiguous, e.g. "A/B%" becomes
    // "A%2FB%25".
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
    // '%25' is replaced last, so "%252F" decodes to "%2F" rather than "/"; the separator codes
    // match in either letter case.
    decoded.replace(QLatin1String("%2F"), QLatin1String("/"), Qt::CaseInsensitive);
    decoded.replace(QLatin1String("%5C"), QLatin1String("\\"), Qt::CaseInsensitive);
    decoded.replace(QLatin1String("%25"), QLatin1String("%"));
    return decoded;
}

QString AbstractConfig::group() const
{
    QMutexLocker locker(&SettingsStore::mutex());
    return m_group;
}

QString AbstractConfig::keyPath(const QString &key) const
{
    QMutexLocker locker(&SettingsStore::mutex());
    // An empty group keeps keys at the top level instead of giving them a leading '/'.
    if (m_group.isEmpty())
        return key;
    return encodeGroupName(m_group) + QLatin1Char('/') + key;
}

QString AbstractConfig::keyPath(const QString &subgroup, const QString &key) const
{
    // The subgroup is joined as given, without encoding.
    return keyPath(subgroup + QLatin1Char('/') + key);
}

QVariant AbstractConfig::value(const QString &key, const QVariant &defaultValue) const
{
    // keyPath takes the mutex itself, so the path is built before this lock is taken.
    const QString path = keyPath(key);
    QMutexLocker locker(&SettingsStore::mutex());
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
    // A stored legacy value wins even when the new key also exists; only a null result falls
    // through to the new key and then the default.
    if (legacy.isNull())
        return value(key, defaultValue);
    return legacy;
}

void AbstractConfig::setValue(const QString &key, const QVariant &value)
{
    const QString path = keyPath(key);
    QMutexLocker locker(&SettingsStore::mutex());
    m_settings->setValue(path, value);
}

void AbstractConfig::setValue(const QString &subgroup, const QString &key, const QVariant &value)
{
    setValue(subgroup + QLatin1Char('/') + key, value);
}

void AbstractConfig::remove(const QString &key)
{
    const QString path = keyPath(key);
    QMutexLocker locker(&SettingsStore::mutex());
    m_settings->remove(path);
}

void AbstractConfig::sync()
{
    QMutexLocker locker(&SettingsStore::mutex());
    m_settings->sync();
}

void AbstractConfig::migrateGroup(const QString &newGroup)
{
    QMutexLocker locker(&SettingsStore::mutex());
    if (newGroup == m_group)
        return;
    const QString oldGroup = encodeGroupName(m_group);
    // The group switches before copying, so keyPath yields paths under the new name while reads
    // still use the old prefix.
    m_group = newGroup;

    // Only direct child keys are copied; nested subgroups are not.
    const QStringList keys = m_settings->childKeys(oldGroup);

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
