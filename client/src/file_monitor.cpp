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
    m_sizeCheck.setSingleShot(true);
    m_sizeCheck.setInterval(SizeCheckDelayMs);
    connect(&m_sizeCheck, &QTimer::timeout, this, &FileMonitor::checkTotalSize);
}

void FileMonitor::start()
{
    m_timer.setInterval(m_intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &FileMonitor::checkExpireFile, Qt::UniqueConnection);
    m_timer.start();
    if (!folderUsable() || !m_watcher.directories().isEmpty())
        return;
    // Not restarted by each change: a steady stream of files still gets its pass.
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_sizeCheck,
            [this] {
                if (!m_sizeCheck.isActive())
                    m_sizeCheck.start();
            });
    if (!m_watcher.addPath(m_folderPath))
        qWarning() << "Output folder not watched, its size is checked every" << m_intervalMs << "ms:" << m_folderPath;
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
    const qint64 before = total;
    int removed = 0;
    for (const QFileInfo &file : files) {
        if (total <= m_maxTotalBytes)
            break;
        if (QFile::remove(file.absoluteFilePath())) {
            total -= file.size();
            ++removed;
        }
    }
    if (removed > 0)
        qInfo() << "Output folder held" << before << "bytes, over" << m_maxTotalBytes << "; the oldest" << removed
                << "files went";
}
