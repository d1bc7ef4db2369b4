#include "boot_configuration.h"

#include "desktop_entry_file.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>

namespace {

const char kScheme[] = "zrprint";
const char kEntryGroup[] = "Desktop Entry";

QString programPath()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
}

QString schemeMimeType()
{
    return QStringLiteral("x-scheme-handler/") + QLatin1String(kScheme);
}

bool execReadsBack(const QString &path, const QString &exec)
{
    return DesktopEntryFile::value(path, QLatin1String(kEntryGroup), QStringLiteral("Exec"))
               .compare(exec, Qt::CaseInsensitive)
           == 0;
}

// Writes a whole entry and checks that its Exec line reads back.
bool writeEntry(const QString &path, const QByteArray &content, const QString &exec)
{
    return DesktopEntryFile::writeFile(path, content) && execReadsBack(path, exec);
}

} // namespace

QString BootConfiguration::autostartPath(const QString &applicationName)
{
    return DesktopEntryFile::configHome() + QStringLiteral("/autostart/") + applicationName
           + QStringLiteral(".desktop");
}

QString BootConfiguration::schemeHandlerPath()
{
    return DesktopEntryFile::dataHome() + QStringLiteral("/applications/") + QLatin1String(kScheme)
           + QStringLiteral("-url-handler.desktop");
}

QString BootConfiguration::mimeAppsPath()
{
    return DesktopEntryFile::configHome() + QStringLiteral("/mimeapps.list");
}

bool BootConfiguration::writeRunEntry(const QString &entryPath, const QString &applicationName)
{
    // Only the keys that start this program are set: an opt-out the user or
    // the desktop's settings wrote (Hidden=true,
    // X-GNOME-Autostart-enabled=false) stays, with every other line.
    const QString exec = DesktopEntryFile::execValue(programPath(), QString());
    return DesktopEntryFile::setValues(entryPath, QLatin1String(kEntryGroup),
                                       {{QStringLiteral("Type"), QStringLiteral("Application")},
                                        {QStringLiteral("Name"), applicationName},
                                        {QStringLiteral("Exec"), exec}})
           && execReadsBack(entryPath, exec);
}

bool BootConfiguration::writeRegistryValue(const QString &filePath, const QString &group,
                                           const QString &name, const QString &data)
{
    if (!DesktopEntryFile::setValue(filePath, group, name, data))
        return false;
    return DesktopEntryFile::value(filePath, group, name).compare(data, Qt::CaseInsensitive) == 0;
}

void BootConfiguration::setAutoBoot(const QString &applicationName)
{
    // One autostart entry stands for both Run keys of the registry.
    const QString path = autostartPath(applicationName);
    if (!writeRunEntry(path, applicationName))
        qWarning().noquote() << "Failed to set start on boot for program" << applicationName
                             << "at" << path;
}

void BootConfiguration::setLaunchingConfig()
{
    // The handler entry carries the scheme's name and its command; the
    // "URL Protocol" marker and the icon have no counterpart here. The URL
    // given for %u only starts the program: it reads no arguments.
    const QString handler = schemeHandlerPath();
    const QString exec = DesktopEntryFile::execValue(programPath(), QStringLiteral("%u"));
    const QByteArray content = "[Desktop Entry]\nType=Application\nName=URL:ZRPrint Protocol\nExec="
                               + exec.toUtf8() + "\nMimeType=" + schemeMimeType().toUtf8()
                               + ";\nNoDisplay=true\n";
    if (!writeEntry(handler, content, exec))
        qWarning().noquote() << "Failed to set register path" << handler;

    const QString mimeApps = mimeAppsPath();
    if (!writeRegistryValue(mimeApps, QStringLiteral("Default Applications"), schemeMimeType(),
                            QFileInfo(handler).fileName()))
        qWarning().noquote() << "Failed to set register path" << mimeApps;
}
