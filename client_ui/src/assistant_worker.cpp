#include "assistant_worker.h"

#include "cert_manager.h"
#include "global.h"
#include "log_excerpt.h"
#include "windows_events_utility.h"

#include <QDebug>
#include <QTimer>

#include <climits>

namespace {

constexpr qint64 HourMs = 3600000;
// A period of 0 or less would fetch again at once, every time.
constexpr int MinimumRecheckHours = 1;
constexpr unsigned long ShutdownWaitMs = 1000;

} // namespace

AssistantWorker::AssistantWorker()
    : QObject(nullptr)
    , m_recheckTimer(new QTimer(this))
{
    // The printer snapshot arrives queued from the GUI thread.
    qRegisterMetaType<RemotePrinterConfiguration::PrinterSnapshot>();
    m_recheckTimer->setSingleShot(true);
    connect(m_recheckTimer, &QTimer::timeout, this, &AssistantWorker::tryCheckRemotePrinterConfiguration);
    moveToThread(&m_thread);
    m_thread.start(QThread::InheritPriority);
    QTimer::singleShot(0, this, &AssistantWorker::process);
    m_rolloutBucket = Global::machineBucket1000();
}

AssistantWorker::~AssistantWorker()
{
    // Ends a certificate tool that is still running; process() then returns
    // and the thread is free for the steps below.
    m_stopping = true;
    if (!m_thread.isRunning())
        return;
    // A pending recheck timer can only be stopped on its own thread; the
    // object then comes home, so it dies where it is deleted.
    QThread *home = QThread::currentThread();
    QMetaObject::invokeMethod(this, [this, home] {
        m_recheckTimer->stop();
        moveToThread(home);
        m_thread.quit();
    });
    if (!m_thread.wait(ShutdownWaitMs)) {
        // The tool was killed, so this is its last moment; a running thread
        // must not be destroyed.
        qWarning() << "The assistant worker is slow to stop.";
        m_thread.wait();
    }
}

void AssistantWorker::process()
{
    CertManager::install(&m_stopping);
    WindowsEventsUtility::setPrintService(true);
    qInfo() << "Finish asist worker.";
}

void AssistantWorker::remotePrinterConfigurationCheck(const QString &text,
                                                      const RemotePrinterConfiguration::PrinterSnapshot &printers)
{
    RemotePrinterConfiguration configuration;
    qint64 hours = MinimumRecheckHours;
    if (configuration.parse(text)) {
        for (const RemotePrinterConfiguration::Update &update : configuration.rollout(printers, m_rolloutBucket))
            emit updateDefaultPrintDataType(update.printerName, update.makeAndModel, update.type);
        hours = qMax<qint64>(configuration.period(), MinimumRecheckHours);
    } else {
        qWarning().noquote() << "Failed to parse printer version info :" << logExcerpt(text);
    }
    // QTimer takes an int: a long period waits the longest it can.
    const int delayMs = int(qMin<qint64>(hours * HourMs, INT_MAX));
    m_recheckDelayMs = delayMs;
    m_recheckTimer->start(delayMs);
    qInfo() << "Recheck printer version in" << hours << "hour.";
}
