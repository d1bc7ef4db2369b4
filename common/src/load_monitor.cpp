#include "load_monitor.h"

#include "process_stats.h"

#include <QDateTime>
#include <QDebug>

namespace {

// The previous CPU sample, shared by every monitor of the process.
struct PreviousSample {
    qint64 nowUs = 0;
    qint64 kernelUs = 0;
    qint64 userUs = 0;
    int processors = 0;
};
PreviousSample g_previous;

} // namespace

LoadMonitor::LoadMonitor(QObject *parent, int sampleIntervalMs)
    : QObject(parent)
{
    connect(&m_timer, &QTimer::timeout, this, &LoadMonitor::monitor);
    m_timer.start(sampleIntervalMs);
}

const LoadMonitor::LoadInfo &LoadMonitor::getLoadInfo()
{
    qDebug() << "CPU:" << m_info.cpu << "MEM:" << m_info.memory;
    return m_info;
}

double LoadMonitor::cpuPercent(qint64 busy, qint64 elapsed, int processors)
{
    // Two samples within one clock tick, a clock set back or a failed read
    // (process times never shrink) give no figure.
    if (elapsed <= 0 || busy < 0 || processors <= 0)
        return 0;
    return double(busy) / double(elapsed) / processors * 100;
}

void LoadMonitor::monitor()
{
    g_previous.processors = ProcessStats::processorCount();
    const qint64 nowUs = QDateTime::currentMSecsSinceEpoch() * 1000;
    ProcessStats::CpuTimes times;
    ProcessStats::cpuTimes(&times);
    const qint64 busy = (times.kernelUs + times.userUs) - (g_previous.kernelUs + g_previous.userUs);
    m_info.cpu = cpuPercent(busy, nowUs - g_previous.nowUs, g_previous.processors);
    g_previous.nowUs = nowUs;
    g_previous.kernelUs = times.kernelUs;
    g_previous.userUs = times.userUs;

    m_info.memory = int(ProcessStats::workingSetBytes() >> 10);
}
