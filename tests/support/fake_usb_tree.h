/*
 * Builds, in a temporary directory, a sysfs and a /dev shaped as for USB printers, and points
 * UsbPrinterDevice at them for the object's lifetime. plug() creates the interface folder, its
 * usbmisc class device with a dev file, the driver link, an optional ieee1284_id file, the
 * class/usbmisc link and a device node of the chosen kind. unplug() removes the class device,
 * links and node again but leaves the interface and driver folders. The destructor points
 * UsbPrinterDevice back at /sys and /dev, and the temporary directory goes with the object.
 */
#pragma once

#include "usb_printer_device.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sys/stat.h>

// A sysfs and /dev of the test's own, laid out as the kernel does for USB
// printers: the interface folder bound to its driver, the usbmisc class
// device below it and linked from class/usbmisc, the node in /dev/usb.
class FakeUsbTree
{
public:
    // RegularFile is an empty file, Fifo a named pipe, FullDevice a symlink to the system's
    // /dev/full, and NoNode creates no node.
    enum NodeKind { RegularFile, Fifo, FullDevice, NoNode };

    // m_dir is declared before m_sys and m_dev, so its path exists when theirs are built.
    FakeUsbTree()
        : m_sys(m_dir.path() + QStringLiteral("/sys"))
        , m_dev(m_dir.path() + QStringLiteral("/dev"))
    {
        QDir().mkpath(m_sys + QStringLiteral("/class/usbmisc"));
        QDir().mkpath(m_dev + QStringLiteral("/usb"));
        UsbPrinterDevice::setSysfsRoot(m_sys);
        UsbPrinterDevice::setDeviceRoot(m_dev);
    }

    ~FakeUsbTree()
    {
        UsbPrinterDevice::setSysfsRoot(QStringLiteral("/sys"));
        UsbPrinterDevice::setDeviceRoot(QStringLiteral("/dev"));
    }

    QString root() const { return m_dir.path(); }
    QString sysfsRoot() const { return m_sys; }
    QString deviceRoot() const { return m_dev; }

    QString interfacePath(const QString &port) const
    {
        // Port "1-2" gives .../usb1/1-2/1-2:1.0.
        return m_sys + QStringLiteral("/devices/pci0000:00/0000:00:14.0/usb1/%1/%1:1.0").arg(port);
    }

    QString node(int minor) const { return m_dev + QStringLiteral("/usb/lp%1").arg(minor); }

    // The device on port appears as lp<minor> of the driver; returns its
    // interface folder.
    QString plug(const QString &port, int minor, NodeKind kind, const QByteArray &ieee1284Id = QByteArray(),
                 const QString &driver = QStringLiteral("usblp"))
    {
        const QString interface = interfacePath(port);
        const QString name = QStringLiteral("lp%1").arg(minor);
        const QString classDevice = interface + QStringLiteral("/usbmisc/") + name;
        QDir().mkpath(classDevice);
        // The dev file holds major:minor with a newline: minor 3 gives "180:3\n".
        writeFile(classDevice + QStringLiteral("/dev"), QStringLiteral("180:%1\n").arg(minor).toLatin1());
        // Goes two levels up, from lp<minor> through usbmisc to the interface folder.
        QFile::link(QStringLiteral("../.."), classDevice + QStringLiteral("/device"));
        const QString driverFolder = m_sys + QStringLiteral("/bus/usb/drivers/") + driver;
        QDir().mkpath(driverFolder);
        // QFile::link fails when the link path already exists, so removing it first lets a replug
        // switch drivers.
        QFile::remove(interface + QStringLiteral("/driver"));
        // The relative target keeps the link resolving inside the temporary tree.
        QFile::link(QDir(interface).relativeFilePath(driverFolder), interface + QStringLiteral("/driver"));
        // A null array writes no file, while an empty non-null one writes an empty file.
        if (!ieee1284Id.isNull())
            writeFile(interface + QStringLiteral("/ieee1284_id"), ieee1284Id);
        QFile::link(QDir(m_sys + QStringLiteral("/class/usbmisc")).relativeFilePath(classDevice),
                    m_sys + QStringLiteral("/class/usbmisc/") + name);
        switch (kind) {
        case RegularFile:
            writeFile(node(minor), QByteArray());
            break;
        case Fifo:
            mkfifo(QFile::encodeName(node(minor)).constData(), 0600);
            break;
        case FullDevice:
            // Writes to /dev/full fail with no space left, so a writer meets a device that takes
            // nothing.
            QFile::link(QStringLiteral("/dev/full"), node(minor));
            break;
        case NoNode:
            break;
        }
        return interface;
    }

    void unplug(const QString &port, int minor)
    {
        QDir(interfacePath(port) + QStringLiteral("/usbmisc")).removeRecursively();
        QFile::remove(interfacePath(port) + QStringLiteral("/driver"));
        QFile::remove(m_sys + QStringLiteral("/class/usbmisc/lp%1").arg(minor));
        QFile::remove(node(minor));
    }

private:
    static void writeFile(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        // An open that fails is ignored and leaves no file.
        if (file.open(QIODevice::WriteOnly))
            file.write(content);
    }

    QTemporaryDir m_dir;
    QString m_sys;
    QString m_dev;
};
