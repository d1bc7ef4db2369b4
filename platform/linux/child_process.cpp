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
    // A detached start runs none of our code in the child.
    const QStringList command = PrivateFiles::commandWithMaskFromBefore(found, arguments);
    return QProcess::startDetached(command.first(), command.mid(1), workingDirectory);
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
