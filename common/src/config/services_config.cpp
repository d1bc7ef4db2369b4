/*
 * Reads service endpoints from zr_services.ini, the file beside the program's settings file. Each
 * lookup opens the file again. An empty value counts as missing: contains() returns false, and
 * value() logs one warning per key, counted over the whole process.
 */
#include "services_config.h"

#include "global.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QSet>
#include <QSettings>

QString ServicesConfig::filePath()
{
    return QFileInfo(Global::configFilePath()).absolutePath() + QStringLiteral("/zr_services.ini");
}

namespace {

// Opened per call so an edited file is seen at once; the file is small.
QString readValue(const QString &path)
{
    QSettings file(ServicesConfig::filePath(), QSettings::IniFormat);
    // The file is read as UTF-8, like the main settings file.
    file.setIniCodec("UTF-8");
    return file.value(path).toString();
}

} // namespace

bool ServicesConfig::contains(const QString &service, const QString &key)
{
    return !readValue(service + QLatin1Char('/') + key).isEmpty();
}

QString ServicesConfig::value(const QString &service, const QString &key)
{
    const QString path = service + QLatin1Char('/') + key;
    const QString result = readValue(path);
    if (result.isEmpty()) {
        // The mutex and the set are shared by all threads, so each missing key is warned about
        // once per process run.
        static QMutex mutex;
        static QSet<QString> warned;
        QMutexLocker locker(&mutex);
        if (!warned.contains(path)) {
            warned.insert(path);
            qWarning().noquote() << "Service setting" << path << "is missing in zr_services.ini";
        }
    }
    return result;
}
