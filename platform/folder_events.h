#pragma once

#include <QObject>
#include <QString>

// Tells, on the thread it lives on, which entries of one folder were
// finished (closed after writing, or moved in) and which went, by name, so a
// watcher keeps its own account of the folder without listing it.
class FolderEvents : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~FolderEvents() override;

    // The system's events of the folder; null (after one warning) when they
    // cannot be watched. Subfolders' own contents are not reported.
    static FolderEvents *createSystem(const QString &folder, QObject *parent = nullptr);

signals:
    void written(const QString &name);
    void removed(const QString &name);
    // Events were dropped or the folder itself went: the account is stale.
    void lost();
};
