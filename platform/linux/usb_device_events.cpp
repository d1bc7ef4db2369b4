#include "usb_device_events.h"

#include <QSocketNotifier>
#include <QtDebug>

#include <libudev.h>

namespace {

// Kernel events of the "usbmisc" class, where USB printer nodes live, as
// udev passes them on once it has handled them.
class UdevDeviceEvents : public UsbDeviceEvents
{
public:
    explicit UdevDeviceEvents(QObject *parent)
        : UsbDeviceEvents(parent)
    {
        const char *failed = start();
        if (failed)
            qWarning() << "USB printer hot-plug not watched:" << failed << "- only refreshes find printers";
    }

    ~UdevDeviceEvents() override
    {
        delete m_notifier;
        if (m_monitor)
            udev_monitor_unref(m_monitor);
        if (m_udev)
            udev_unref(m_udev);
    }

private:
    const char *start()
    {
        m_udev = udev_new();
        if (!m_udev)
            return "udev_new";
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
        if (!m_monitor)
            return "udev_monitor_new_from_netlink";
        if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usbmisc", nullptr) < 0)
            return "udev_monitor_filter_add_match_subsystem_devtype";
        if (udev_monitor_enable_receiving(m_monitor) < 0)
            return "udev_monitor_enable_receiving";
        const int fd = udev_monitor_get_fd(m_monitor);
        if (fd < 0)
            return "udev_monitor_get_fd";
        m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
        QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] { receive(); });
        return nullptr;
    }

    void receive()
    {
        // One scan looks at every printer, so the event itself says nothing
        // more; it only has to be taken off the socket.
        if (udev_device *device = udev_monitor_receive_device(m_monitor)) {
            udev_device_unref(device);
            emit deviceChange();
        }
    }

    udev *m_udev = nullptr;
    udev_monitor *m_monitor = nullptr;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace

UsbDeviceEvents *UsbDeviceEvents::createSystem(QObject *parent)
{
    return new UdevDeviceEvents(parent);
}
