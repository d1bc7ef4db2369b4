#include "file_updater.h"

#include "global.h"
#include "remote_file.h"
#include "url_redaction.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

FileUpdater::FileUpdater(QNetworkAccessManager *manager, const QString &folder, QObject *parent)
    : QObject(parent), m_folder(folder), m_manager(manager)
{
    m_folder.mkpath(m_folder.absolutePath());
}

bool FileUpdater::isNameInside(const QString &folder, const QString &name)
{
    const QString normalized = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (normalized.isEmpty() || QDir::isAbsolutePath(normalized)
        || normalized.contains(QLatin1Char(':')))
        return false;
    const QStringList segments = normalized.split(QLatin1Char('/'));
    if (segments.contains(QStringLiteral("..")))
        return false;
    const QString root = QDir::cleanPath(QDir(folder).absolutePath());
    const QString path = QDir::cleanPath(QDir(root).absoluteFilePath(normalized));
    return path.startsWith(root + QLatin1Char('/'));
}

void FileUpdater::addFileInfo(const QUrl &url, const QString &name, const QString &md5)
{
    const QString path = m_folder.absoluteFilePath(name);
    if (Global::checkMd5(path, md5)) {
        qInfo() << "Existing file is already updated:" << path;
        return;
    }
    qInfo() << "Adding file to be downloaded:" << redactedUrl(url) << path << md5;
    // Names such as "bin/a.dll" need their folder before the download opens the file.
    QDir().mkpath(QFileInfo(path).absolutePath());
    auto *download = new RemoteFile(url, path, this);
    download->setMaxBytes(MaxFileBytes);
    connect(download, &RemoteFile::finished, this, &FileUpdater::finish);
    m_md5ByPath.insert(path, md5);
    m_pending.insert(url, download);
}

void FileUpdater::start()
{
    if (m_pending.isEmpty()) {
        emit finished(true);
        return;
    }
    // Downloads can end from inside this loop, which edits the hash.
    const QList<RemoteFile *> downloads = m_pending.values();
    for (RemoteFile *download : downloads) {
        if (download->url().scheme() != QLatin1String("https")) {
            qWarning() << "Refused to download an update file without https:"
                       << redactedUrl(download->url());
            finishDownload(download, false);
            continue;
        }
        download->download(m_manager, QNetworkRequest::AlwaysNetwork);
    }
}

void FileUpdater::finish(bool ok)
{
    finishDownload(qobject_cast<RemoteFile *>(sender()), ok);
}

void FileUpdater::finishDownload(RemoteFile *download, bool ok)
{
    qInfo() << "Finish download :" << ok << "map size :" << m_pending.size();
    if (!download)
        return;
    m_pending.remove(download->url());

    if (ok) {
        const auto *file = qobject_cast<QFile *>(download->output());
        const QString fileName = file ? file->fileName() : QString();
        const QString md5 = m_md5ByPath.value(fileName);
        if (Global::checkMd5(fileName, md5)) {
            qDebug() << "Remote file downloaded and verified" << fileName;
        } else {
            qCritical() << "Corrupted remote file downloaded" << fileName << md5;
            m_allGood = false;
        }
    } else {
        m_allGood = false;
    }

    if (m_pending.isEmpty())
        emit finished(m_allGood);
}
