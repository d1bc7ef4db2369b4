#include "template_worker_handle.h"

#include "process_bounds.h"
#include "spawned_process.h"
#include "template_worker_output.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtDebug>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace Run = TemplateWorkerMessages::Run;
namespace Answer = TemplateWorkerMessages::Answer;
namespace Failure = TemplateWorkerMessages::Failure;

namespace {

QString &programPath()
{
    static QString path;
    return path;
}

// The whole worker: its program, Qt and the engine take about 80 MiB of
// address space before a template runs; label templates stay far below
// the rest. Growing a heap near the bound is slow (the engine collects
// garbage at every step), so a larger bound only makes a hostile template
// take longer to fail.
std::atomic<qint64> addressSpace{512LL * 1024 * 1024};

// Killed workers not yet reaped, held by the application: those still
// ending when it goes are waited for then (killed, they end at once), so
// none is left behind or destroyed running.
class EndingWorkers : public QObject
{
public:
    using QObject::QObject;
    ~EndingWorkers() override
    {
        for (SpawnedProcess *process : findChildren<SpawnedProcess *>(QString(), Qt::FindDirectChildrenOnly))
            process->waitForFinished(1000);
    }

    // Null when the application is gone or lives on another thread.
    static QObject *holder(const QObject *process)
    {
        static QPointer<EndingWorkers> holder;
        QCoreApplication *application = QCoreApplication::instance();
        if (!application || application->thread() != process->thread())
            return nullptr;
        if (!holder)
            holder = new EndingWorkers(application);
        return holder;
    }
};

// Answers are decoded here, apart from the threads that render.
QThreadPool &decoders()
{
    static QThreadPool pool;
    return pool;
}

} // namespace

TemplateWorkerHandle::TemplateWorkerHandle(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<TemplateAnswer>();
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &TemplateWorkerHandle::onDeadline);
    m_idle.start();
    start();
}

TemplateWorkerHandle::~TemplateWorkerHandle()
{
    endProcess();
}

QString TemplateWorkerHandle::program()
{
    if (!programPath().isEmpty())
        return programPath();
    const QString fromEnvironment = qEnvironmentVariable("ZRPRINT_TEMPLATE_WORKER");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ZRPrintTemplateWorker");
}

void TemplateWorkerHandle::setProgram(const QString &path)
{
    programPath() = path;
}

qint64 TemplateWorkerHandle::addressSpaceBytes()
{
    return addressSpace;
}

void TemplateWorkerHandle::setAddressSpaceBytes(qint64 bytes)
{
    addressSpace = bytes;
}

qint64 TemplateWorkerHandle::processId() const
{
    return m_process ? m_process->processId() : 0;
}

void TemplateWorkerHandle::start()
{
    m_defined.clear();
    m_yielded = false;
    m_answeredOnce = false;
    m_outputEnded = false;
    m_exited = false;
    int output[2];
    // Close-on-exec: no other child keeps the worker's output open.
    if (::pipe2(output, O_CLOEXEC) != 0) {
        qWarning() << "Template worker could not be given a pipe:" << qt_error_string(errno);
        return;
    }
    // Started without forking this process, whose copy would hold this
    // thread for as long as its memory takes to map. The worker writes no
    // files: it runs with this process's mask, without a shell before it.
    m_process = new SpawnedProcess(this);
    // Its standard output is a pipe of its own, read on the output's
    // thread instead of this one.
    m_process->setOutputDescriptor(output[1]);
    // One run is in hand at a time: its request is all there is to write.
    m_process->setWriteBufferBytes(TemplateWorkerMessages::LengthBytes + TemplateWorkerMessages::MaximumMessageBytes);
    m_output = TemplateWorkerOutput::open(output[0]);
    const quint64 serial = ++m_outputSerial;
    connect(m_output, &TemplateWorkerOutput::frameRead, this, [this, serial](const FrameBody &body, bool more) {
        if (serial == m_outputSerial)
            onFrame(std::move(*body), more);
    });
    connect(m_output, &TemplateWorkerOutput::broken, this, [this, serial] {
        if (serial != m_outputSerial)
            return;
        qWarning() << "Template worker answered a frame past the bound: replaced";
        replace(Failure::Unreadable);
    });
    connect(m_output, &TemplateWorkerOutput::ended, this, [this, serial] {
        if (serial != m_outputSerial)
            return;
        m_outputEnded = true;
        if (m_exited)
            onEnded();
    });
    // Only a sanitizer's report is worth reading there.
    m_process->setErrorChannel(ProcessBounds::sanitized() ? SpawnedProcess::Channel::Forwarded
                                                          : SpawnedProcess::Channel::Discarded);
    connect(m_process, &SpawnedProcess::finished, this, [this](int exitCode, bool crashed) {
        m_exited = true;
        m_exitCode = exitCode;
        m_crashed = crashed;
        if (m_outputEnded) {
            onEnded();
            return;
        }
        // Its last bytes are still on the way; nothing else holds
        // the pipe, so the end follows them, but a run never waits
        // on it past a grace.
        m_deadline.start(KillGraceMs);
    });
    // The worker bounds its own address space and lowers its priority as
    // it starts, and ends with this process.
    const bool started = m_process->start(
        program(), {QString::number(ProcessBounds::currentProcessId()), QString::number(addressSpaceBytes())});
    // The child has its copy, or failed to start.
    ::close(output[1]);
    if (started)
        return;
    qWarning().noquote() << "Template worker could not be started:" << m_process->errorString();
    // The next run tries again, or is answered that it could not.
    endProcess();
}

void TemplateWorkerHandle::run(QCborMap request, int timeLimitMs)
{
    m_busy = true;
    m_runStart.start();
    m_runId = request.value(Run::Id);
    if (!m_process)
        start();
    m_runCpuStartMs = std::max<qint64>(processCpuMs(), 0);
    if (!m_process) {
        replace(Failure::NotStarted);
        return;
    }
    request.insert(Run::TimeLimitMs, timeLimitMs);
    if (!m_process->write(TemplateWorkerMessages::frame(request))) {
        qWarning() << "Template worker's run could not be sent: replaced";
        replace(Failure::Ended);
        return;
    }
    m_deadline.start(timeLimitMs + KillGraceMs);
}

TemplateAnswer TemplateWorkerHandle::decode(QByteArray body)
{
    TemplateAnswer decoded;
    decoded.readable = TemplateWorkerMessages::readAnswer(std::move(body), &decoded.message, &decoded.markup);
    return decoded;
}

void TemplateWorkerHandle::onFrame(QByteArray body, bool more)
{
    // One answer to each run, the run's own.
    if (!m_busy || m_decoding || more) {
        qWarning() << "Template worker answered what was not asked: replaced";
        replace(Failure::Unreadable);
        return;
    }
    // Answered in time: how long decoding takes is no longer the worker's.
    m_deadline.stop();
    // A label's answer decodes in microseconds: handing it to a thread
    // would cost more than it saves.
    if (body.size() <= DecodeHereBytes) {
        onDecoded(decode(std::move(body)));
        return;
    }
    m_decoding = new QFutureWatcher<TemplateAnswer>(this);
    connect(m_decoding, &QFutureWatcherBase::finished, this, [this] {
        const TemplateAnswer decoded = m_decoding->result();
        std::exchange(m_decoding, nullptr)->deleteLater();
        onDecoded(decoded);
    });
    // Moved all the way: the body alone holds the markup's bytes.
    m_decoding->setFuture(
        QtConcurrent::run(&decoders(), [body = std::move(body)]() mutable { return decode(std::move(body)); }));
}

void TemplateWorkerHandle::onDecoded(const TemplateAnswer &decoded)
{
    if (!decoded.readable || decoded.message.value(Answer::Id) != m_runId) {
        qWarning() << "Template worker answered what cannot be read: replaced";
        replace(Failure::Unreadable);
        return;
    }
    m_answeredOnce = true;
    const QString failure = decoded.message.value(Answer::Failure).toMap().value(Answer::Failure).toString();
    answer(decoded);
    // A worker whose engine was left half way ends after answering: the
    // next run goes to a new one.
    if (m_exited || failure == Failure::Memory || failure == Failure::Engine)
        replace(Failure::Ended);
}

void TemplateWorkerHandle::onEnded()
{
    // Its last answer may still be decoding: that answer stands.
    if (m_decoding)
        return;
    const int exitCode = m_exitCode;
    const bool crashed = m_crashed;
    if (!crashed && exitCode == ProcessBounds::MemoryBoundExitCode) {
        qWarning() << "Template worker passed its memory bound";
        replace(Failure::Memory);
        return;
    }
    if (crashed)
        qWarning() << "Template worker crashed";
    else
        qWarning() << "Template worker ended with exit code" << exitCode;
    replace(Failure::Ended);
}

void TemplateWorkerHandle::onDeadline()
{
    if (m_exited) {
        onEnded();
        return;
    }
    qWarning() << "Template worker did not answer within the run's time: killed";
    replace(Failure::Time);
}

void TemplateWorkerHandle::endProcess()
{
    m_deadline.stop();
    delete std::exchange(m_decoding, nullptr);
    ++m_outputSerial;
    if (m_output) {
        m_output->disconnect(this);
        std::exchange(m_output, nullptr)->close();
    }
    SpawnedProcess *old = std::exchange(m_process, nullptr);
    if (!old)
        return;
    old->disconnect(this);
    // Perhaps inside one of its own signals.
    if (old->state() == SpawnedProcess::State::NotRunning) {
        old->deleteLater();
        return;
    }
    // Killed, it ends at once; reaped once it has, by itself.
    old->setParent(EndingWorkers::holder(old));
    connect(old, &SpawnedProcess::finished, old, &QObject::deleteLater);
    old->kill();
}

qint64 TemplateWorkerHandle::processCpuMs() const
{
    const qint64 pid = processId();
    clockid_t clock;
    timespec used;
    // The process's own processor clock: one system call, where reading
    // its /proc entry cost more than a short run's bookkeeping should.
    if (pid <= 0 || ::clock_getcpuclockid(pid_t(pid), &clock) != 0 || ::clock_gettime(clock, &used) != 0)
        return -1;
    return qint64(used.tv_sec) * 1000 + used.tv_nsec / 1000000;
}

qint64 TemplateWorkerHandle::runCpuMs() const
{
    if (!m_busy)
        return 0;
    return std::max<qint64>(processCpuMs() - m_runCpuStartMs, 0);
}

void TemplateWorkerHandle::noteRunEnd()
{
    if (!m_busy)
        return;
    const qint64 cpu = processCpuMs();
    m_lastRunCpuMs = cpu >= 0 ? std::max<qint64>(cpu - m_runCpuStartMs, 0) : runMs();
}

void TemplateWorkerHandle::yieldProcessor()
{
    const qint64 pid = processId();
    if (m_yielded || pid <= 0)
        return;
    // Its main thread runs the script; raising a nice value needs no
    // privilege, lowering it would.
    m_yielded = ::setpriority(PRIO_PROCESS, id_t(pid), 19) == 0;
}

void TemplateWorkerHandle::restart()
{
    noteRunEnd();
    endProcess();
    m_busy = false;
    m_idle.restart();
    start();
}

void TemplateWorkerHandle::replace(QLatin1String failure)
{
    noteRunEnd();
    endProcess();
    const bool wasBusy = std::exchange(m_busy, false);
    // A process that ended idle before it answered anything is broken or
    // missing: the next run tries again, nothing loops.
    if (wasBusy || m_answeredOnce)
        start();
    if (!wasBusy)
        return;
    TemplateAnswer failed;
    failed.readable = true;
    failed.message = {{Answer::Id, m_runId}, {Answer::Failure, QCborMap{{Answer::Failure, failure}}}};
    answer(failed);
}

void TemplateWorkerHandle::answer(const TemplateAnswer &message)
{
    noteRunEnd();
    m_deadline.stop();
    m_busy = false;
    m_idle.restart();
    emit answered(message);
}
