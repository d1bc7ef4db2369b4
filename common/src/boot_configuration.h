#pragma once

#include <QString>

// Registers the client to start at log-on and as the handler of its
// "zrprint" URL scheme, through the desktop's autostart and application
// entries. Called at every start; a failed entry is logged and the next one
// is still written.
class BootConfiguration
{
public:
    static void setAutoBoot(const QString &applicationName);
    static void setLaunchingConfig();

    // One autostart entry for the running program, read back after writing.
    static bool writeRunEntry(const QString &entryPath, const QString &applicationName);
    // One value of a key file, read back after writing (case ignored).
    static bool writeRegistryValue(const QString &filePath, const QString &group,
                                   const QString &name, const QString &data);

    static QString autostartPath(const QString &applicationName);
    static QString schemeHandlerPath();
    static QString mimeAppsPath();
};
