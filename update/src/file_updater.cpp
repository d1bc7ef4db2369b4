#include "file_updater.h"

#include "global.h"
#include "log_excerpt.h"
#include "remote_file.h"
#include "url_redaction.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

FileUpdater::FileUpdater(QNetworkAccessManager *manager, const QString &folder, QObject *parent)
    : QObject(parent), m_folder(folder), m_manager(manager)
{
    m_folder.mkpath(m_folder.absolutePath());
}

namespace {

// "%2e", "%2f" and "%5c" turn into ".", "/" and "\\" once the name is part
// of a URL, so the request would leave the folder the file stays in.
const QRegularExpression kEscapedDotOrSlash(QStringLiteral("%(2e|2f|5c)"),
                                            QRegularExpression::CaseInsensitiveOption);

} // namespace

QString FileUpdater::resolvedPath(const QString &folder, const QString &name)
{
    const QString normalized = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (normalized.isEmpty() || QDir::isAbsolutePath(normalized) || normalized.contains(QLatin1Char(':'))
        || normalized.contains(kEscapedDotOrSlash))
        return QString();
    const QStringList segments = normalized.split(QLatin1Char('/'));
    if (segments.contains(QStringLiteral("..")))
        return QString();
    const QString root = QDir::cleanPath(QDir(folder).absolutePath());
    const QString path = QDir::cleanPath(QDir(root).absoluteFilePath(normalized));
    if (!path.startsWith(root + QLatin1Char('/')))
        return QString();

    // Links already in the folder must not lead the file out of it: the
    // deepest part of the path that exists, the file itself included, has
    // to resolve inside the folder as well.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    QString existing = path;
    while (existing.size() > root.size() && !QFileInfo(existing).exists() && !QFileInfo(existing).isSymLink())
        existing = QFileInfo(existing).path();
    if (existing.size() > root.size()) {
        const QString resolved = QFileInfo(existing).canonicalFilePath();
        if (canonicalRoot.isEmpty() || !resolved.startsWith(canonicalRoot + QLatin1Char('/')))
            return QString();
    }
    return path;
}

bool FileUpdater::isNameInside(const QString &folder, const QString &name)
{
    return !resolvedPath(folder, name).isEmpty();
}

void FileUpdater::addFileInfo(const QUrl &url, const QString &name, const QString &md5)
{
    const QString path = resolvedPath(m_folder.absolutePath(), name);
    if (path.isEmpty()) {
        qWarning() << "Update file name outside the download folder refused:" << logExcerpt(name);
        m_allGood = false;
        return;
    }
    if (m_md5ByPath.contains(path)) {
        // Two names for one file ("x.dll", "./x.dll") must not be written
        // by two downloads at once.
        if (m_md5ByPath.value(path).compare(md5, Qt::CaseInsensitive) == 0)
            return;
        qWarning() << "Update file listed twice with different MD5s refused:" << logExcerpt(name);
        m_allGood = false;
        return;
    }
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
        emit finished(m_allGood);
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
