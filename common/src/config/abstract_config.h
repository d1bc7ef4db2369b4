#pragma once

#include "settings_store.h"

#include <QString>
#include <QVariant>

// A thin typed view on one ini group. Nothing is cached: every getter reads
// the settings object and every setter writes it at once.
class AbstractConfig
{
public:
    // Without a store the section opens its own on the program's file.
    explicit AbstractConfig(const QString &group, SettingsStore *settings = nullptr);
    virtual ~AbstractConfig();

    AbstractConfig(const AbstractConfig &) = delete;
    AbstractConfig &operator=(const AbstractConfig &) = delete;

    QString group() const;
    SettingsStore *settingsStore() const { return m_settings; }

    void sync();
    // Moves the direct keys of this section to a new group and drops the old one.
    void migrateGroup(const QString &newGroup);

    // Group names may be printer names: "/" and "\" would otherwise nest
    // groups, so they (and "%") are percent-encoded.
    static QString encodeGroupName(const QString &name);
    static QString decodeGroupName(const QString &name);

protected:
    QString keyPath(const QString &key) const;
    QString keyPath(const QString &subgroup, const QString &key) const;
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    QVariant value(const QString &subgroup, const QString &key, const QVariant &defaultValue) const;
    QVariant valueWithFallback(const QString &key, const QString &legacyKey,
                               const QVariant &defaultValue) const;
    void setValue(const QString &key, const QVariant &value);
    void setValue(const QString &subgroup, const QString &key, const QVariant &value);
    void remove(const QString &key);

private:
    bool m_ownsSettings = false;
    SettingsStore *m_settings = nullptr;
    QString m_group;
};
