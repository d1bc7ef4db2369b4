#pragma once

#include <QRecursiveMutex>
#include <QSettings>
#include <QString>
#include <QVariant>

// A QSettings whose deferred flush runs under the settings lock, so a
// render thread reading the same object never races the GUI thread's write.
class LockedSettings : public QSettings
{
    Q_OBJECT
public:
    explicit LockedSettings(const QString &fileName);

protected:
    bool event(QEvent *event) override;
};

// A thin typed view on one ini group. Nothing is cached: every getter reads
// the settings object and every setter writes it at once.
class AbstractConfig
{
public:
    // With a null settings object the section opens its own on the file.
    explicit AbstractConfig(const QString &group, QSettings *settings = nullptr);
    virtual ~AbstractConfig();

    AbstractConfig(const AbstractConfig &) = delete;
    AbstractConfig &operator=(const AbstractConfig &) = delete;

    QString group() const;
    QSettings *settingsObject() const { return m_settings; }

    void sync();
    // Moves the direct keys of this section to a new group and drops the old one.
    void migrateGroup(const QString &newGroup);

    // The one lock around every use of a settings object of the program.
    static QRecursiveMutex &settingsMutex();

    // Group names may be printer names: "/" and "\" would otherwise nest
    // groups, so they (and "%") are percent-encoded.
    static QString encodeGroupName(const QString &name);
    static QString decodeGroupName(const QString &name);

    // A QSettings on the program's settings file, ini format, UTF-8.
    static QSettings *openSettingsFile();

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
    QSettings *m_settings = nullptr;
    QString m_group;
};
