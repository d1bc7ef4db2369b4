/*
 * Base of the spooler watches. signal gathers what the polls report, ORing the flags and appending
 * the notify data until process hands the total to the virtual processChanges and
 * processNotifyInfo. Their defaults here do nothing.
 */
#include "notify_event_handler.h"

#include <QtDebug>

#include <atomic>

namespace {

NotifyEventHandler::Handle nextHandle()
{
    static std::atomic<NotifyEventHandler::Handle> last{0};
    // Pre-incremented from 0, so the first handle is 1 and concurrent callers get distinct values.
    return ++last;
}

} // namespace

NotifyEventHandler::NotifyEventHandler(quint32 changeFilter, SpoolerJobSource *source, QObject *parent)
    : QObject(parent)
    , m_changeFilter(changeFilter)
    , m_source(source)
{
}

NotifyEventHandler::~NotifyEventHandler() = default;

void NotifyEventHandler::processChanges(quint32) { }

void NotifyEventHandler::processNotifyInfo(const QVector<SpoolerNotifyData> &) { }

QString NotifyEventHandler::name() const
{
    return QString();
}

bool NotifyEventHandler::begin(const QString &printerName)
{
    if (!m_source->open(printerName)) {
        qDebug() << "Unable to open handle for" << printerName << m_source->lastError();
        // Only the printer handle is reset on failure; isValid reads the change handle.
        m_printerHandle = InvalidHandle;
        return false;
    }
    m_printerHandle = nextHandle();
    m_changeHandle = nextHandle();
    return true;
}

void NotifyEventHandler::signal(quint32 flags, const std::optional<QVector<SpoolerNotifyData>> &info)
{
    m_signalled = true;
    m_pendingFlags |= flags;
    if (info) {
        if (m_pendingInfo)
            *m_pendingInfo += *info;
        else
            m_pendingInfo = info;
    }
}

void NotifyEventHandler::process()
{
    // Pending state is taken and cleared before the virtual calls, so a signal that arrives while
    // they run is kept for the next process.
    const quint32 flags = m_pendingFlags;
    const std::optional<QVector<SpoolerNotifyData>> info = std::move(m_pendingInfo);
    m_signalled = false;
    m_pendingFlags = 0;
    m_pendingInfo.reset();
    processChanges(flags);
    if (info)
        processNotifyInfo(*info);
    else
        qDebug() << "No notify information received.";
}
