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
}

void FileMonitor::start()
{
    m_timer.setInterval(m_intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &FileMonitor::checkExpireFile, Qt::UniqueConnection);
    m_timer.start();
}

void FileMonitor::checkExpireFile()
{
    // QDir("") and a relative path resolve against the working folder, which
    // is never ours to empty.
    if (m_folderPath.isEmpty() || QDir::isRelativePath(m_folderPath)) {
        qWarning() << "File clean-up needs an absolute folder, skipped:" << m_folderPath;
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    const QFileInfoList files = QDir(m_folderPath).entryInfoList(QDir::Files, QDir::Unsorted);
    for (const QFileInfo &file : files) {
        const int timeout = Configuration::instance()->generalConfig()->fileTimeoutPeriod();
        if (file.lastModified().addSecs(timeout) < now)
            QFile::remove(file.absoluteFilePath()); // a file still in use goes at a later pass
    }
}
