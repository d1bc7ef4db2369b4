/*
 * Reports every change to the local print server's printer list through printerChanged. The add
 * and delete flags only choose what is logged, so flags 0x5 log both lines.
 */
#include "print_server_event_handler.h"

#include <QtDebug>

PrintServerEventHandler::PrintServerEventHandler(SpoolerJobSource *source, QObject *parent)
    : NotifyEventHandler(ChangeFilter, source, parent)
{
}

void PrintServerEventHandler::processChanges(quint32 flags)
{
    qInfo() << "A printer change notified flags:" << Qt::hex << Qt::showbase << flags;
    emit printerChanged();
    if (flags & AddPrinterFlag)
        qDebug() << "A printer was added to local print server";
    if (flags & DeletePrinterFlag)
        qDebug() << "A printer was deleted on local print server";
}

QString PrintServerEventHandler::name() const
{
    return QStringLiteral("local print server");
}
