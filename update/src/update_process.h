#pragma once

#include <QMap>
#include "update_task.h"

#include <QObject>
#include <QString>

class QNetworkAccessManager;
class RemoteFile;
class UpdateService;

// One version check: fetches the version list, decides whether and how to
// update, and starts the task that carries the update out.
class UpdateProcess : public QObject
{
    Q_OBJECT
public:
    // A version list is a few entries: a megabyte is far more than any needs.
    static constexpr qint64 MaxListBytes = 1024 * 1024;

    enum UpdateStatus {
        NoUpdate = 0,
        HotfixNewer = 1,
        HotfixOlderOrSame = 2,
        UpgradeNewer = 3,
        UpgradeOlder = 4,
    };

    // One entry of the version list, named after its attributes.
    struct RemoteVersionInfo {
        QString version;
        QString type;
        QString percentage;
        QString installerUrl;
        QString installerMd5;
        QString hotfixUrl;
        QString detail;
        QString subType;

        UpdateStatus check(const QString &localVersion, int bucket) const;
    };

    UpdateProcess(const QString &url, QNetworkAccessManager *manager, UpdateService *owner);

    void setSilent(bool silent) { m_silent = silent; }
    bool isSilent() const { return m_silent; }
    void setBucket(int bucket) { m_bucket = bucket; }

    void start();

    static QMap<QString, RemoteVersionInfo> parseRemoteVersionsInner(const QString &text, const QString &type);
    // The entry to follow goes into chosen; its status is returned.
    static UpdateStatus checkVersions(const QMap<QString, RemoteVersionInfo> &versions,
                                      RemoteVersionInfo &chosen, int bucket);

    void startTask(UpdateTask *task);

signals:
    void finished();
    void checkResult();
    void sendPromptUpdate(UpdateTask *task);

public slots:
    void onVersionsFinished(bool ok);
    void onPromptUpdate(UpdateTask *task);

private:
    void endWithoutTask();

    QString m_url;
    QNetworkAccessManager *m_manager = nullptr;
    UpdateService *m_owner = nullptr;
    RemoteFile *m_versions = nullptr;
    bool m_silent = false;
    int m_bucket = 0;
};
