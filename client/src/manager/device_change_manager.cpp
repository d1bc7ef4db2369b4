/*
 * Tracks which USB printers are plugged in, on a thread of its own. The constructor moves the
 * manager onto its watch thread and routes each deviceChange from the event source there by a
 * queued connection, so scans run one at a time on that thread; refresh raises the same signal.
 * Each scan enumerates through getUSBPrinterList, which records IDs under a mutex for
 * deviceIdOfPath, then compares the paths with the previous scan and emits the adds and deletes.
 */
#include "device_change_manager.h"

#include "usb_device_events.h"
#include "usb_printer_enumerator.h"

#include <QMutexLocker>
#include <QtDebug>

DeviceChangeManager::DeviceChangeManager(UsbDeviceEvents *events)
    : m_home(QThread::currentThread())
    , m_events(events ? events : UsbDeviceEvents::createSystem())
{
    // Detached, so that the moveToThread below leaves the event source on the constructing thread;
    // the destructor deletes it itself.
    m_events->setParent(nullptr);
    connect(m_events, &UsbDeviceEvents::deviceChange, this, &DeviceChangeManager::onDeviceChange,
            Qt::QueuedConnection);
    moveToThread(&m_thread);
    m_thread.start(QThread::InheritPriority);
}

DeviceChangeManager::~DeviceChangeManager()
{
    // Deleted first, so no further scan can be queued while the thread winds down.
    delete m_events;
    m_events = nullptr;
    if (!m_thread.isRunning())
        return;
    // Scans already queued run first; then the object comes home, so that it
    // is deleted on the thread it lives on.
    QMetaObject::invokeMethod(
        this,
        [this] {
            moveToThread(m_home);
            m_thread.exit(0);
        },
        Qt::QueuedConnection);
    if (!m_thread.wait(ThreadStopMs)) {
        // A scan is still under way; the thread must not outlive us.
        qWarning() << "USB device watch still busy, waiting for it to end";
        m_thread.wait();
    }
}

QStringList DeviceChangeManager::getUSBPrinterList()
{
    const QList<UsbPrinterEnumerator::Entry> printers = UsbPrinterEnumerator::presentPrinters();
    QStringList paths;
    QMutexLocker locker(&m_idMutex);
    for (const UsbPrinterEnumerator::Entry &printer : printers) {
        paths.append(printer.path);
        // IDs are only added here; a path's ID is removed only when a scan reports that path
        // deleted.
        m_deviceIdByPath.insert(printer.path, printer.id);
    }
    qInfo() << "Update USB printer list:" << m_deviceIdByPath;
    return paths;
}

void DeviceChangeManager::refresh()
{
    if (m_events)
        emit m_events->deviceChange();
}

QString DeviceChangeManager::deviceIdOfPath(const QString &path) const
{
    QMutexLocker locker(&m_idMutex);
    return m_deviceIdByPath.value(path);
}

void DeviceChangeManager::onDeviceChange()
{
    const QStringList paths = getUSBPrinterList();
    for (const QString &path : paths) {
        auto found = m_scanState.find(path);
        if (found != m_scanState.end())
            *found = FoundAgain;
        else
            m_scanState.insert(path, New);
    }
    // Example: if the last scan left A and B as Settled and this one finds A and C, A is
    // FoundAgain and C is New, while B stays Settled and reaches the default case, which erases it
    // and emits its deletion.
    for (auto it = m_scanState.begin(); it != m_scanState.end();) {
        const QString path = it.key();
        switch (it.value()) {
        case FoundAgain:
            qDebug() << "USB printer normal:" << path;
            it.value() = Settled;
            ++it;
            break;
        case New:
            qDebug() << "USB printer add:" << path;
            it.value() = Settled;
            ++it;
            emit addUSBPrinter(path);
            break;
        default: {
            qDebug() << "USB printer delete:" << path;
            // The iterator moves on before the signal is emitted, so the loop stays valid whatever
            // the receivers do.
            it = m_scanState.erase(it);
            emit deleteUSBPrinter(path);
            QMutexLocker locker(&m_idMutex);
            m_deviceIdByPath.remove(path);
            break;
        }
        }
    }
}
