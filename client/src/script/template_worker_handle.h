#pragma once

#include "site.h"
#include "template_worker_messages.h"

#include <QCborMap>
#include <QElapsedTimer>
#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>

class SpawnedProcess;
class TemplateWorkerOutput;
template<typename T>
class QFutureWatcher;

// A worker's answer as the client takes it: the message, and its markup
// as UTF-8 (null when there is none).
struct TemplateAnswer {
    bool readable = false;
    QCborMap message;
    QByteArray markup;
};
Q_DECLARE_METATYPE(TemplateAnswer)

// One template worker process, seen from the client: it sends a run and
// reports its answer, and replaces the process when it crashes, outlives the
// run's time or answers what cannot be read. A run that the process cannot
// answer is answered here with the failure. A replacement starts at once,
// so the next run finds it ready. The process serves one site (or none
// yet, as a spare): its engine holds that site's templates and globals.
// An answer is read off the pipe and decoded on threads of their own, so
// an answer of any size keeps this thread free.
class TemplateWorkerHandle : public QObject
{
    Q_OBJECT
public:
    // Past the run's own time limit the worker has this long to answer
    // before it is killed.
    static constexpr int KillGraceMs = 1000;
    // Answers up to this size are decoded on the calling thread.
    static constexpr int DecodeHereBytes = 64 * 1024;

    explicit TemplateWorkerHandle(QObject *parent = nullptr);
    ~TemplateWorkerHandle() override;

    bool isBusy() const { return m_busy; }
    // Sends one run; answered() follows exactly once.
    void run(QCborMap request, int timeLimitMs);
    // How long the run in hand has been going; 0 while not busy.
    qint64 runMs() const { return m_busy ? m_runStart.elapsed() : 0; }
    // The processor time the process has used since the run was sent (a
    // new process's start included); 0 while not busy or unknown.
    qint64 runCpuMs() const;
    // The processor time of the last run that ended, answered, failed or
    // stopped (its time when the processor time could not be read).
    qint64 lastRunCpuMs() const { return m_lastRunCpuMs; }
    // Ends the process, and the run in hand unanswered, and starts a fresh
    // one: nothing of the site it served stays for the next.
    void restart();
    // Puts the process at the lowest priority (nice 19) until it is
    // replaced, so that short runs of other workers come first.
    void yieldProcessor();
    bool hasYielded() const { return m_yielded; }
    // The current process has answered a run: it is started and warm.
    bool hasAnswered() const { return m_answeredOnce; }

    // The site whose runs this worker takes; null for a spare.
    Site site() const { return m_site; }
    void setSite(const Site &site) { m_site = site; }
    // Since the last answer (or the start), while not busy.
    qint64 idleMs() const { return m_busy ? 0 : m_idle.elapsed(); }

    // The templates the current process has defined: name to the serial
    // of the compilation it evaluated.
    QHash<QString, quint64> &defined() { return m_defined; }

    qint64 processId() const;

    // The program and the address space it may take; tests set them.
    static QString program();
    static void setProgram(const QString &path);
    static qint64 addressSpaceBytes();
    static void setAddressSpaceBytes(qint64 bytes);

    // What a worker's answer frame holds; not readable when it is not an
    // answer. Thread-safe.
    static TemplateAnswer decode(QByteArray body);

signals:
    void answered(const TemplateAnswer &answer);

private:
    void start();
    void onFrame(QByteArray body, bool more);
    void onDecoded(const TemplateAnswer &decoded);
    // The process ended and its output is read to the end (or past a
    // grace): what it answered before came first.
    void onEnded();
    void onDeadline();
    // Ends the process without waiting for it.
    void endProcess();
    // Ends the process, starts another and answers the run in hand, if
    // any, with the failure.
    void replace(QLatin1String failure);
    void answer(const TemplateAnswer &answer);
    // Notes what the run in hand has used, while its process is there.
    void noteRunEnd();
    // What the process has used so far; -1 when it cannot be read.
    qint64 processCpuMs() const;

    SpawnedProcess *m_process = nullptr;
    TemplateWorkerOutput *m_output = nullptr;
    // Tells the current output's signals from those an ended one sent.
    quint64 m_outputSerial = 0;
    bool m_outputEnded = false;
    bool m_exited = false;
    int m_exitCode = 0;
    bool m_crashed = false;
    QFutureWatcher<TemplateAnswer> *m_decoding = nullptr;
    QTimer m_deadline;
    QElapsedTimer m_idle;
    QElapsedTimer m_runStart;
    qint64 m_runCpuStartMs = 0;
    qint64 m_lastRunCpuMs = 0;
    bool m_yielded = false;
    QCborValue m_runId;
    Site m_site;
    bool m_busy = false;
    // A process that ends before it answered anything is not started again
    // until a run needs it: a missing or broken program would loop.
    bool m_answeredOnce = false;
    QHash<QString, quint64> m_defined;
};
