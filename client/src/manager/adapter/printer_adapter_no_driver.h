#pragma once

#include "no_driver_printer_config.h"
#include "printer_adapter.h"

#include <QMap>

// The printers no driver knows: known only because the user added them, and
// remembered in a settings section of their kind, one group per printer
// holding its id. Subclasses make the printer objects of their kind; whoever
// takes them from printerAdded owns them.
class PrinterAdapterNoDriver : public PrinterAdapter
{
    Q_OBJECT
public:
    // Queues init, so that it runs once the subclass has set the section and
    // the receivers of the signals are connected.
    explicit PrinterAdapterNoDriver(QObject *parent = nullptr);
    // The printers belong to whoever took them from printerAdded.
    ~PrinterAdapterNoDriver() override;

public slots:
    // Writes the printer into the section first, then makes it and stores its
    // print data type and resolution; false when it could not be made.
    bool userAddPrinter(const PrinterAdapter::UserAddPrinterInfo &info) override;
    // Forgets the printer's group, unbinds it, then tells printerDeleted.
    void userDeletePrinter(const QString &name) override;

    // Makes every printer of the section, then refreshes.
    void init();

public:
    // The printer object of this kind, or null.
    virtual Printer *newPrinter(NoDriverPrinterConfig::PrinterConfig &config) = 0;
    // Unregisters the printer and lets go of what it holds of its kind (a
    // device, a peer's link); the object stays with its owner, who keeps it
    // for its tasks.
    virtual void unbindPrinter(const QString &name) = 0;

protected:
    // Makes, registers and announces one printer; null when the group lacks
    // a name or an id, or the printer could not be made.
    Printer *addPrinterInner(NoDriverPrinterConfig::PrinterConfig &config);
    // The ids of list that no registered printer holds, in their order.
    QStringList processUnAddedPrinterList(const QStringList &list);

    // Set by the subclass's constructor.
    NoDriverPrinterConfig *m_configSection = nullptr;
    QMap<QString, Printer *> m_printerById;
};
