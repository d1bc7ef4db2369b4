#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

class Printer;

// The source of the printers of one kind: creates and announces them,
// reports their deletion and renaming, passes on job results for them and
// serves the new-printer wizard.
class PrinterAdapter : public QObject
{
    Q_OBJECT
public:
    // A printer the user adds.
    struct UserAddPrinterInfo
    {
        // What identifies the printer to its adapter: a USB device path or a
        // LAN peer's key. Stored as the printer's "id" setting.
        QString id;
        QString name;
        int resolution = 0; // dots per inch
        int printDataType = 0;
    };

    explicit PrinterAdapter(QObject *parent = nullptr);
    ~PrinterAdapter() override;

public slots:
    // Looks again for printers of this kind.
    virtual void refresh() = 0;
    // Answers with unAddedPrinterList; the text names the peer host for LAN printers.
    virtual void listUnAddedPrinters(const QString &text) = 0;
    virtual bool userAddPrinter(const PrinterAdapter::UserAddPrinterInfo &info) = 0;
    virtual void userDeletePrinter(const QString &name) = 0;

signals:
    void unAddedPrinterList(const QStringList &printers);
    void taskPrinted(const QString &printer, const QString &taskID);
    void printJobError(const QString &printer, const QString &taskID, int code);
    // The receiver takes the printer over.
    void printerAdded(const QString &name, Printer *printer);
    void printerDeleted(const QString &name);
    // The adapter deletes the printer next: its queue answers the tasks it
    // still holds before they go.
    void printerGoing(const QString &name);
    void printerRenamed(const QString &oldName, const QString &newName);
};

Q_DECLARE_METATYPE(PrinterAdapter::UserAddPrinterInfo)
