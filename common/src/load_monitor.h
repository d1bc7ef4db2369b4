#pragma once

#include <QObject>
#include <QTimer>

// Samples the process's own CPU use and working set on a timer, for the
// "getComputerInfo" request.
class LoadMonitor : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultSampleIntervalMs = 5000;

    struct LoadInfo {
        double cpu = 0;  // percent of the whole machine over the last period
        int memory = 0;  // working set in KiB
    };

    // The first sample is taken one interval after construction.
    explicit LoadMonitor(QObject *parent = nullptr, int sampleIntervalMs = DefaultSampleIntervalMs);

    // The last sample; does not take a new one.
    const LoadInfo &getLoadInfo();

    // busy and elapsed in the same unit; 0 when either cannot be a real figure.
    static double cpuPercent(qint64 busy, qint64 elapsed, int processors);

public slots:
    void monitor();

private:
    QTimer m_timer;
    LoadInfo m_info;
};
