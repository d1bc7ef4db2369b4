#include "printer_with_usb.h"

#include "error.h"
#include "render_manager.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QtDebug>

PrinterWithUSB::PrinterWithUSB(const QString &name)
    : Printer(name)
{
    setKind(UsbKind);
    setMakeAndModel(QStringLiteral("USB"));
    setDuplexModes({QPrinter::DuplexNone});
    setPrintDataTypes({{QStringLiteral("TSPL"), 2}, {QStringLiteral("ZPL"), 3}});
}

PrinterWithUSB::~PrinterWithUSB()
{
    // A write may be running on the render thread.
    releaseRenderManager();
    disConnect();
}

void PrinterWithUSB::abortWrites()
{
    m_device.abortWrites();
}

bool PrinterWithUSB::setDevicePath(const QString &path)
{
    {
        QMutexLocker locker(&m_pathMutex);
        m_devicePath = path;
    }
    return connect();
}

QString PrinterWithUSB::devicePath() const
{
    QMutexLocker locker(&m_pathMutex);
    return m_devicePath;
}

bool PrinterWithUSB::connect()
{
    disConnect();
    const QString path = devicePath();
    int error = 0;
    if (!m_device.open(path, &error)) {
        qCritical() << "Failed to open device :" << path << error << UsbPrinterDevice::errorText(error);
        return false;
    }
    return true;
}

void PrinterWithUSB::disConnect()
{
    int error = 0;
    if (!m_device.close(&error))
        qCritical() << "Failed to close device :" << devicePath() << error << UsbPrinterDevice::errorText(error);
}

void PrinterWithUSB::setIsOnline(bool online)
{
    qWarning() << "USB Printer" << printerName() << online;
    Printer::setIsOnline(online);
    // The reopen below waits for the render thread, which a write to a
    // removed device that takes no more data would hold for good.
    m_device.recheckNode();
    RenderManager *manager = renderManager();
    if (!manager)
        return;
    // Requests still queued when the manager is disposed are dropped with
    // it, so the printer outlives every call made here.
    QMetaObject::invokeMethod(
        manager,
        [this, online] {
            disConnect();
            if (online)
                connect();
        },
        Qt::QueuedConnection);
}

qint64 PrinterWithUSB::writeRawData(const QString &taskID, QByteArray &data)
{
    if (!m_device.isOpen()) {
        qCritical() << "Invalid handle for device :" << devicePath();
        emit printJobError(printerName(), taskID, Error::InvalidUsbInstance);
        return 0;
    }
    qint64 written = 0;
    int error = 0;
    if (!m_device.writeAll(data, &written, &error)) {
        qCritical() << "Failed to write device :" << devicePath() << data.size() << error
                    << UsbPrinterDevice::errorText(error);
        emit printJobError(printerName(), taskID, Error::WriteUsbError);
        return 0;
    }
    emit taskPrinted(printerName(), taskID);
    return written;
}
