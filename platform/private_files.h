#pragma once

#include <QString>

// The program's files hold print data (recipients' names and phone
// numbers): they are for the user who runs it alone.
class PrivateFiles
{
public:
    // From now on this process and the programs it starts create files
    // 0600 and folders 0700. The mask in force before is kept for tools
    // that write files the whole system reads.
    static void restrictNew();
    // Called in a child process before it runs such a tool: puts back the
    // mask restrictNew() replaced. Only async-signal-safe calls.
    static void useMaskFromBeforeInChild();

    // Takes group and other access from the path and everything below it.
    // Symbolic links are neither followed nor changed. Returns how many
    // entries were changed.
    static int restrictExisting(const QString &path);
};
