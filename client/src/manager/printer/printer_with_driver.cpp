/*
 * A printer of the system spooler. innerInit runs on the render thread during init: it reads the
 * queue's description and page layout into a DriverInfo, and applyDriverInfo stores that in the
 * printer and its config. One PrinterInfoEx, made on first use under a mutex, serves both the
 * paper-size calls and the raw writes. The destructor stops rendering before it drops that object.
 */
#include "printer_with_driver.h"

#include "printer_info_ex.h"
#include "spooler.h"

#include <QMutexLocker>
#include <QtDebug>


namespace {

constexpr int FallbackResolution = 203;

QList<QPrinter::DuplexMode> duplexModesOf(int sides)
{
    // Example: sides with both two-sided bits give None, LongSide, ShortSide and Auto; with
    // neither bit, only None.
    QList<QPrinter::DuplexMode> modes{QPrinter::DuplexNone};
    if (sides & SpoolerPrinterDescription::TwoSidedLongEdge)
        modes.append(QPrinter::DuplexLongSide);
    if (sides & SpoolerPrinterDescription::TwoSidedShortEdge)
        modes.append(QPrinter::DuplexShortSide);
    // Either edge as the page is turned.
    if (modes.size() == 3)
        modes.append(QPrinter::DuplexAuto);
    return modes;
}

QPrinter::DuplexMode duplexModeOf(SpoolerPrinterDescription::Sides sides)
{
    // Only an exact two-sided value maps to a duplex mode; any other value, combined bits
    // included, gives DuplexNone.
    switch (sides) {
    case SpoolerPrinterDescription::TwoSidedLongEdge:
        return QPrinter::DuplexLongSide;
    case SpoolerPrinterDescription::TwoSidedShortEdge:
        return QPrinter::DuplexShortSide;
    default:
        return QPrinter::DuplexNone;
    }
}

} // namespace

PrinterWithDriver::PrinterWithDriver(const QString &name)
    : Printer(name)
{
    setKind(DriverKind);
    setPrintDataTypes({{QStringLiteral("RAW"), 0},
                       {QStringLiteral("Image"), 1},
                       {QStringLiteral("TSPL"), 2},
                       {QStringLiteral("ZPL"), 3}});
    // Set online at construction; nothing in this class changes it.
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
    // The pointer is used after the lock is released; the object lives until the destructor resets
    // it.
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
    // The set-up's questions end together, whatever the spooler does.
    const SpoolerDeadline deadline(Spooler::commandLimitMs());
    // Cleared, so that an error read afterwards comes from this query.
    Spooler::setLastError(QString());
    PrinterInfoEx queue(name);
    const std::optional<SpoolerPrinterDescription> description = queue.description();
    // With no description the result stays not found, and applyDriverInfo then marks the printer
    // invalid.
    if (!description)
        return result;
    result.found = true;
    result.makeAndModel = description->makeAndModel;
    result.supportedResolutions = QList<int>::fromVector(description->resolutions);
    result.duplexModes = duplexModesOf(description->sides);
    result.defaultDuplexMode = duplexModeOf(description->defaultSides);
    // Set whenever a description was found, so applyDriverInfo goes on to store the resolution and
    // orientation.
    result.printable = true;
    result.resolution = queue.defaultResolution();
    // The queue's own paper, as jobs print on it.
    const std::optional<QPageLayout> layout = queue.currentPageLayout();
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
        // The type comes from the first listed resolution: 203 or 406 gives thermal, and 300 gives
        // other.
        setDefaultPrinterType(first % 203 == 0 ? QStringLiteral("thermal") : QStringLiteral("other"));
    }
    setDuplexModes(info.duplexModes);
    setDefaultDuplexMode(info.defaultDuplexMode);

    // Returning here still keeps the make, resolutions and duplex settings stored above.
    if (!info.printable) {
        qCritical() << "Failed to get printer info.";
        return;
    }
    // A resolution below 1 (unknown) falls back to 203.
    const int resolution = info.resolution < 1 ? FallbackResolution : info.resolution;
    setResolution(resolution);
    // Landscape (1) only when the paper is wider than it is tall. A square size, or the empty size
    // left when no layout was read, gives 0.
    const int defaultOrientation = info.paperSize.height() < info.paperSize.width() ? 1 : 0;
    setDefaultOrientation(defaultOrientation);
    qInfo() << "Printer info :" << printerName() << "duplex mode :" << info.duplexModes << duplexMode()
            << "resolution :" << resolution << info.paperSize << info.orientation << defaultOrientation;
}

void PrinterWithDriver::innerInit()
{
    applyDriverInfo(readDriverInfo(printerName()));
}
