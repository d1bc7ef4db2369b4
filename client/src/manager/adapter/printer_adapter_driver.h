#pragma once

#include "printer_adapter.h"

#include <QSet>

class PrinterMonitor;

// The printers of the system's spooler, used through their drivers. They
// come and go with the spooler, as the printer monitor reports; the user
// cannot add or delete them here.
class PrinterAdapterDriver : public PrinterAdapter
{
    Q_OBJECT
public:
    // Takes the monitor over; makes the system's when none is given.
    explicit PrinterAdapterDriver(PrinterMonitor *monitor = nullptr, QObject *parent = nullptr);
    ~PrinterAdapterDriver() override;

public slots:
    void refresh() override;
    void listUnAddedPrinters(const QString &text) override;
    bool userAddPrinter(const PrinterAdapter::UserAddPrinterInfo &info) override;
    void userDeletePrinter(const QString &name) override;

    // Creates the printer and has it initialised on its render thread.
    void addPrinter(const QString &name);
    // Announces the printer that finished, or drops it when it is unusable.
    void onFinishPrinterInit();

private:
    PrinterMonitor *m_monitor;
    // Created and not yet announced: still ours to delete.
    QSet<Printer *> m_initialising;
    // The monitor has given the spooler's first list.
    bool m_listedByMonitor = false;
};
