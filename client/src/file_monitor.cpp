/*
 * Keeps one folder small in two ways. A repeating timer removes files older than the configured
 * timeout, then trims the folder to its size bound. A filesystem watcher triggers size trims as
 * the folder changes. Watcher-driven trims are throttled by a single-shot spacing timer: the first
 * change is handled at once, and later ones only set a flag that a trailing pass consumes. Every
 * pass first requires the folder path to be non-empty and absolute.
 */
#include "file_monitor.h"

#include "configuration.h"
#include "general_config.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

FileMonitor::FileMonitor(const QString &folderPath, int intervalMs, QObject *parent)
    : QObject(parent)
    , m_intervalMs(intervalMs)
    , m_folderPath(folderPath)
{
    m_sizeCheckSpacing.setSingleShot(true);
    m_sizeCheckSpacing.setInterval(SizeCheckSpacingMs);
    connect(&m_sizeCheckSpacing, &QTimer::timeout, this, &FileMonitor::onSizeCheckSpacingOver);
}

void FileMonitor::start()
{
    m_timer.setInterval(m_intervalMs);
    // UniqueConnection lets start be called again without connecting the timeout handler twice.
    connect(&m_timer, &QTimer::timeout, this, &FileMonitor::checkExpireFile, Qt::UniqueConnection);
    m_timer.start();
    // A repeated start keeps the existing watch, and an unusable folder gets only the timed
    // passes, which then skip themselves.
    if (!folderUsable() || !m_watcher.directories().isEmpty())
        return;
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &FileMonitor::onFolderChanged);
    if (!m_watcher.addPath(m_folderPath))
        qWarning() << "Output folder not watched, its size is checked every" << m_intervalMs << "ms:" << m_folderPath;
}

void FileMonitor::onFolderChanged()
{
    if (m_sizeCheckSpacing.isActive()) {
        m_changedMeanwhile = true;
        return;
    }
    checkTotalSize();
    m_sizeCheckSpacing.start();
}

void FileMonitor::onSizeCheckSpacingOver()
{
    // The pass's own removals count as a change: one more pass finds the
    // folder within the bound and the checks rest.
    if (!m_changedMeanwhile)
        return;
    m_changedMeanwhile = false;
    checkTotalSize();
    m_sizeCheckSpacing.start();
}

bool FileMonitor::folderUsable() const
{
    // QDir("") and a relative path resolve against the working folder, which
    // is never ours to empty.
    if (!m_folderPath.isEmpty() && !QDir::isRelativePath(m_folderPath))
        return true;
    qWarning() << "File clean-up needs an absolute folder, skipped:" << m_folderPath;
    return false;
}

void FileMonitor::checkExpireFile()
{
    if (!folderUsable())
        return;
    const QDateTime now = QDateTime::currentDateTime();
    const QFileInfoList files = QDir(m_folderPath).entryInfoList(QDir::Files, QDir::Unsorted);
    for (const QFileInfo &file : files) {
        // The timeout is in seconds and is added to each file's last modification time.
        const int timeout = Configuration::instance()->generalConfig()->fileTimeoutPeriod();
        if (file.lastModified().addSecs(timeout) < now)
            QFile::remove(file.absoluteFilePath()); // a file still in use goes at a later pass
    }
    removeOldestPastBound();
}

void FileMonitor::checkTotalSize()
{
    if (folderUsable())
        removeOldestPastBound();
}

void FileMonitor::removeOldestPastBound()
{
    const QFileInfoList files =
        QDir(m_folderPath).entryInfoList(QDir::Files, QDir::Time | QDir::Reversed); // oldest first
    qint64 total = 0;
    for (const QFileInfo &file : files)
        total += file.size();
    // Example: with a 100-byte bound and 150 bytes present, files go oldest first until at most 50
    // bytes remain.
    if (total <= m_maxTotalBytes)
        return;
    const qint64 before = total;
    const qint64 target = m_maxTotalBytes / 2;
    int removed = 0;
    for (const QFileInfo &file : files) {
        if (total <= target)
            break;
        // A file that cannot be removed keeps its size in the total, and the loop moves on to the
        // next oldest file.
        if (QFile::remove(file.absoluteFilePath())) {
            total -= file.size();
            ++removed;
        }
    }
    if (removed > 0)
        qInfo() << "Output folder held" << before << "bytes, over" << m_maxTotalBytes << "; the oldest" << removed
                << "files went";
}
