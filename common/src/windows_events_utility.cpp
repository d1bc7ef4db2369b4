/*
 * Only writes the requested on/off state to the debug log.
 */
#include "windows_events_utility.h"

#include <QDebug>

void WindowsEventsUtility::setPrintService(bool enable)
{
    qDebug() << "enable print service" << enable;
}
