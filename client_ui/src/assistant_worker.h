#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVector>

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
    // What the rollout needs of one printer, copied on the GUI thread.
    struct PrinterEntry {
        QString name;
        QString makeAndModel;
        bool isRemote = false;
    };

    // Starts the thread; process() is its first event.
    AssistantWorker();
    ~AssistantWorker() override;

    // Hands over the current printer list; safe from any thread.
    void setPrinters(const QVector<PrinterEntry> &printers);
    // The delay of the pending recheck in ms, 0 before the first one.
    int recheckDelayMs() const { return m_recheckDelayMs; }
    QThread *workerThread() { return &m_thread; }

signals:
    void tryCheckRemotePrinterConfiguration();
    void updateDefaultPrintDataType(const QString &printerName, const QString &makeAndModel, int type);

public slots:
    void process();
    void remotePrinterConfigurationCheck(const QString &text);

private:
    QVector<PrinterEntry> printers() const;

    QThread m_thread;
    int m_rolloutBucket = 0;
    QTimer *m_recheckTimer = nullptr;
    std::atomic<int> m_recheckDelayMs{0};
    mutable QMutex m_printersMutex;
    QVector<PrinterEntry> m_printers;
};
