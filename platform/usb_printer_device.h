#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>

// One USB printer's device node, reached through the sysfs folder of its
// USB interface. That folder stays the same while the printer stays on its
// port; the node below it (usbmisc/lpN, /dev/usb/lpN) may change whenever
// the printer is plugged in again, so it is looked up at every open.
class UsbPrinterDevice
{
public:
    UsbPrinterDevice();
    // Closes the device when open.
    ~UsbPrinterDevice();

    UsbPrinterDevice(const UsbPrinterDevice &) = delete;
    UsbPrinterDevice &operator=(const UsbPrinterDevice &) = delete;

    // Where sysfs and the device nodes are; tests point them at a tree of
    // their own. Default ZRPRINT_USB_SYSFS_ROOT and ZRPRINT_USB_DEVICE_ROOT
    // when set, else /sys and /dev.
    static QString sysfsRoot();
    static void setSysfsRoot(const QString &path);
    static QString deviceRoot();
    static void setDeviceRoot(const QString &path);

    // The node of the printer on a USB interface (an absolute sysfs folder
    // under the sysfs root): <device root>/usb/lpN. Empty when the folder is
    // gone, lies outside sysfs or has no printer node (unplugged).
    static QString nodeOfInterface(const QString &interfacePath);

    // Opens the interface's current node for reading and writing, not
    // inherited by child programs. On failure false and errno in *error.
    // An open device is closed first.
    bool open(const QString &interfacePath, int *error);
    // Any thread.
    bool isOpen() const { return m_fd >= 0; }
    // The node the device was opened on.
    QString node() const { return m_node; }

    // Blocks until the device has taken every byte; there is no time-out,
    // as giving up halfway would print half a label. False and errno in
    // *error on the first failure, ECANCELED once writes are aborted;
    // *written counts what went out.
    bool writeAll(const QByteArray &data, qint64 *written, int *error);
    // Makes the write in progress and every later one give up: the owner
    // is going. Any thread.
    void abortWrites();
    // Has the write in progress, or else the next one, look whether the
    // node it writes to is still there: a removed device that takes no more
    // data would hold it for good. Gone, it gives up with ENODEV; still
    // there, it goes on. Any thread.
    void recheckNode();

    // Closed in any case; false and errno in *error when closing reported
    // an error. Nothing to do when already closed.
    bool close(int *error);

    // The system's text of an errno value.
    static QString errorText(int error);

private:
    // Waits until the device takes more, or writes are aborted, or the
    // node has gone.
    bool waitUntilWritable(int *error) const;
    // The node still names the open device.
    bool nodeIsOpen() const;

    std::atomic<int> m_fd{-1};
    // Readable once writes are aborted.
    int m_abortFd = -1;
    // Readable while a look at the node is asked for.
    int m_recheckFd = -1;
    QString m_node;
};
