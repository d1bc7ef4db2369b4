#pragma once

#include "job_info.h"
#include "notify_event_handler.h"

#include <QMap>

#include <functional>

// Watches the jobs of one printer and turns their status changes into
// "printed" and job problems, each reported once per job.
class PrinterEventHandler : public NotifyEventHandler
{
    Q_OBJECT
public:
    // UTC seconds since 1970.
    using Clock = std::function<quint32()>;

    PrinterEventHandler(const QString &printerName, SpoolerJobSource *source, QObject *parent = nullptr);

    // Every entry in order, then the records of deleted jobs whose hold
    // time is over go.
    void processNotifyInfo(const QVector<SpoolerNotifyData> &info) override;
    QString name() const override { return m_printerName; }

    void processNotifyData(const SpoolerNotifyData &data);
    void processJobStatus(quint32 jobId, quint32 status);

    const QMap<quint32, JobInfo> &jobs() const { return m_jobs; }
    // Tests move time on with their own clock.
    void setClock(Clock clock) { m_clock = std::move(clock); }

signals:
    void printJobError(const QString &printer, const QString &document, int code);
    void printed(const QString &printer, const QString &document);
    void renamed(const QString &oldName, const QString &newName);

private:
    // The job's document name in quotes for the log; its id while the name
    // is unknown.
    static QString describe(quint32 jobId, const JobInfo &job);
    void reportProblem(quint32 jobId, JobInfo &job, bool JobInfo::*reported, int code, const char *what,
                       quint32 status);

    QString m_printerName;
    QMap<quint32, JobInfo> m_jobs;
    Clock m_clock;
};
