#pragma once

#include "spooler_job_source.h"

#include <QObject>
#include <QVector>

#include <optional>

// One watch on the spooler: a printer's jobs, or the list of printers. The
// monitor's poll marks a handler signalled with what it found; process()
// then serves it.
class NotifyEventHandler : public QObject
{
    Q_OBJECT
public:
    using Handle = quintptr;
    static constexpr Handle InvalidHandle = ~Handle(0);

    NotifyEventHandler(quint32 changeFilter, SpoolerJobSource *source, QObject *parent = nullptr);
    ~NotifyEventHandler() override;

    virtual void processChanges(quint32 flags);
    virtual void processNotifyInfo(const QVector<SpoolerNotifyData> &info);
    virtual QString name() const;

    // Opens the printer of that name, or the print server for an empty one.
    bool begin(const QString &printerName);
    // Serves what the last poll found.
    void process();
    Handle changeHandle() const { return m_changeHandle; }
    bool isValid() const { return m_changeHandle != InvalidHandle; }
    quint32 changeFilter() const { return m_changeFilter; }

    // What the poll found for this handler: change flags and, for a
    // printer, its job and printer changes.
    void signal(quint32 flags, const std::optional<QVector<SpoolerNotifyData>> &info);
    bool isSignalled() const { return m_signalled; }

protected:
    SpoolerJobSource *source() const { return m_source; }

private:
    quint32 m_changeFilter;
    SpoolerJobSource *m_source;
    Handle m_printerHandle = InvalidHandle;
    Handle m_changeHandle = InvalidHandle;
    bool m_signalled = false;
    quint32 m_pendingFlags = 0;
    std::optional<QVector<SpoolerNotifyData>> m_pendingInfo;
};
