/*
 * Runs one hotfix in two network stages: first the descriptor download, then the files it lists,
 * fetched through the FileUpdater. Each stage leads either to the next one or to finished(). Every
 * file URL is built from the descriptor URL's folder. When the whole set has downloaded, the task
 * is handed on with sendPromptUpdate. onUpdate then writes the descriptor, asks for exit only if
 * that write worked, and ends with finished().
 */
#include "hotfix_task.h"

#include "file_updater.h"
#include "global.h"
#include "log_excerpt.h"
#include "remote_file.h"
#include "url_redaction.h"

#include <QDebug>

HotfixTask::HotfixTask(const QString &url, const QString &detail, QNetworkAccessManager *manager,
                       QObject *parent)
    : UpdateTask(url, detail, manager, parent), m_hotfixFolder(Global::hotfixPath())
{
    const QString urlText = m_url.toString();
    m_baseUrl = urlText.left(urlText.lastIndexOf(QLatin1Char('/')) + 1);

    m_versionDownload = new RemoteFile(m_url, this);
    m_versionDownload->setMaxBytes(MaxDescriptorBytes);
    connect(m_versionDownload, &RemoteFile::finished, this, &HotfixTask::onVersionFinish);
    m_fileUpdater = new FileUpdater(manager, m_hotfixFolder, this);
    connect(m_fileUpdater, &FileUpdater::finished, this, &HotfixTask::onFilesFinish);
}

void HotfixTask::start()
{
    // The descriptor names the files and their MD5: it must come over https too.
    if (m_url.scheme() != QLatin1String("https")) {
        qWarning() << "Refused to download a hotfix descriptor without https:" << redactedUrl(m_url);
        // The refusal goes through the normal completion slot, so the task still emits finished().
        onVersionFinish(false);
        return;
    }
    m_versionDownload->download(m_manager, QNetworkRequest::AlwaysNetwork);
}

void HotfixTask::onVersionFinish(bool ok)
{
    // The body is read only on success; on failure an empty excerpt is logged.
    const QByteArray data = ok ? m_versionDownload->data() : QByteArray();
    qInfo() << "Get version :" << ok << "data :" << logExcerpt(data);
    if (ok && parseVersionInner(data))
        m_fileUpdater->start();
    else
        emit finished();
}

bool HotfixTask::parseVersionInner(const QByteArray &data)
{
    if (!m_hotfixFile.loadFromString(data)) {
        qCritical() << "Failed to load version xml.";
        return false;
    }
    // files() returns every entry loaded so far. Each name was already checked against the hotfix
    // folder and serves as both the URL tail and the local name.
    for (const auto &[name, md5] : m_hotfixFile.files())
        m_fileUpdater->addFileInfo(QUrl(m_baseUrl + name), name, md5);
    return true;
}

void HotfixTask::onFilesFinish(bool ok)
{
    qInfo() << "Files downloaded:" << ok;
    if (ok)
        emit sendPromptUpdate(this);
    else
        emit finished();
}

void HotfixTask::onUpdate()
{
    // finished() follows either way, so a failed flush ends the task without asking for exit.
    if (m_hotfixFile.flush()) {
        qDebug() << "Success to flush.";
        emit updateExit();
    }
    emit finished();
}
