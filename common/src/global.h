#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Process-wide helpers over folders and machine facts. Holds no objects;
// its only state is the cached machine id, architecture and system name.
class Global
{
public:
    // The folder every working file of the program hangs off (log,
    // resources, temp, output, dumps, ...): $ZRPRINT_HOME when set, else the
    // executable's folder when writable, else the per-user data folder.
    static QString programPath();

    // Full path of "zr_print.ini", its folder created; moves the file out
    // of the older folder on the way when one is found.
    static QString configFilePath();

    // Shared data folder + subFolder (no separator added after it), created
    // on the way: $ALLUSERSPROFILE/Orvanta/ZRPrint/ when set, else the
    // program folder's "resources/", where the settings file lives too.
    static QString dataPath(const QString &subFolder);
    static QString hotfixPath();
    static QString installerPath();

    // 32-bit FNV-1a.
    static quint32 fnv1a32(const char *data, int size);
    static quint32 fnv1a32(const QByteArray &bytes);

    // The machine's identity; empty (and asked again next time) when it
    // cannot be read.
    static QString machineId();
    static quint32 machineHash();
    // Rollout buckets of this machine: 0..999 and 0..99.
    static int machineBucket1000();
    static int machineBucket100();

    // Whether the file's MD5 equals the hex digest, ignoring case.
    static bool checkMd5(const QString &filePath, const QString &expectedMd5);

    // Writes the file gzip-compressed to filePath + ".gz"; the source stays.
    // A missing source leaves an empty but valid ".gz" file.
    static void gzipFile(const QString &filePath);

    // "yyyy-MM-dd hh:mm:ss" with ASCII digits whatever the locale: the
    // gateway, the print database and the uploads compare or parse it.
    static QString timeText(const QDateTime &time);

    static QString cpuArchitecture();
    static QString osName();

    // The Windows release test the shell asks; every supported Linux passes.
    static bool isVistaOrLater();

    // Whether someone can see the program's windows and answer its boxes:
    // not without a GUI application, nor under a platform that shows
    // nothing (offscreen, as the start script chooses when there is no X or
    // Wayland display, or minimal).
    static bool hasDisplay();
};
