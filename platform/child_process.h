#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

class QUrl;

// A program this one starts. It runs with the file creation mask this
// program was given, not the private one kept for its own files
// (PrivateFiles::restrictNew): what the user saves from a browser opened
// here, or a tool writes, is as readable as it would be outside.
class ChildProcess : public QProcess
{
public:
    using QProcess::QProcess;

    // Starts a program (a name looked up in PATH, or an absolute path) that
    // runs on its own and outlives this process. False when it is not
    // found or could not be started.
    static bool startDetached(const QString &program, const QStringList &arguments,
                              const QString &workingDirectory = QString());
    // Opens a link or a local file in the program the desktop chose for it.
    static bool openUrl(const QUrl &url);
    // From now on QDesktopServices::openUrl opens web pages and local files
    // through openUrl(), however it is reached (links in labels included).
    static void openDesktopLinksHere();

protected:
    void setupChildProcess() override;
};
