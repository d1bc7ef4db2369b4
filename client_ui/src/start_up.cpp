#include "start_up.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

void makeDir(const QDir &dir, const QString &name)
{
    if (QFileInfo(dir.filePath(name)).isDir())
        return;
    if (!dir.mkdir(name))
        qWarning() << "Directory not found:" << name;
}

void cleanDir(const QDir &dir, const QString &name)
{
    const QString path = dir.filePath(name);
    if (QFileInfo(path).isSymLink()) {
        // Emptying the link's target would delete outside the program
        // folder: the link goes and a real folder takes its place.
        if (!QFile::remove(path))
            qWarning() << "Cannot remove the link" << path;
    } else {
        QDir sub(dir);
        if (sub.cd(name))
            sub.removeRecursively();
    }
    makeDir(dir, name);
}
