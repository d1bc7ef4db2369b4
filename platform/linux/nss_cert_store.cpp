/*
 * Manages root certificates in an NSS certificate database by running certutil, one process per
 * step with a 30 second limit and an optional stop flag. open() checks the tool and creates an
 * empty, passwordless database when none exists; the other methods list nicknames, fetch a
 * nickname's certificates as PEM and turn them into DER, add a certificate under a nickname made
 * from its fingerprint, or delete one. Only nicknames starting with NicknamePrefix are ever
 * deleted.
 */
#include "nss_cert_store.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>

namespace {

constexpr int CertutilTimeoutMs = 30000;
const QString NicknamePrefix = QStringLiteral("ZRPrint root ");

} // namespace

NssCertStore::NssCertStore(const QString &databaseFolder, const QString &certutilPath,
                           const ToolProcess::StopFlag *stop)
    : m_folder(databaseFolder)
    , m_certutil(certutilPath)
    , m_stop(stop)
{
}

std::unique_ptr<NssCertStore> NssCertStore::fromEnvironment(const ToolProcess::StopFlag *stop)
{
    QString folder = qEnvironmentVariable("ZRPRINT_NSS_DB");
    // Without the environment setting, the per-user folder ~/.pki/nssdb is used.
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/.pki/nssdb");
    return std::make_unique<NssCertStore>(folder, QStandardPaths::findExecutable(QStringLiteral("certutil")), stop);
}

bool NssCertStore::isAvailable() const
{
    const QFileInfo tool(m_certutil);
    return !m_certutil.isEmpty() && tool.isFile() && tool.isExecutable();
}

QString NssCertStore::nicknameFor(const QByteArray &der)
{
    return NicknamePrefix + fingerprint(der);
}

QString NssCertStore::database() const
{
    // The sql: prefix selects the SQLite format, whose file is the cert9.db that open() looks for.
    return QStringLiteral("sql:") + m_folder;
}

int NssCertStore::run(const QStringList &arguments, const QByteArray &input, QByteArray *output)
{
    ToolProcess tool(m_certutil, arguments);
    tool.setInput(input);
    tool.setStopFlag(m_stop);
    const ToolProcess::Result result = tool.run(CertutilTimeoutMs);
    // -1 stands for a run that did not finish, such as one timed out or stopped; callers testing
    // for 0 treat it as failure.
    if (result.status != ToolProcess::Status::Finished)
        return -1;
    if (output)
        *output = result.output;
    if (result.exitCode != 0)
        qDebug().noquote() << "certutil" << arguments.value(0) << "ended with" << result.exitCode << ':'
                           << result.errorOutput.trimmed();
    return result.exitCode;
}

bool NssCertStore::open()
{
    if (!isAvailable()) {
        // m_error takes an errno value for why open() failed: no tool, a folder that cannot be
        // made or restricted, or a failed creation.
        m_error = ENOENT;
        return false;
    }
    if (!QFileInfo::exists(m_folder + QStringLiteral("/cert9.db"))) {
        // The folder is limited to its owner before the database is created in it.
        if (!QDir().mkpath(m_folder)
            || !QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            m_error = EACCES;
            return false;
        }
        if (run({QStringLiteral("-N"), QStringLiteral("-d"), database(), QStringLiteral("--empty-password")}) != 0) {
            m_error = EIO;
            return false;
        }
    }
    m_error = 0;
    return true;
}

QStringList NssCertStore::nicknames()
{
    QByteArray listing;
    if (run({QStringLiteral("-L"), QStringLiteral("-d"), database()}, QByteArray(), &listing) != 0)
        return {};
    // Each certificate is a line of its nickname, padding and trust flags.
    static const QRegularExpression line(QStringLiteral("^(\\S.*?)\\s+(\\w*,\\w*,\\w*)\\s*$"));
    // The regex keeps a nickname with inner spaces whole and skips lines without three
    // comma-separated trust fields; repeated nicknames are listed once.
    QStringList names;
    for (const QString &text : QString::fromUtf8(listing).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch() && !names.contains(match.captured(1)))
            names << match.captured(1);
    }
    return names;
}

QList<QByteArray> NssCertStore::certificates(const QString &nickname)
{
    QByteArray pem;
    if (run({QStringLiteral("-L"), QStringLiteral("-d"), database(), QStringLiteral("-n"), nickname,
             QStringLiteral("-a")},
            QByteArray(), &pem)
        != 0)
        return {};
    QList<QByteArray> ders;
    // One nickname may yield several certificates.
    for (const QSslCertificate &cert : QSslCertificate::fromData(pem, QSsl::Pem))
        ders << cert.toDer();
    return ders;
}

bool NssCertStore::contains(const QByteArray &der)
{
    // One certutil run for the listing and one per nickname, comparing DER bytes exactly.
    for (const QString &nickname : nicknames()) {
        if (certificates(nickname).contains(der))
            return true;
    }
    return false;
}

CertStore::DeleteResult NssCertStore::deleteFirstWithSubject(const QString &text)
{
    for (const QString &nickname : nicknames()) {
        // A certificate someone else filed is never ours to delete.
        if (!nickname.startsWith(NicknamePrefix))
            continue;
        const QList<QByteArray> certs = certificates(nickname);
        const bool matches = std::any_of(certs.begin(), certs.end(), [&text](const QByteArray &der) {
            return subjectText(der).contains(text, Qt::CaseInsensitive);
        });
        if (!matches)
            continue;
        // At most one nickname is deleted per call, and the outcome follows certutil's exit code.
        const int rc = run({QStringLiteral("-D"), QStringLiteral("-d"), database(), QStringLiteral("-n"), nickname});
        return rc == 0 ? DeleteResult::Deleted : DeleteResult::Failed;
    }
    return DeleteResult::NotFound;
}

bool NssCertStore::add(const QByteArray &der)
{
    // Trust "C,," sets C in the first of the three trust fields and none in the others; the
    // nickname comes from the fingerprint, so one certificate always gets the same nickname.
    return run({QStringLiteral("-A"), QStringLiteral("-d"), database(), QStringLiteral("-n"), nicknameFor(der),
                QStringLiteral("-t"), QStringLiteral("C,,")},
               der)
        == 0;
}
