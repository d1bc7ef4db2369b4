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

bool ServicesConfig::contains(const QString &service, const QString &key)
{
    QSettings file(filePath(), QSettings::IniFormat);
    file.setIniCodec("UTF-8");
    return !file.value(service + QLatin1Char('/') + key).toString().isEmpty();
}

QString ServicesConfig::value(const QString &service, const QString &key)
{
    // Opened per call so an edited file is seen at once; the file is small.
    QSettings file(filePath(), QSettings::IniFormat);
    file.setIniCodec("UTF-8");
    const QString path = service + QLatin1Char('/') + key;
    const QString result = file.value(path).toString();
    if (result.isEmpty()) {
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
