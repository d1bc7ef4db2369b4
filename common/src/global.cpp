/*
 * Works out the program's folders, the settings file and the shared data folders from environment
 * variables, creating each folder it returns; it also hashes the machine id into rollout buckets,
 * checks and gzips files, and reports system facts. Folder lookups read the environment on every
 * call. The machine id, architecture and system name go through a mutex-guarded cache that asks
 * its source again until it gets a non-empty value.
 */
#include "global.h"

#include "machine_id.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QSysInfo>

#include <zlib.h>

namespace {

QString allUsersProfile()
{
    return QString::fromUtf8(qgetenv("ALLUSERSPROFILE"));
}

const char kSettingsFileName[] = "zr_print.ini";

// Folder of the settings file and the shared data when the all-users
// profile is not set.
QString resourcesFallback()
{
    return Global::programPath() + QStringLiteral("/resources");
}

// Returns the cache, asking the source again while it has given nothing.
template<typename Source>
QString cached(QString &cache, Source source)
{
    // Each call site passes its own lambda type, so each instantiation has its own mutex;
    // concurrent first calls ask the source only once.
    static QMutex mutex;
    QMutexLocker locker(&mutex);
    if (cache.isEmpty())
        cache = source();
    return cache;
}

} // namespace

QString Global::programPath()
{
    const QString home = QString::fromUtf8(qgetenv("ZRPRINT_HOME"));
    // mkpath makes sure the returned folder exists; absolutePath anchors a relative value at the
    // current working folder.
    if (!home.isEmpty()) {
        QDir().mkpath(home);
        return QDir::fromNativeSeparators(QDir(home).absolutePath());
    }
    // applicationDirPath needs the application object, so before it exists, or when the
    // executable's folder is read-only, the per-user folder is used.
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
    if (profile.isEmpty()) {
        // Created like the current folder below: the proxy password's key
        // file goes beside the settings before they are first synced.
        const QString folder = resourcesFallback();
        QDir().mkpath(folder);
        return folder + QLatin1Char('/') + QLatin1String(kSettingsFileName);
    }

    const QString currentFolder = profile + QStringLiteral("/Orvanta/ZRPrint");
    QDir().mkpath(currentFolder);

    QString folder = currentFolder;
    const QString oldFolder = profile + QStringLiteral("/zr_print");
    // The move is tried on every call while the old folder exists: a successful copy deletes the
    // old file, and a failed copy keeps it as this run's settings.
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
        // rmdir removes only an empty folder, so an old folder still holding the settings or other
        // files is left for the next call.
        QDir().rmdir(oldFolder);
    }
    return folder + QLatin1Char('/') + QLatin1String(kSettingsFileName);
}

QString Global::dataPath(const QString &subFolder)
{
    const QString profile = allUsersProfile();
    // The root ends in a separator, so an empty subFolder gives the root itself;
    // fromNativeSeparators turns any backslashes from the profile variable into slashes.
    const QString root = profile.isEmpty() ? resourcesFallback() + QLatin1Char('/')
                                           : profile + QStringLiteral("/Orvanta/ZRPrint/");
    const QString path = root + subFolder;
    QDir().mkpath(path);
    return QDir::fromNativeSeparators(path);
}

QString Global::hotfixPath()
{
    return dataPath(QStringLiteral("hotfix"));
}

QString Global::installerPath()
{
    return dataPath(QStringLiteral("installer"));
}

quint32 Global::fnv1a32(const char *data, int size)
{
    quint32 hash = 2166136261u;
    for (int i = 0; i < size; ++i) {
        // Each byte is read unsigned, so bytes above 0x7F hash the same whether char is signed or
        // not.
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 16777619u;
    }
    return hash;
}

quint32 Global::fnv1a32(const QByteArray &bytes)
{
    return fnv1a32(bytes.constData(), bytes.size());
}

QString Global::machineId()
{
    static QString cache;
    return cached(cache, [] { return MachineId::read(); });
}

quint32 Global::machineHash()
{
    return fnv1a32(machineId().toUtf8());
}

int Global::machineBucket1000()
{
    // A hash of 4000001234 gives bucket 234 here and 34 in machineBucket100; both come from the
    // same hash, so the 100-bucket always equals the 1000-bucket modulo 100.
    return static_cast<int>(machineHash() % 1000u);
}

int Global::machineBucket100()
{
    return static_cast<int>(machineHash() % 100u);
}

bool Global::checkMd5(const QString &filePath, const QString &expectedMd5)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical().noquote() << QStringLiteral("Failed to open file ") + filePath;
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    // addData reads the device to its end, so the whole file is hashed in one call; toHex gives
    // lowercase digits, hence the case-insensitive compare.
    hash.addData(&file);
    const QString actual = QString::fromLatin1(hash.result().toHex());
    return expectedMd5.compare(actual, Qt::CaseInsensitive) == 0;
}

void Global::gzipFile(const QString &filePath)
{
    gzFile out = gzopen(QFile::encodeName(filePath + QStringLiteral(".gz")).constData(), "wb");
    if (!out)
        return;
    QFile source(filePath);
    if (source.open(QIODevice::ReadOnly)) {
        char buffer[1024];
        qint64 got = 0;
        // read returns 0 at end of file and -1 on error; either ends the loop, and whatever was
        // written so far stays in the archive.
        while ((got = source.read(buffer, sizeof buffer)) > 0)
            gzwrite(out, buffer, static_cast<unsigned>(got));
    }
    gzclose(out);
}

QString Global::cpuArchitecture()
{
    static QString cache;
    return cached(cache, [] { return QSysInfo::currentCpuArchitecture(); });
}

QString Global::osName()
{
    static QString cache;
    return cached(cache, [] { return QSysInfo::prettyProductName(); });
}

bool Global::isVistaOrLater()
{
    return true;
}

bool Global::hasDisplay()
{
    // qobject_cast gives null both without an application object and for a plain QCoreApplication,
    // so console runs report no display.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

QString Global::timeText(const QDateTime &time)
{
    return QLocale::c().toString(time, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}
