#include "child_process.h"

#include "private_files.h"

#include <QDebug>
#include <QDesktopServices>
#include <QStandardPaths>
#include <QUrl>

namespace {

// What QDesktopServices hands the links of its schemes to.
class LinkOpener : public QObject
{
    Q_OBJECT

public slots:
    void open(const QUrl &url) { ChildProcess::openUrl(url); }
};

} // namespace

bool ChildProcess::startDetached(const QString &program, const QStringList &arguments,
                                 const QString &workingDirectory)
{
    const QString found = QStandardPaths::findExecutable(program);
    if (found.isEmpty()) {
        qWarning().noquote() << "No program" << program << "to start.";
        return false;
    }
    const int mask = PrivateFiles::maskFromBefore();
    if (mask < 0)
        return QProcess::startDetached(found, arguments, workingDirectory);
    // A detached start runs none of our code in the child: a shell sets the
    // mask and becomes the program. Program and arguments reach it as words
    // of their own, never as shell text.
    const QString script = QStringLiteral("umask %1 && exec \"$@\"").arg(mask, 4, 8, QLatin1Char('0'));
    return QProcess::startDetached(QStringLiteral("/bin/sh"),
                                   QStringList{QStringLiteral("-c"), script, QStringLiteral("sh"), found} + arguments,
                                   workingDirectory);
}

bool ChildProcess::openUrl(const QUrl &url)
{
    if (!url.isValid())
        return false;
    // What QDesktopServices itself would start on this desktop.
    return startDetached(QStringLiteral("xdg-open"), {QString::fromLatin1(url.toEncoded())});
}

void ChildProcess::openDesktopLinksHere()
{
    // Never destroyed: QDesktopServices keeps using it to the end.
    static LinkOpener *const opener = new LinkOpener;
    for (const char *scheme : {"http", "https", "file"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), opener, "open");
}

void ChildProcess::setupChildProcess()
{
    PrivateFiles::useMaskFromBeforeInChild();
}

#include "child_process.moc"
