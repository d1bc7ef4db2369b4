#pragma once

#include <QByteArray>
#include <QDir>
#include <QGuiApplication>

#include <cstdlib>

// Every fuzz target paints: a headless application, and no log output that
// would drown libFuzzer's own (ZR_FUZZ_LOG=1 keeps it, to follow a finding).
inline void quietQtMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

// What the targets write (settings, keys, served files) goes to a private
// program folder when the caller names none, never to the user's own; and no
// input may reach a printer spooler of the machine.
inline void usePrivateFolders()
{
    if (qEnvironmentVariableIsEmpty("ZRPRINT_HOME")) {
        QByteArray folder = QDir::tempPath().toLocal8Bit() + "/zr-fuzz-XXXXXX";
        if (mkdtemp(folder.data()))
            setenv("ZRPRINT_HOME", folder.constData(), 1);
    }
    unsetenv("ALLUSERSPROFILE");
    const QByteArray noSpooler = qgetenv("ZRPRINT_HOME") + "/no-spooler.sock";
    setenv("CUPS_SERVER", noSpooler.constData(), 1);
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    usePrivateFolders();
    if (qEnvironmentVariableIsEmpty("ZR_FUZZ_LOG"))
        qInstallMessageHandler(quietQtMessages);
    static QGuiApplication app(*argc, *argv);
    return 0;
}
