/*
 * Reads the machine id from the first listed file that holds a valid one and gives it in GUID
 * form; the list can be replaced at run time, and a mutex makes each reader see a whole list.
 */
#include "machine_id.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex &pathsMutex()
{
    static QMutex mutex;
    return mutex;
}

QStringList &configuredPaths()
{
    static QStringList paths{QStringLiteral("/etc/machine-id"),
                             QStringLiteral("/var/lib/dbus/machine-id")};
    return paths;
}

} // namespace

QStringList MachineId::sourcePaths()
{
    QMutexLocker locker(&pathsMutex());
    return configuredPaths();
}

void MachineId::setSourcePaths(const QStringList &paths)
{
    QMutexLocker locker(&pathsMutex());
    configuredPaths() = paths;
}

QString MachineId::toGuidForm(const QByteArray &raw)
{
    // Case and surrounding whitespace are ignored; 0123456789abcdef0123456789abcdef becomes
    // 01234567-89ab-cdef-0123-456789abcdef.
    const QByteArray hex = raw.trimmed().toLower();
    if (hex.size() != 32)
        return QString();
    for (const char c : hex) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return QString();
    }
    const QString text = QString::fromLatin1(hex);
    return text.mid(0, 8) + QLatin1Char('-') + text.mid(8, 4) + QLatin1Char('-') + text.mid(12, 4)
           + QLatin1Char('-') + text.mid(16, 4) + QLatin1Char('-') + text.mid(20);
}

QString MachineId::read()
{
    for (const QString &path : sourcePaths()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The file is one short line; a larger read means it is not an id.
        const QString id = toGuidForm(file.read(64));
        if (!id.isEmpty())
            return id;
    }
    return QString();
}
