#include "template_worker.h"

#include "child_process.h"
#include "process_bounds.h"

#include <QCborArray>
#include <QCoreApplication>
#include <QtDebug>

#include <atomic>
#include <utility>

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

} // namespace

TemplateWorker::TemplateWorker(QObject *parent)
    : QObject(parent)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &TemplateWorker::onDeadline);
    start();
}

TemplateWorker::~TemplateWorker()
{
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        // Killed, it ends at once: the wait only reaps it.
        m_process->waitForFinished(1000);
        delete m_process;
    }
}

QString TemplateWorker::program()
{
    if (!programPath().isEmpty())
        return programPath();
    const QString fromEnvironment = qEnvironmentVariable("ZRPRINT_TEMPLATE_WORKER");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ZRPrintTemplateWorker");
}

void TemplateWorker::setProgram(const QString &path)
{
    programPath() = path;
}

qint64 TemplateWorker::addressSpaceBytes()
{
    return addressSpace;
}

void TemplateWorker::setAddressSpaceBytes(qint64 bytes)
{
    addressSpace = bytes;
}

qint64 TemplateWorker::processId() const
{
    return m_process ? m_process->processId() : 0;
}

void TemplateWorker::start()
{
    m_defined.clear();
    m_pendingRemovals.clear();
    m_reader = TemplateWorkerMessages::Reader();
    m_answeredOnce = false;
    m_process = new ChildProcess(this);
    // Only a sanitizer's report is worth reading there.
    if (ProcessBounds::addressSanitized())
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    else
        m_process->setStandardErrorFile(QProcess::nullDevice());
    connect(m_process, &QProcess::readyReadStandardOutput, this, &TemplateWorker::onOutput);
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this](int exitCode, QProcess::ExitStatus status) { onEnded(exitCode, status == QProcess::CrashExit); });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        qWarning().noquote() << "Template worker could not be started:" << m_process->errorString();
        replace(Failure::NotStarted);
    });
    m_process->start(program(),
                     {QString::number(ProcessBounds::currentProcessId()), QString::number(addressSpaceBytes())});
}

void TemplateWorker::run(QCborMap request, int timeLimitMs)
{
    m_busy = true;
    m_runId = request.value(Run::Id);
    if (!m_process)
        start();
    if (!m_process) {
        replace(Failure::NotStarted);
        return;
    }
    if (!m_pendingRemovals.isEmpty()) {
        request.insert(Run::Remove, QCborArray::fromStringList(m_pendingRemovals));
        m_pendingRemovals.clear();
    }
    request.insert(Run::TimeLimitMs, timeLimitMs);
    m_process->write(TemplateWorkerMessages::frame(request));
    m_deadline.start(timeLimitMs + KillGraceMs);
}

void TemplateWorker::onOutput()
{
    m_reader.append(m_process->readAllStandardOutput());
    QCborMap message;
    while (m_reader.next(&message)) {
        if (!m_busy || message.value(Answer::Id) != m_runId) {
            qWarning() << "Template worker answered what was not asked: replaced";
            replace(Failure::Unreadable);
            return;
        }
        m_answeredOnce = true;
        for (const QCborValue &name : message.value(Answer::Defined).toArray())
            m_defined.insert(name.toString());
        const QString failure = message.value(Answer::Failure).toMap().value(Answer::Failure).toString();
        answer(message);
        // A worker whose engine was left half way ends after answering:
        // the next run goes to a new one.
        if (failure == Failure::Memory || failure == Failure::Engine) {
            replace(Failure::Ended);
            return;
        }
    }
    if (m_reader.failed()) {
        qWarning() << "Template worker answered what cannot be read: replaced";
        replace(Failure::Unreadable);
    }
}

void TemplateWorker::onEnded(int exitCode, bool crashed)
{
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

void TemplateWorker::onDeadline()
{
    qWarning() << "Template worker did not answer within the run's time: killed";
    replace(Failure::Time);
}

void TemplateWorker::replace(QLatin1String failure)
{
    m_deadline.stop();
    if (ChildProcess *old = std::exchange(m_process, nullptr)) {
        old->disconnect(this);
        if (old->state() == QProcess::NotRunning) {
            old->deleteLater();
        } else {
            connect(old, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), old, &QObject::deleteLater);
            old->kill();
        }
    }
    const bool wasBusy = std::exchange(m_busy, false);
    // A process that ended idle before it answered anything is broken or
    // missing: the next run tries again, nothing loops.
    if (wasBusy || m_answeredOnce)
        start();
    if (!wasBusy)
        return;
    QCborMap failed{{Answer::Failure, failure}};
    answer({{Answer::Id, m_runId}, {Answer::Failure, failed}});
}

void TemplateWorker::answer(const QCborMap &message)
{
    m_deadline.stop();
    m_busy = false;
    emit answered(message);
}
