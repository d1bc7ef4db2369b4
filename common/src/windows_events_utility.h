#pragma once

// Switches the print service's event-log channels. This system has no such
// channels: the request is logged and nothing is run.
class WindowsEventsUtility
{
public:
    static void setPrintService(bool enable);
};
