#pragma once

#include <QGuiApplication>

#include <cstdlib>

// Every fuzz target paints: a headless application, and no log output that
// would drown libFuzzer's own.
inline void quietQtMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    qInstallMessageHandler(quietQtMessages);
    static QGuiApplication app(*argc, *argv);
    return 0;
}
