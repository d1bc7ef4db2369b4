#pragma once

#include <QObject>

// Tells, on the thread it lives on, that USB printers may have come or gone.
class UsbDeviceEvents : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~UsbDeviceEvents() override;

    // The system's hot-plug events of printer nodes. When they cannot be
    // watched, one warning and a source that stays silent.
    static UsbDeviceEvents *createSystem(QObject *parent = nullptr);

signals:
    void deviceChange();
};
