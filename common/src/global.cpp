#include "global.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString allUsersProfile()
{
    return QString::fromUtf8(qgetenv("ALLUSERSPROFILE"));
}

const char kSettingsFileName[] = "zr_print.ini";

} // namespace

QString Global::programPath()
{
    const QString home = QString::fromUtf8(qgetenv("ZRPRINT_HOME"));
    if (!home.isEmpty()) {
        QDir().mkpath(home);
        return QDir::fromNativeSeparators(QDir(home).absolutePath());
    }
    if (QCoreApplication::instance()) {
        const QString exeDir = QCoreApplication::applicationDirPath();
        if (QFileInfo(exeDir).isWritable())
            return exeDir;
    }
    const QString fallback = QDir::homePath() + QStringLiteral("/.local/share/ZRPrint");
    QDir().mkpath(fallback);
    return fallback;
}

QString Global::configFilePath()
{
    const QString profile = allUsersProfile();
    if (profile.isEmpty())
        return programPath() + QStringLiteral("/resources/") + QLatin1String(kSettingsFileName);

    const QString currentFolder = profile + QStringLiteral("/Orvanta/ZRPrint");
    QDir().mkpath(currentFolder);

    QString folder = currentFolder;
    const QString oldFolder = profile + QStringLiteral("/zr_print");
    if (QFileInfo(oldFolder).isDir()) {
        const QString oldFile = oldFolder + QLatin1Char('/') + QLatin1String(kSettingsFileName);
        if (QFile::exists(oldFile)) {
            // QFile::copy never overwrites: with a file in both folders the
            // old one stays in use for this run.
            if (QFile::copy(oldFile, currentFolder + QLatin1Char('/') + QLatin1String(kSettingsFileName)))
                QFile::remove(oldFile);
            else
                folder = oldFolder;
        }
        QDir().rmdir(oldFolder);
    }
    return folder + QLatin1Char('/') + QLatin1String(kSettingsFileName);
}
