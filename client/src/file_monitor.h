#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

// Deletes the files of one folder once they are older than the general
// setting "fileTimeoutPeriod", one pass per interval. Pages decide how many
// files land there, so the folder is also kept under MaxTotalBytes, oldest
// files first, checked shortly after files are added. Only plain visible
// files of the folder itself go; subfolders are never touched.
class FileMonitor : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 MaxTotalBytes = 512 * 1024 * 1024;
    // A change is looked at at once, then at most once per this spacing, so
    // a burst of new files costs few listings. Past the bound the folder
    // goes down to half of it: while the GUI thread lays out the next
    // requests, their pages are rendered into the other half.
    static constexpr int SizeCheckSpacingMs = 100;

    FileMonitor(const QString &folderPath, int intervalMs, QObject *parent = nullptr);

    // The first pass runs one interval from now, then one per interval; the
    // size of the folder is looked at whenever it changes.
    void start();

    // Tests bound the folder lower.
    void setMaxTotalBytes(qint64 bytes) { m_maxTotalBytes = bytes; }

public slots:
    void checkExpireFile();
    // Past the bound, removes the oldest files until the rest fit in half
    // of it. A file a page is still fetching keeps its content
    // until the transfer ends.
    void checkTotalSize();

private:
    bool folderUsable() const;
    void removeOldestPastBound();
    void onFolderChanged();
    void onSizeCheckSpacingOver();

    int m_intervalMs;
    QTimer m_timer;
    QString m_folderPath;
    qint64 m_maxTotalBytes = MaxTotalBytes;
    QFileSystemWatcher m_watcher;
    QTimer m_sizeCheckSpacing;
    bool m_changedMeanwhile = false;
};
