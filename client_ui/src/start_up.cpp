/*
 * Start-up folder helpers: creating, emptying and re-creating sub-folders without following
 * symbolic links, and withdrawing group and other access from the program's working folders.
 */
#include "start_up.h"

#include "global.h"
#include "private_files.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

void makeDir(const QDir &dir, const QString &name)
{
    // A link to a folder counts as present too, since QFileInfo follows it.
    if (QFileInfo(dir.filePath(name)).isDir())
        return;
    if (!dir.mkdir(name))
        qWarning() << "Directory not found:" << name;
}

void cleanDir(const QDir &dir, const QString &name)
{
    const QString path = dir.filePath(name);
    // Checked before cd, which would follow the link into its target.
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

void restrictProgramFiles(const QDir &programDir)
{
    QStringList paths;
    for (const char *name : {"log", "resources", "temp", "output", "dumps"})
        paths << programDir.filePath(QLatin1String(name));
    // The data folder itself, and the folder that holds the settings file.
    paths << Global::dataPath(QString()) << QFileInfo(Global::configFilePath()).absolutePath();
    int changed = 0;
    for (const QString &path : paths)
        changed += PrivateFiles::restrictExisting(path);
    if (changed > 0)
        qInfo() << "Closed" << changed << "files and folders to other users.";
}
