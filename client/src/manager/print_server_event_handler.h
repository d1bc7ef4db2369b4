#pragma once

#include "notify_event_handler.h"

// Watches the list of printers of the local print server.
class PrintServerEventHandler : public NotifyEventHandler
{
    Q_OBJECT
public:
    static constexpr quint32 ChangeFilter = 0x777000FF;
    static constexpr quint32 AddPrinterFlag = 0x1;
    static constexpr quint32 DeletePrinterFlag = 0x4;

    explicit PrintServerEventHandler(SpoolerJobSource *source, QObject *parent = nullptr);

    void processChanges(quint32 flags) override;
    QString name() const override;

signals:
    void printerChanged();
};
