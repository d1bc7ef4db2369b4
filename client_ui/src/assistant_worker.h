#pragma once

#include "remote_printer_configuration.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>

class QTimer;

// Slow chores kept off the GUI thread, on a thread of its own: once at
// start it makes the local root certificate trusted and switches on the
// print service's event channels; afterwards it applies each downloaded
// printer configuration and schedules the next download.
class AssistantWorker : public QObject
{
    Q_OBJECT
public:
    // Starts the thread; process() is its first event.
    AssistantWorker();
    // Waits about a second at most: a certificate tool still running is
    // ended and the rest of the installation given up.
    ~AssistantWorker() override;

    // The delay of the pending recheck in ms, 0 before the first one.
    int recheckDelayMs() const { return m_recheckDelayMs; }
    QThread *workerThread() { return &m_thread; }

signals:
    void tryCheckRemotePrinterConfiguration();
    void updateDefaultPrintDataType(const QString &printerName, const QString &makeAndModel, int type);

public slots:
    void process();
    // The printers come as the GUI thread saw them when the text arrived.
    void remotePrinterConfigurationCheck(const QString &text,
                                         const RemotePrinterConfiguration::PrinterSnapshot &printers);

private:
    QThread m_thread;
    int m_rolloutBucket = 0;
    QTimer *m_recheckTimer = nullptr;
    std::atomic<int> m_recheckDelayMs{0};
    std::atomic<bool> m_stopping{false};
};
