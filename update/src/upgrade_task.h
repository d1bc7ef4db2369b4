#pragma once

#include "update_task.h"

class FileUpdater;

// Downloads the full installer and, when applied, starts it silently. The
// client keeps running while the installer works.
class UpgradeTask : public UpdateTask
{
    Q_OBJECT
public:
    UpgradeTask(const QString &url, const QString &md5, const QString &detail,
                QNetworkAccessManager *manager, QObject *parent = nullptr);

    QString installerFile() const { return m_installerFile; }

public slots:
    void start() override;
    void onUpdate() override;
    void onDownloadFinish(bool ok);

private:
    QString m_md5;
    QString m_installerFolder;
    QString m_installerFile;
    FileUpdater *m_fileUpdater = nullptr;
};
