/*
 * Finds, kills, starts and restarts copies of one program by its full path, using ProcessTable to
 * look processes up and end them and ChildProcess to start them detached. Each call looks the
 * processes up afresh, so restart ends every copy found at that moment and then starts one.
 */
#include "process_controller.h"

#include "child_process.h"
#include "process_table.h"

#include <QDebug>

ProcessController::ProcessController(const QString &folder, const QString &executableName)
    : m_folder(folder)
    , m_executableName(executableName)
{
}

QList<quint32> ProcessController::findProcessIDs() const
{
    bool ok = false;
    // The path is the folder and the name joined as they are, so the folder must end with "/".
    // After a failed snapshot the list is still returned as the table gave it, with a critical
    // message.
    const QList<quint32> pids = ProcessTable::findByExecutable(m_folder + m_executableName, &ok);
    if (!ok)
        qCritical() << "Failed to get snapshot.";
    return pids;
}

int ProcessController::processCount() const
{
    return findProcessIDs().size();
}

bool ProcessController::kill(quint32 pid)
{
    qInfo().noquote() << "Trying to kill process" << m_executableName << pid;
    int error = 0;
    const ProcessTable::KillResult result = ProcessTable::kill(pid, &error);
    if (result == ProcessTable::KillResult::Failed)
        qWarning().noquote() << "Failed to kill process" << m_executableName << pid << error;
    // Only Killed counts as success; a result that is neither Killed nor Failed returns false
    // without a warning.
    return result == ProcessTable::KillResult::Killed;
}

void ProcessController::stop()
{
    const QList<quint32> pids = findProcessIDs();
    for (const quint32 pid : pids)
        kill(pid);
}

bool ProcessController::start()
{
    const QString path = m_folder + m_executableName;
    if (ChildProcess::startDetached(path, QStringList(), m_folder)) {
        qInfo().noquote() << path << "started successfully";
        return true;
    }
    qWarning().noquote() << "Failed to start" << path;
    return false;
}

bool ProcessController::restart()
{
    stop();
    // restart reports only whether the start succeeded; failed kills are logged by kill but never
    // returned.
    return start();
}
