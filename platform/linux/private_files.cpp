/*
 * Keeps files this process creates private to its owner, and restores the earlier creation mask
 * for programs it starts. restrictNew() sets a umask that removes all group and other access, and
 * it records the mask it replaced, only once, in an atomic that the other calls read.
 * commandWithMaskFromBefore() wraps a command in a shell that sets that mask again, and
 * useMaskFromBeforeInChild() sets it directly. restrictExisting() clears group and other bits on a
 * path and, for a folder, on everything below it, without following symbolic links.
 */
#include "private_files.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <atomic>

#include <sys/stat.h>

namespace {

// -1 until restrictNew() ran.
std::atomic<int> givenMask{-1};

constexpr QFile::Permissions kOthersAccess = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
    | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

bool restrict(const QFileInfo &entry)
{
    const QFile::Permissions permissions = entry.permissions();
    // Entries that are already private are not counted, so restrictExisting() returns only the
    // number it changed.
    if (!(permissions & kOthersAccess))
        return false;
    return QFile::setPermissions(entry.filePath(), permissions & ~kOthersAccess);
}

} // namespace

void PrivateFiles::restrictNew()
{
    const mode_t before = ::umask(S_IRWXG | S_IRWXO);
    int unset = -1;
    // Only the first call stores the mask: a second call would otherwise record the restricted
    // mask as the one from before.
    givenMask.compare_exchange_strong(unset, int(before));
}

int PrivateFiles::maskFromBefore()
{
    return givenMask.load();
}

QStringList PrivateFiles::commandWithMaskFromBefore(const QString &program, const QStringList &arguments)
{
    const int mask = maskFromBefore();
    // Before restrictNew() has run there is nothing to restore, so the command runs as given.
    if (mask < 0)
        return QStringList{program} + arguments;
    // The mask is written as four octal digits, so 18 becomes "umask 0022". exec "$@" then
    // replaces the shell with the program and its arguments, with "sh" as $0.
    const QString script = QStringLiteral("umask %1 && exec \"$@\"").arg(mask, 4, 8, QLatin1Char('0'));
    return QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), script, QStringLiteral("sh"), program}
        + arguments;
}

void PrivateFiles::useMaskFromBeforeInChild()
{
    const int mask = givenMask.load();
    // Before restrictNew() has run, the mask the child inherited is left as it is.
    if (mask >= 0)
        ::umask(mode_t(mask));
}

int PrivateFiles::restrictExisting(const QString &path)
{
    const QFileInfo root(path);
    // A symbolic link at the root and a missing path are both left alone and count as no change.
    if (root.isSymLink() || !root.exists())
        return 0;
    int changed = restrict(root) ? 1 : 0;
    if (!root.isDir())
        return changed;
    // Without FollowSymlinks the walk never enters a linked folder.
    QDirIterator entries(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo entry = entries.fileInfo();
        // Links are skipped because changing the permissions of a link would act on its target.
        if (!entry.isSymLink() && restrict(entry))
            ++changed;
    }
    return changed;
}
