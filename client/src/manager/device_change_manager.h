#pragma once

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

class UsbDeviceEvents;

// Watches which USB printers are plugged in. Every device event, and every
// refresh, queues a scan on the watch's own thread that compares the
// printers present with the last scan and reports the new and the vanished
// ones by their device path.
class DeviceChangeManager : public QObject
{
    Q_OBJECT
public:
    // Takes the event source over (it stays on the constructing thread);
    // watches the system's when none is given. Starts the watch thread.
    explicit DeviceChangeManager(UsbDeviceEvents *events = nullptr);
    // Ends the watch thread; call on the constructing thread.
    ~DeviceChangeManager() override;

    // The device paths of the printers present now; records their IDs. Any thread.
    QStringList getUSBPrinterList();
    // Queues one scan.
    void refresh();
    // The ID the last enumeration found for the path; empty when none. Any thread.
    QString deviceIdOfPath(const QString &path) const;

    // How long the destructor waits for the watch thread before it warns.
    static constexpr int ThreadStopMs = 1000;

public slots:
    // Watch thread: one scan compared with the last.
    void onDeviceChange();

signals:
    void addUSBPrinter(const QString &path);
    void deleteUSBPrinter(const QString &path);

private:
    enum ScanState { Settled = 0, FoundAgain = 1, New = 2 };

    // Watch thread only.
    QMap<QString, int> m_scanState;
    mutable QMutex m_idMutex;
    QMap<QString, QString> m_deviceIdByPath;
    QThread m_thread;
    QThread *m_home;
    UsbDeviceEvents *m_events;
};
