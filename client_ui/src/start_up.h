#pragma once

#include <QDir>
#include <QString>

// Folder chores of start-up. A failure is only logged: the program runs on
// without the folder, and whatever needs it reports its own error later.

// Creates the sub-folder when the folder lacks it.
void makeDir(const QDir &dir, const QString &name);
// Removes the sub-folder with all it holds, then creates it again empty. A
// symbolic link there is replaced by a folder; nothing it points to, and
// nothing a link inside points to, is touched.
void cleanDir(const QDir &dir, const QString &name);
// Takes group and other access from what an earlier version left open:
// the program folder's working folders, the shared data folder and the
// settings' folder.
void restrictProgramFiles(const QDir &programDir);
