#include "start_up.h"

#include <QDebug>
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
    QDir sub(dir);
    if (sub.cd(name))
        sub.removeRecursively();
    makeDir(dir, name);
}
