#include "assistant_worker.h"

#include "cert_manager.h"
#include "global.h"
#include "remote_printer_configuration.h"
#include "windows_events_utility.h"

#include <QDebug>
#include <QTimer>

#include <climits>

namespace {

constexpr qint64 HourMs = 3600000;
// A period of 0 or less would fetch again at once, every time.
constexpr int MinimumRecheckHours = 1;

} // namespace

AssistantWorker::AssistantWorker()
    : QObject(nullptr)
    , m_recheckTimer(new QTimer(this))
{
    m_recheckTimer->setSingleShot(true);
    connect(m_recheckTimer, &QTimer::timeout, this, &AssistantWorker::tryCheckRemotePrinterConfiguration);
    moveToThread(&m_thread);
    m_thread.start(QThread::InheritPriority);
    QTimer::singleShot(0, this, &AssistantWorker::process);
    m_rolloutBucket = Global::machineBucket1000();
}

AssistantWorker::~AssistantWorker()
{
    // A pending recheck timer can only be stopped on its own thread; the
    // object then comes home, so it dies where it is deleted.
    QThread *home = QThread::currentThread();
    if (m_thread.isRunning() && home != &m_thread) {
        QMetaObject::invokeMethod(
            this,
            [this, home] {
                m_recheckTimer->stop();
                moveToThread(home);
            },
            Qt::BlockingQueuedConnection);
    }
    if (m_thread.isRunning()) {
        m_thread.exit(0);
        m_thread.wait(1000);
    }
}

void AssistantWorker::setPrinters(const QVector<PrinterEntry> &printers)
{
    QMutexLocker lock(&m_printersMutex);
    m_printers = printers;
}

QVector<AssistantWorker::PrinterEntry> AssistantWorker::printers() const
{
    QMutexLocker lock(&m_printersMutex);
    return m_printers;
}

void AssistantWorker::process()
{
    CertManager::install();
    WindowsEventsUtility::setPrintService(true);
    qInfo() << "Finish asist worker.";
}

void AssistantWorker::remotePrinterConfigurationCheck(const QString &text)
{
    RemotePrinterConfiguration configuration;
    qint64 hours = MinimumRecheckHours;
    if (configuration.parse(text)) {
        for (const PrinterEntry &printer : printers()) {
            if (printer.isRemote)
                continue;
            const RemotePrinterConfiguration::ModelEntry *entry = configuration.printerConfig(printer.makeAndModel);
            if (entry && entry->hasPrintDataType && m_rolloutBucket <= entry->permillage)
                emit updateDefaultPrintDataType(printer.name, printer.makeAndModel, entry->defaultType);
        }
        hours = qMax<qint64>(configuration.period(), MinimumRecheckHours);
    } else {
        qWarning().noquote() << "Failed to parse printer version info :" << text;
    }
    // QTimer takes an int: a long period waits the longest it can.
    const int delayMs = int(qMin<qint64>(hours * HourMs, INT_MAX));
    m_recheckDelayMs = delayMs;
    m_recheckTimer->start(delayMs);
    qInfo() << "Recheck printer version in" << hours << "hour.";
}
