#pragma once

#include "template_worker_messages.h"

#include <QCborMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

class ChildProcess;

// One template worker process, seen from the client: it sends a run and
// reports its answer, and replaces the process when it crashes, outlives the
// run's time or answers what cannot be read. A run that the process cannot
// answer is answered here with the failure. A replacement starts at once,
// so the next run finds it ready.
class TemplateWorker : public QObject
{
    Q_OBJECT
public:
    // Past the run's own time limit the worker has this long to answer
    // before it is killed.
    static constexpr int KillGraceMs = 1000;

    explicit TemplateWorker(QObject *parent = nullptr);
    ~TemplateWorker() override;

    bool isBusy() const { return m_busy; }
    // Sends one run; answered() follows exactly once.
    void run(QCborMap request, int timeLimitMs);

    // What the current process has defined, and the globals of templates
    // compiled anew that it still has to drop (sent with the next run).
    QSet<QString> &defined() { return m_defined; }
    QStringList &pendingRemovals() { return m_pendingRemovals; }

    qint64 processId() const;

    // The program and the address space it may take; tests set them.
    static QString program();
    static void setProgram(const QString &path);
    static qint64 addressSpaceBytes();
    static void setAddressSpaceBytes(qint64 bytes);

signals:
    void answered(const QCborMap &answer);

private:
    void start();
    void onOutput();
    void onEnded(int exitCode, bool crashed);
    void onDeadline();
    // Ends the process, starts another and answers the run in hand, if
    // any, with the failure.
    void replace(QLatin1String failure);
    void answer(const QCborMap &answer);

    ChildProcess *m_process = nullptr;
    TemplateWorkerMessages::Reader m_reader;
    QTimer m_deadline;
    QCborValue m_runId;
    bool m_busy = false;
    // A process that ends before it answered anything is not started again
    // until a run needs it: a missing or broken program would loop.
    bool m_answeredOnce = false;
    QSet<QString> m_defined;
    QStringList m_pendingRemovals;
};
