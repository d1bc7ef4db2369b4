#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// The running processes of the machine, as far as this user may see them.
namespace ProcessTable {

// Ids of the processes whose executable file is exactly the given path
// (case-sensitive; symbolic links in its folder resolved). A process whose
// file was replaced or removed since it started still counts. False in *ok
// when the process list cannot be read at all.
QList<quint32> findByExecutable(const QString &executablePath, bool *ok);

enum class KillResult {
    Killed,
    Unreachable, // gone already, or owned by another user
    Failed,      // the signal could not be sent; see *error
};

// Ends a process of our own user at once (SIGKILL) and waits a moment for it
// to go, so a count taken right after no longer sees it. *error gets the
// system error code on Failed.
KillResult kill(quint32 pid, int *error);

} // namespace ProcessTable
