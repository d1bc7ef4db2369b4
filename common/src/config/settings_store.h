#pragma once

#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

class QSettings;

// One ini settings file (UTF-8) behind the program's settings lock. The
// QSettings object inside keeps a group stack of its own, so it never leaves
// this class: every call, group listings included, runs whole under the lock,
// and no caller can leave a group open for another thread to write into.
class SettingsStore
{
public:
    explicit SettingsStore(const QString &fileName);
    ~SettingsStore();

    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    // Opens the program's settings file.
    static SettingsStore *openProgramFile();

    // The one lock around every settings object of the program; recursive,
    // so a section may hold it across several calls.
    static QRecursiveMutex &mutex();

    QString fileName() const;
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    void setValue(const QString &key, const QVariant &value);
    // A key, or a whole group with everything in it.
    void remove(const QString &key);
    bool contains(const QString &key) const;
    QStringList allKeys() const;
    // Direct keys and direct subgroups of a group; the top level for an
    // empty group.
    QStringList childKeys(const QString &group = QString()) const;
    QStringList childGroups(const QString &group = QString()) const;
    // Writes pending changes and reads those of other writers.
    void sync();

private:
    QSettings *m_settings;
};
