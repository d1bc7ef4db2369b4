#include "file_monitor.h"

#include "configuration.h"
#include "general_config.h"
#include "output_folder_tally.h"

#include <QDateTime>
#include <QDir>
#include <QtDebug>

FileMonitor::FileMonitor(const QString &folderPath, int intervalMs, QObject *parent)
    : QObject(parent)
    , m_intervalMs(intervalMs)
    , m_folderPath(folderPath)
{
    if (!folderUsable())
        return;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("output folder"));
    m_tally = new OutputFolderTally(m_folderPath);
    m_tally->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_tally, &QObject::deleteLater);
    connect(m_tally, &OutputFolderTally::expiryPassDone, this, &FileMonitor::expiryPassDone);
    m_thread->start(QThread::LowPriority);
}

FileMonitor::~FileMonitor()
{
    if (!m_thread)
        return;
    // A pass stops between two files; one file on a stuck disk may take
    // longer, and the end does not wait for it.
    m_thread->requestInterruption();
    m_thread->quit();
    if (m_thread->wait(ExitStopMs))
        delete m_thread;
    else
        qWarning() << "Output folder clean-up did not stop in time; the program ends without it";
}

void FileMonitor::start()
{
    m_timer.setInterval(m_intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &FileMonitor::checkExpireFile, Qt::UniqueConnection);
    m_timer.start();
    if (m_tally)
        QMetaObject::invokeMethod(m_tally, &OutputFolderTally::watch);
}

void FileMonitor::setMaxTotalBytes(qint64 bytes)
{
    if (m_tally)
        QMetaObject::invokeMethod(m_tally, [tally = m_tally, bytes] { tally->setMaxTotalBytes(bytes); });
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
    if (!m_tally) {
        folderUsable(); // says why
        return;
    }
    // The setting is read here, on the thread it belongs to, for each pass.
    const int timeout = Configuration::instance()->generalConfig()->fileTimeoutPeriod();
    const qint64 expiredBefore = QDateTime::currentMSecsSinceEpoch() - qint64(timeout) * 1000;
    QMetaObject::invokeMethod(m_tally, [tally = m_tally, expiredBefore] { tally->expire(expiredBefore); });
}
