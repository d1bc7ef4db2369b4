#include "printer_with_driver.h"

#include "printer_info_ex.h"
#include "spooler.h"

#include <QMutexLocker>
#include <QPrinterInfo>
#include <QtDebug>

#include <mutex>

namespace {

constexpr int FallbackResolution = 203;

// The print support's first use is not thread-safe: make it here, on the
// GUI thread, before any render thread asks about a printer.
void preparePrintSupport()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const SpoolerSystemCalls calls;
        QPrinterInfo::defaultPrinterName();
    });
}

} // namespace

PrinterWithDriver::PrinterWithDriver(const QString &name)
    : Printer(name)
{
    preparePrintSupport();
    setKind(DriverKind);
    setPrintDataTypes({{QStringLiteral("RAW"), 0},
                       {QStringLiteral("Image"), 1},
                       {QStringLiteral("TSPL"), 2},
                       {QStringLiteral("ZPL"), 3}});
    setIsOnline(true);
}

PrinterWithDriver::~PrinterWithDriver()
{
    // The render thread may be writing a raw job through the handle.
    releaseRenderManager();
    QMutexLocker locker(&m_printerInfoExMutex);
    m_printerInfoEx.reset();
}

PrinterInfoEx *PrinterWithDriver::printerInfoEx()
{
    QMutexLocker locker(&m_printerInfoExMutex);
    if (!m_printerInfoEx)
        m_printerInfoEx = std::make_unique<PrinterInfoEx>(printerName());
    return m_printerInfoEx.get();
}

QSizeF PrinterWithDriver::getPaperSize()
{
    return printerInfoEx()->getPaperSize();
}

bool PrinterWithDriver::setPaperSize(const QSizeF &millimetres)
{
    return printerInfoEx()->applyPaperSize(millimetres);
}

qint64 PrinterWithDriver::writeRawData(const QString &taskID, QByteArray &data)
{
    // A spooler starting again takes a few seconds.
    if (!Spooler::instance()->waitForAnswer(Spooler::printWaitMs())) {
        qCritical() << "The spooler does not answer:" << Spooler::lastError();
        return 0;
    }
    PrinterInfoEx *info = printerInfoEx();
    if (info->writeRawDataToPrinter(taskID, data))
        return data.size();
    info->reconnect();
    return 0;
}

PrinterWithDriver::DriverInfo PrinterWithDriver::readDriverInfo(const QString &name)
{
    DriverInfo result;
    const SpoolerSystemCalls calls;
    const QPrinterInfo info = QPrinterInfo::printerInfo(name);
    if (info.isNull())
        return result;
    result.found = true;
    result.makeAndModel = info.makeAndModel();
    result.supportedResolutions = info.supportedResolutions();
    result.duplexModes = info.supportedDuplexModes();
    result.defaultDuplexMode = info.defaultDuplexMode();

    const QPrinter printer(info, QPrinter::HighResolution);
    result.printable = printer.isValid();
    if (!result.printable)
        return result;
    // The print system's own figure is its raster resolution, not the
    // printer's: ask the queue.
    if (const std::unique_ptr<SpoolerQueue> queue = Spooler::instance()->open(name))
        result.resolution = queue->defaultResolution();
    // The queue's own paper, as jobs print on it: the print system's
    // device starts on a size of its own.
    const std::optional<QPageLayout> layout = PrinterInfoEx(name).currentPageLayout();
    if (layout) {
        result.paperSize = layout->fullRect(QPageLayout::Millimeter).size();
        result.orientation = layout->orientation();
    }
    return result;
}

void PrinterWithDriver::applyDriverInfo(const DriverInfo &info)
{
    if (!info.found) {
        qCritical() << "Failed to printer info for" << printerName();
        setValid(false);
        return;
    }
    setMakeAndModel(info.makeAndModel);
    if (!info.supportedResolutions.isEmpty()) {
        const int first = info.supportedResolutions.first();
        setDefaultResolution(first);
        setDefaultPrinterType(first % 203 == 0 ? QStringLiteral("thermal") : QStringLiteral("other"));
    }
    setDuplexModes(info.duplexModes);
    setDefaultDuplexMode(info.defaultDuplexMode);

    if (!info.printable) {
        qCritical() << "Failed to get printer info.";
        return;
    }
    const int resolution = info.resolution < 1 ? FallbackResolution : info.resolution;
    setResolution(resolution);
    const int defaultOrientation = info.paperSize.height() < info.paperSize.width() ? 1 : 0;
    setDefaultOrientation(defaultOrientation);
    qInfo() << "Printer info :" << printerName() << "duplex mode :" << info.duplexModes << duplexMode()
            << "resolution :" << resolution << info.paperSize << info.orientation << defaultOrientation;
}

void PrinterWithDriver::innerInit()
{
    applyDriverInfo(readDriverInfo(printerName()));
}
