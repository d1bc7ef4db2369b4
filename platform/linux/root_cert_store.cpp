/*
 * Keeps extra trust anchors as PEM files in a certificate folder and has the system rebuild its
 * bundle after each change. fromEnvironment() picks either a folder named by ZRPRINT_ROOT_STORE,
 * with no rebuild, or the system folder, with update-ca-certificates as the refresh. open() checks
 * that the folder can be written. add() stores a certificate under a name made from its
 * fingerprint. contains() compares the first certificate of each .crt file below the folder.
 * deleteFirstWithSubject() removes only files whose names match their content, and each add or
 * delete then calls refresh().
 */
#include "root_cert_store.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSaveFile>
#include <QSslCertificate>

#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace {

// Rebuilding the system's bundle reads every trust anchor: slower than a
// database call, and run off the thread that answers pages.
constexpr int UpdateTimeoutMs = 120000;

// Only the first PEM certificate in a file counts. An unreadable file, or one holding no
// certificate, gives an empty array, which ownFiles() skips.
QByteArray firstCertificate(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QList<QSslCertificate> certs = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    return certs.isEmpty() ? QByteArray() : certs.first().toDer();
}

} // namespace

// With an empty Refresh, refresh() does nothing.
RootCertStore::RootCertStore(const QString &folder, Refresh refresh)
    : m_folder(folder)
    , m_refresh(std::move(refresh))
{
}

std::unique_ptr<RootCertStore> RootCertStore::fromEnvironment(const ToolProcess::StopFlag *stop)
{
    // A folder named in the environment replaces the system folder and gets no rebuild command.
    const QString folder = qEnvironmentVariable("ZRPRINT_ROOT_STORE");
    if (!folder.isEmpty())
        return std::make_unique<RootCertStore>(folder, Refresh());
    // The stop flag is captured by pointer, so it must outlive the store.
    return std::make_unique<RootCertStore>(QString::fromLatin1(SystemFolder),
                                           [stop] { return runSystemRefresh(stop); });
}

bool RootCertStore::runSystemRefresh(const ToolProcess::StopFlag *stop)
{
    ToolProcess tool(QStringLiteral("update-ca-certificates"), {});
    // Merged output puts the tool's error messages into result.output for the warning below.
    tool.setMergedOutput(true);
    tool.setStopFlag(stop);
    const ToolProcess::Result result = tool.run(UpdateTimeoutMs);
    // A tool that did not finish has no exit code worth reading, so only its error string is
    // logged.
    if (result.status != ToolProcess::Status::Finished) {
        qWarning().noquote() << "update-ca-certificates did not run:" << result.errorString;
        return false;
    }
    if (result.exitCode != 0) {
        qWarning().noquote() << "update-ca-certificates failed:" << result.output.trimmed();
        return false;
    }
    return true;
}

QString RootCertStore::fileNameFor(const QByteArray &der)
{
    // The fingerprint in the name lets ownFiles() tell this program's files from others. It also
    // means adding the same certificate twice writes the same file.
    return QStringLiteral("zrprint-%1.crt").arg(fingerprint(der));
}

bool RootCertStore::open()
{
    const QByteArray path = QFile::encodeName(m_folder);
    // add() and the deletion need write and search permission on the folder; on failure the errno
    // is kept in m_error for the caller.
    if (::access(path.constData(), W_OK | X_OK) != 0) {
        m_error = errno;
        return false;
    }
    m_error = 0;
    return true;
}

QStringList RootCertStore::anchorFiles() const
{
    QStringList files;
    // The search goes into subfolders. Sorting makes the order of the files independent of the
    // directory's listing order.
    QDirIterator it(m_folder, {QStringLiteral("*.crt")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

bool RootCertStore::contains(const QByteArray &der)
{
    const QStringList files = anchorFiles();
    return std::any_of(files.begin(), files.end(),
                       [&der](const QString &file) { return firstCertificate(file) == der; });
}

QStringList RootCertStore::ownFiles() const
{
    // Named by add(): the name carries the content's fingerprint.
    QStringList files;
    const QDir dir(m_folder);
    for (const QString &name : dir.entryList({QStringLiteral("zrprint-*.crt")}, QDir::Files, QDir::Name)) {
        const QString path = dir.filePath(name);
        const QByteArray der = firstCertificate(path);
        // A file with the prefix whose content does not match its name is not taken as this
        // program's, so deleteFirstWithSubject() never removes it.
        if (!der.isEmpty() && name == fileNameFor(der))
            files << path;
    }
    return files;
}

CertStore::DeleteResult RootCertStore::deleteFirstWithSubject(const QString &text)
{
    for (const QString &file : ownFiles()) {
        // The match is a case-insensitive substring of the subject, so "root" hits "CN=Example
        // Root CA". Only the first matching file in name order is removed.
        if (!subjectText(firstCertificate(file)).contains(text, Qt::CaseInsensitive))
            continue;
        if (!QFile::remove(file))
            return DeleteResult::Failed;
        // The rebuild runs only after a file was actually removed.
        refresh();
        return DeleteResult::Deleted;
    }
    return DeleteResult::NotFound;
}

bool RootCertStore::add(const QByteArray &der)
{
    const QSslCertificate cert(der, QSsl::Der);
    if (cert.isNull())
        return false;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves no partial certificate behind.
    QSaveFile file(QDir(m_folder).filePath(fileNameFor(der)));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(cert.toPem());
    // The anchor is readable by every user so the system's rebuild can read it, but only the owner
    // may write it.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    if (!file.commit())
        return false;
    // The rebuild runs only after the new file is in place under its final name.
    refresh();
    return true;
}

void RootCertStore::refresh()
{
    if (m_refresh && !m_refresh())
        qWarning() << "The system's trust list was not rebuilt.";
}
