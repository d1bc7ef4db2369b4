/*
 * The constructor queues the installer and its MD5 into a FileUpdater that targets the installer
 * folder. start runs the download: success asks the shell for a prompt and failure ends the task.
 * onUpdate launches the installer detached with /S and then finishes.
 */
#include "upgrade_task.h"

#include "child_process.h"
#include "file_updater.h"
#include "global.h"
#include "url_redaction.h"

#include <QDebug>
#include <QFile>

namespace {
const char kInstallerName[] = "ZRPrintSetup.exe";
}

UpgradeTask::UpgradeTask(const QString &url, const QString &md5, const QString &detail,
                         QNetworkAccessManager *manager, QObject *parent)
    : UpdateTask(url, detail, manager, parent)
    , m_md5(md5)
    , m_installerFolder(Global::installerPath())
    , m_installerFile(m_installerFolder + QLatin1Char('/') + QLatin1String(kInstallerName))
{
    m_fileUpdater = new FileUpdater(manager, m_installerFolder, this);
    connect(m_fileUpdater, &FileUpdater::finished, this, &UpgradeTask::onDownloadFinish);
    m_fileUpdater->addFileInfo(m_url, QLatin1String(kInstallerName), m_md5);
}

void UpgradeTask::start()
{
    qInfo() << "Start to upgrade by installer url :" << redactedUrl(m_url) << "md5 :" << m_md5;
    m_fileUpdater->start();
}

void UpgradeTask::onDownloadFinish(bool ok)
{
    qInfo() << "Finish download :" << ok;
    if (ok) {
        // Nothing emits finished here; the answer to the prompt, through onUpdate or onFinished,
        // ends the task.
        emit sendPromptUpdate(this);
    } else {
        qCritical() << "Failed to download installer file.";
        emit finished();
    }
}

void UpgradeTask::onUpdate()
{
    // A downloaded file carries no execute bit of its own.
    QFile::setPermissions(m_installerFile,
                          QFile::permissions(m_installerFile) | QFile::ExeOwner | QFile::ReadOwner);
    if (!ChildProcess::startDetached(m_installerFile, {QStringLiteral("/S")}))
        qCritical() << "Failed to start installer" << m_installerFile;
    // finished is emitted whether or not the installer started, so a failed launch still ends the
    // task.
    emit finished();
}
