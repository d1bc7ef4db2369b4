#pragma once

#include "printer.h"

#include <QMutex>
#include <QPageLayout>

#include <memory>

class PrinterInfoEx;

// A printer of the system's spooler, printed to through its driver.
class PrinterWithDriver : public Printer
{
    Q_OBJECT
public:
    // What the print system tells about the printer when it initialises.
    struct DriverInfo
    {
        bool found = false;
        QString makeAndModel;
        QList<int> supportedResolutions;
        QList<QPrinter::DuplexMode> duplexModes;
        QPrinter::DuplexMode defaultDuplexMode = QPrinter::DuplexNone;
        // Whether a printer could be set up for printing; the rest needs it.
        bool printable = false;
        // The queue's default resolution; below 1 when unknown.
        int resolution = 0;
        QSizeF paperSize; // millimetres
        QPageLayout::Orientation orientation = QPageLayout::Portrait;
    };

    // Call on the GUI thread.
    explicit PrinterWithDriver(const QString &name);
    ~PrinterWithDriver() override;

    QSizeF getPaperSize() override;
    bool setPaperSize(const QSizeF &millimetres) override;
    // A failed job reopens the spooler handle for the next one.
    qint64 writeRawData(const QString &taskID, QByteArray &data) override;

    static DriverInfo readDriverInfo(const QString &name);
    // Takes the device's defaults and stores its resolution.
    void applyDriverInfo(const DriverInfo &info);

protected:
    void innerInit() override;

private:
    // Made on first use; it is shared by the GUI thread's paper sizes and
    // the render thread's jobs, and guards its own handle.
    PrinterInfoEx *printerInfoEx();

    // Only the making is locked: a long job must not hold up the GUI
    // thread asking for the paper.
    QMutex m_printerInfoExMutex;
    std::unique_ptr<PrinterInfoEx> m_printerInfoEx;
};
