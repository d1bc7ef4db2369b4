#pragma once

#include <QDir>
#include <QString>

// Folder chores of start-up. A failure is only logged: the program runs on
// without the folder, and whatever needs it reports its own error later.

// Creates the sub-folder when the folder lacks it.
void makeDir(const QDir &dir, const QString &name);
// Removes the sub-folder with all it holds, then creates it again empty.
void cleanDir(const QDir &dir, const QString &name);
