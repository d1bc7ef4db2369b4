#pragma once

#include "hotfix_file.h"
#include "update_task.h"

class FileUpdater;
class RemoteFile;

// Fetches the hotfix descriptor and the files it lists into the hotfix
// folder; applying it writes the descriptor into the program folder and asks
// the program to exit, so the program outside applies the files.
class HotfixTask : public UpdateTask
{
    Q_OBJECT
public:
    // A descriptor lists files: a megabyte is far more than any needs.
    static constexpr qint64 MaxDescriptorBytes = 1024 * 1024;

    HotfixTask(const QString &url, const QString &detail, QNetworkAccessManager *manager,
               QObject *parent = nullptr);

    bool parseVersionInner(const QByteArray &data);

public slots:
    void start() override;
    void onUpdate() override;
    void onVersionFinish(bool ok);
    void onFilesFinish(bool ok);

private:
    RemoteFile *m_versionDownload = nullptr;
    QString m_hotfixFolder;
    QString m_baseUrl;
    FileUpdater *m_fileUpdater = nullptr;
    HotfixFile m_hotfixFile;
};
