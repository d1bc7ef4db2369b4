/*
 * Defines the destructor of UsbDeviceEvents out of line, as the default.
 */
#include "usb_device_events.h"

UsbDeviceEvents::~UsbDeviceEvents() = default;
