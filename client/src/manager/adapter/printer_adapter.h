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

    // Whether the first look for printers has ended and the printers it
    // found are announced; true from the start for an adapter that makes no
    // such look.
    bool hasListed() const { return m_listed; }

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
    // The printer has gone; its object stays with whoever took it from
    // printerAdded, for the tasks it holds.
    void printerDeleted(const QString &name);
    void printerRenamed(const QString &oldName, const QString &newName);
    // Once, when the first look has ended.
    void printersListed();

protected:
    // A subclass that looks for its printers says so when it is made, and
    // when the first look has ended.
    void beginListing() { m_listed = false; }
    void endListing();

private:
    bool m_listed = true;
};

Q_DECLARE_METATYPE(PrinterAdapter::UserAddPrinterInfo)
