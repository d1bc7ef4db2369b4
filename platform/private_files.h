#pragma once

#include <QString>
#include <QStringList>

// The program's files hold print data (recipients' names and phone
// numbers): they are for the user who runs it alone.
class PrivateFiles
{
public:
    // From now on this process creates files 0600 and folders 0700. The
    // mask in force before is kept for the programs it starts (ChildProcess,
    // SpawnedProcess).
    static void restrictNew();
    // That mask, or -1 while restrictNew() has not run.
    static int maskFromBefore();
    // Called in a child process before it runs another program: puts back
    // the mask restrictNew() replaced. Only async-signal-safe calls.
    static void useMaskFromBeforeInChild();
    // The words that run program with arguments under that mask where no
    // code of ours runs in the child: a shell sets the mask and becomes the
    // program, which gets its words as they are, never as shell text. The
    // program and arguments alone while restrictNew() has not run.
    static QStringList commandWithMaskFromBefore(const QString &program, const QStringList &arguments);

    // Takes group and other access from the path and everything below it.
    // Symbolic links are neither followed nor changed. Returns how many
    // entries were changed.
    static int restrictExisting(const QString &path);
};
