#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

// Deletes the files of one folder once they are older than the general
// setting "fileTimeoutPeriod", one pass per interval. Only plain visible
// files of the folder itself go; subfolders are never touched.
class FileMonitor : public QObject
{
    Q_OBJECT
public:
    FileMonitor(const QString &folderPath, int intervalMs, QObject *parent = nullptr);

    // The first pass runs one interval from now, then one per interval.
    void start();

public slots:
    void checkExpireFile();

private:
    int m_intervalMs;
    QTimer m_timer;
    QString m_folderPath;
};
