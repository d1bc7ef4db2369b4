#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

class OutputFolderTally;

// Deletes the files of one folder once they are older than the general
// setting "fileTimeoutPeriod", one pass per interval. Pages decide how many
// files land there, so the folder is also kept under MaxTotalBytes, oldest
// files first, as soon as a finished file takes it past. Only plain visible
// files of the folder itself go; subfolders are never touched. The folder
// is listed and cleaned on a thread of the monitor's own: a folder of
// thousands of files takes seconds to list on a busy disk.
class FileMonitor : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 MaxTotalBytes = 512 * 1024 * 1024;
    // What the end waits for a pass under way to stop.
    static constexpr int ExitStopMs = 1000;

    FileMonitor(const QString &folderPath, int intervalMs, QObject *parent = nullptr);
    ~FileMonitor() override;

    // The first pass runs one interval from now, then one per interval; the
    // size of the folder is followed from now on.
    void start();

    // Tests bound the folder lower.
    void setMaxTotalBytes(qint64 bytes);

public slots:
    // Starts one pass; expiryPassDone() tells when it is over.
    void checkExpireFile();

signals:
    void expiryPassDone();

private:
    bool folderUsable() const;

    int m_intervalMs;
    QTimer m_timer;
    QString m_folderPath;
    // Left running at the end when a listing does not stop in time.
    QThread *m_thread = nullptr;
    OutputFolderTally *m_tally = nullptr;
};
