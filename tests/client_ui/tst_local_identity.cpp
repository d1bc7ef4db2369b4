/*
 * Tests that LocalIdentity::ensure builds, in a folder, a root certificate and key plus a server
 * certificate and key for loopback names, and that the root's usage and name limits stop it
 * vouching for anything else. The helpers load PEM files through OpenSSL into owning smart
 * pointers, verify a chain against the root alone, and issue extra certificates from the root's
 * key to probe those limits. Most tests call ensure, then damage, shorten, strip or replace files,
 * call ensure again and compare bytes to see what was kept and what was made again. main also
 * serves as the child process that the kill-midway test starts.
 */
#include "local_identity.h"
#include "log_capture.h"
#include "test_certificates.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

#include <csignal>
#include <sys/stat.h>

namespace {

// Frees the X509 when the Cert owning it goes away, so a QVERIFY that returns early from a test
// leaks nothing.
struct X509Free {
    void operator()(X509 *p) const { X509_free(p); }
};
struct KeyFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
using Cert = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// A file that cannot be opened gives an empty array, so loadCert and loadKey return null instead
// of failing here.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Parses the first PEM certificate in the file through a memory BIO. The result is null when the
// file is absent or holds no certificate, and callers check for that with QVERIFY.
Cert loadCert(const QString &path)
{
    const QByteArray pem = fileBytes(path);
    BIO *bio = BIO_new_mem_buf(pem.constData(), pem.size());
    Cert cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return cert;
}

// Reads the file's bytes through a memory BIO, as loadCert does, and gives null for an absent or
// unreadable key; this is how a test sees that a key was overwritten.
Key loadKey(const QString &path)
{
    const QByteArray pem = fileBytes(path);
    BIO *bio = BIO_new_mem_buf(pem.constData(), pem.size());
    Key key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return key;
}

// Writes the certificate as PEM over the file's old content; a test uses this to put a stripped
// root where ensure keeps its own.
void saveCert(const QString &path, X509 *cert)
{
    BIO *bio = BIO_new_file(QFile::encodeName(path).constData(), "w");
    PEM_write_bio_X509(bio, cert);
    BIO_free(bio);
}

// Makes the certificate at certPath end in `days` days, signed again by the
// key at signerKeyPath.
void shortenLife(const QString &certPath, const QString &signerKeyPath, int days)
{
    // A failed QVERIFY here returns only from this helper. The calling test is already marked
    // failed but goes on running.
    QVERIFY(resignCertificateFile(certPath, signerKeyPath, -1, days));
}

// Whether the chain root -> leaf verifies for the host name or address (none
// when null) and the purpose (any when 0).
bool verifiesFor(X509 *root, X509 *leaf, const char *host, int purpose = 0)
{
    // The root is the only certificate in the store, so the leaf must chain straight to it.
    X509_STORE *store = X509_STORE_new();
    X509_STORE_add_cert(store, root);
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, leaf, nullptr);
    X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(ctx);
    if (host && X509_VERIFY_PARAM_set1_ip_asc(param, host) != 1)
        X509_VERIFY_PARAM_set1_host(param, host, 0);
    if (purpose)
        X509_VERIFY_PARAM_set_purpose(param, purpose);
    // Only a return of 1 counts as success; 0 and negative error codes both give false.
    const bool ok = X509_verify_cert(ctx) == 1;
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    return ok;
}

// Builds the extension from OpenSSL configuration text such as "critical,CA:FALSE", with the
// issuer in the context so values that refer to it can resolve. QVERIFY fails when the text does
// not parse.
void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    QVERIFY(ext);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for the subject, with the extensions (nid, value), issued by
// the root with its key; the public key is the root's own, which is enough
// for checking a chain.
Cert issue(X509 *root, EVP_PKEY *rootKey, const char *commonName, const QList<QPair<int, const char *>> &extensions)
{
    // Each certificate made here gets the same serial, 4242; nothing checked here looks at
    // serials.
    Cert cert(X509_new());
    // Version value 2 is X.509 v3, which extensions need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 4242);
    // Valid from an hour ago until a day ahead, so a small clock difference does not fail
    // verification.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24L * 3600);
    X509_set_pubkey(cert.get(), rootKey);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
    // The issuer name equals the root's subject, so verification finds the root as issuer.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(root));
    for (const auto &extension : extensions)
        addExtension(cert.get(), root, extension.first, extension.second);
    // Signing comes last so the signature covers every extension added above.
    X509_sign(cert.get(), rootKey, EVP_sha256());
    return cert;
}

// The bases of the root's excluded subtrees of that name type.
QStringList excludedNames(X509 *root, int type)
{
    QStringList names;
    // When the root has no name constraints, constraints is null and the loop body never runs.
    auto *constraints = static_cast<NAME_CONSTRAINTS *>(X509_get_ext_d2i(root, NID_name_constraints, nullptr, nullptr));
    for (int i = 0; constraints && i < sk_GENERAL_SUBTREE_num(constraints->excludedSubtrees); ++i) {
        const GENERAL_NAME *base = sk_GENERAL_SUBTREE_value(constraints->excludedSubtrees, i)->base;
        // The base is read as an IA5 string, which is how e-mail, DNS and URI names are held. An
        // empty base yields an empty QString, and that is what the tests expect for e-mail and
        // URI.
        if (base->type == type)
            names << QString::fromLatin1(reinterpret_cast<const char *>(ASN1_STRING_get0_data(base->d.ia5)),
                                         ASN1_STRING_length(base->d.ia5));
    }
    NAME_CONSTRAINTS_free(constraints);
    return names;
}

// Returns the permission bits, including setuid, setgid and sticky, or -1 when stat fails, so a
// file that does not exist never compares equal to 0600.
int modeOf(const QString &path)
{
    struct stat info {};
    if (stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

} // namespace

class TestLocalIdentity : public QObject
{
    Q_OBJECT

private slots:
    void freshFolderGetsAWorkingIdentity()
    {
        QTemporaryDir dir;
        // The "ca" subfolder does not exist yet, so ensure must create it.
        const QString folder = dir.path() + QStringLiteral("/ca");
        QVERIFY(LocalIdentity::ensure(folder, QStringLiteral("example.org")));

        // Both private keys must be readable and writable by the owner alone.
        for (const QString &key : {LocalIdentity::caKeyPath(folder), LocalIdentity::serverKeyPath(folder)}) {
            QCOMPARE(modeOf(key), 0600);
        }
        QCOMPARE(modeOf(folder), 0700);
        // Exactly four files: no temporary or leftover file stays in the folder.
        QVERIFY(QDir(folder).entryList(QDir::Files).size() == 4);

        Cert root = loadCert(LocalIdentity::caCertPath(folder));
        Cert server = loadCert(LocalIdentity::serverCertPath(folder));
        QVERIFY(root && server);
        QVERIFY(verifiesFor(root.get(), server.get(), "localhost"));
        // The domain given to ensure does not become a server name; only loopback names verify.
        QVERIFY(!verifiesFor(root.get(), server.get(), "example.org"));

        // The subject ends in the organisation and "ZRPrint".
        X509_NAME *subject = X509_get_subject_name(root.get());
        const int count = X509_NAME_entry_count(subject);
        // Checked by index from the end: the entry at count-2 must be the organisation and the one
        // at count-1 the unit.
        QCOMPARE(OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(subject, count - 2))), NID_organizationName);
        QCOMPARE(OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(subject, count - 1))),
                 NID_organizationalUnitName);

        // The root vouches for loopback names only, and says so critically.
        const int at = X509_get_ext_by_NID(root.get(), NID_name_constraints, -1);
        // A negative index would mean the root has no name-constraints extension at all.
        QVERIFY(at >= 0);
        QVERIFY(X509_EXTENSION_get_critical(X509_get_ext(root.get(), at)));
        NAME_CONSTRAINTS *constraints = static_cast<NAME_CONSTRAINTS *>(
            X509_get_ext_d2i(root.get(), NID_name_constraints, nullptr, nullptr));
        QVERIFY(constraints);
        // Exactly three permitted subtrees; any extra permitted name would fail this compare.
        QCOMPARE(sk_GENERAL_SUBTREE_num(constraints->permittedSubtrees), 3);
        NAME_CONSTRAINTS_free(constraints);
        // X509_check_ca gives a value of 1 or more only for a certificate that may act as a CA.
        QVERIFY(X509_check_ca(root.get()) >= 1);

        // The server answers to every loopback name a page may use.
        for (const char *host : {"localhost", "127.0.0.1", "::1"})
            QVERIFY2(verifiesFor(root.get(), server.get(), host, X509_PURPOSE_SSL_SERVER), host);
    }

    // Signs test certificates with the real root key, which shows that the root's own limits, not
    // the secrecy of its key, keep it to loopback servers.
    void rootSignsNothingButLoopbackServers()
    {
        QTemporaryDir dir;
        QVERIFY(LocalIdentity::ensure(dir.path(), QStringLiteral("example.org")));
        Cert root = loadCert(LocalIdentity::caCertPath(dir.path()));
        Key rootKey = loadKey(LocalIdentity::caKeyPath(dir.path()));
        QVERIFY(root && rootKey);

        // Server authentication is its only usage; every e-mail and URI
        // name is excluded (an empty base covers them all).
        QCOMPARE(X509_get_extended_key_usage(root.get()), uint32_t(XKU_SSL_SERVER));
        QCOMPARE(excludedNames(root.get(), GEN_EMAIL), QStringList{QString()});
        QCOMPARE(excludedNames(root.get(), GEN_URI), QStringList{QString()});

        // Whoever holds ca.key cannot make a trusted S/MIME signer...
        Cert mail = issue(root.get(), rootKey.get(), "someone",
                          {{NID_basic_constraints, "critical,CA:FALSE"},
                           {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                           {NID_ext_key_usage, "emailProtection"},
                           {NID_subject_alt_name, "email:someone@example.org"}});
        // No host is given here, so only the chain, the usage and the names decide, and the result
        // must be a failure.
        QVERIFY(!verifiesFor(root.get(), mail.get(), nullptr, X509_PURPOSE_SMIME_SIGN));
        // ...nor a server certificate for another host.
        Cert other = issue(root.get(), rootKey.get(), "www.example.com",
                           {{NID_basic_constraints, "critical,CA:FALSE"},
                            {NID_ext_key_usage, "serverAuth"},
                            {NID_subject_alt_name, "DNS:www.example.com"}});
        QVERIFY(!verifiesFor(root.get(), other.get(), "www.example.com", X509_PURPOSE_SSL_SERVER));
        // The check itself accepts a loopback server made the same way.
        Cert local = issue(root.get(), rootKey.get(), "localhost",
                           {{NID_basic_constraints, "critical,CA:FALSE"},
                            {NID_ext_key_usage, "serverAuth"},
                            {NID_subject_alt_name, "DNS:localhost"}});
        // A control case. It uses the same issuer and the same shape with a loopback name, and it
        // must pass, so the two failures above come from the names and usages rather than from how
        // issue builds certificates.
        QVERIFY(verifiesFor(root.get(), local.get(), "localhost", X509_PURPOSE_SSL_SERVER));
    }

    // Rewrites the root without its usage limit and with only DNS:localhost permitted, then calls
    // ensure again; both the root and the server must be remade.
    void rootWithoutTodaysLimitsIsReplaced()
    {
        QTemporaryDir dir;
        const QString folder = dir.path();
        QVERIFY(LocalIdentity::ensure(folder, QStringLiteral("example.org")));
        // The root as it was made before: no usage limit, loopback names
        // permitted and nothing excluded.
        Cert root = loadCert(LocalIdentity::caCertPath(folder));
        Key rootKey = loadKey(LocalIdentity::caKeyPath(folder));
        // A deleted extension is handed back to be freed.
        X509_EXTENSION_free(X509_delete_ext(root.get(), X509_get_ext_by_NID(root.get(), NID_ext_key_usage, -1)));
        X509_EXTENSION_free(X509_delete_ext(root.get(), X509_get_ext_by_NID(root.get(), NID_name_constraints, -1)));
        addExtension(root.get(), root.get(), NID_name_constraints, "critical,permitted;DNS:localhost");
        // Re-signed with its own key so that the root stays validly signed and differs only in its
        // limits.
        QVERIFY(X509_sign(root.get(), rootKey.get(), EVP_sha256()) > 0);
        saveCert(LocalIdentity::caCertPath(folder), root.get());
        const QByteArray oldRoot = fileBytes(LocalIdentity::caCertPath(folder));
        const QByteArray oldServer = fileBytes(LocalIdentity::serverCertPath(folder));

        QVERIFY(LocalIdentity::ensure(folder, QStringLiteral("example.org")));
        // A new root means the old server, signed by the old root, must be made again as well.
        QVERIFY(fileBytes(LocalIdentity::caCertPath(folder)) != oldRoot);
        QVERIFY(fileBytes(LocalIdentity::serverCertPath(folder)) != oldServer);
        Cert newRoot = loadCert(LocalIdentity::caCertPath(folder));
        Cert server = loadCert(LocalIdentity::serverCertPath(folder));
        QCOMPARE(X509_get_extended_key_usage(newRoot.get()), uint32_t(XKU_SSL_SERVER));
        // One excluded e-mail base shows that the new root carries the exclusions.
        QCOMPARE(excludedNames(newRoot.get(), GEN_EMAIL).size(), 1);
        QVERIFY(verifiesFor(newRoot.get(), server.get(), "127.0.0.1", X509_PURPOSE_SSL_SERVER));
    }

    // A second ensure on a complete, valid identity must leave every file's bytes unchanged, the
    // server key included.
    void secondStartReusesTheFiles()
    {
        QTemporaryDir dir;
        QVERIFY(LocalIdentity::ensure(dir.path(), QStringLiteral("example.org")));
        const QByteArray root = fileBytes(LocalIdentity::caCertPath(dir.path()));
        const QByteArray server = fileBytes(LocalIdentity::serverCertPath(dir.path()));
        const QByteArray key = fileBytes(LocalIdentity::serverKeyPath(dir.path()));
        QVERIFY(LocalIdentity::ensure(dir.path(), QStringLiteral("example.org")));
        QCOMPARE(fileBytes(LocalIdentity::caCertPath(dir.path())), root);
        QCOMPARE(fileBytes(LocalIdentity::serverCertPath(dir.path())), server);
        QCOMPARE(fileBytes(LocalIdentity::serverKeyPath(dir.path())), key);
    }

    // A process killed the moment the first identity file shows in the
    // folder leaves all four, matching, or none; a later start makes
    // nothing new and no stray file stays.
    void stopMidwayLeavesAWholeIdentityOrNone()
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + QStringLiteral("/ca");
        const QStringList files{LocalIdentity::CaCertFile, LocalIdentity::CaKeyFile, LocalIdentity::ServerCertFile,
                                LocalIdentity::ServerKeyFile};
        QProcess child;
        // The child is this same test binary; main sees the flag and runs ensure on the folder
        // without the test framework.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--make-identity"), folder});
        QVERIFY(child.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        // An empty busy loop, so the kill follows as closely as possible once either root file
        // appears. It also ends if the child exits or after 20 seconds.
        while (!QFileInfo::exists(LocalIdentity::caKeyPath(folder)) && !QFileInfo::exists(LocalIdentity::caCertPath(folder))
               && child.state() == QProcess::Running && waited.elapsed() < 20000) {
        }
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished());

        // Directories are listed too, so a temporary folder left inside would break the match.
        QStringList present = QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        present.sort();
        QStringList whole = files;
        whole.sort();
        QVERIFY2(present.isEmpty() || present == whole, qPrintable(present.join(' ')));
        // If the folder is empty or was never created, there is nothing further to check.
        if (present.isEmpty())
            QSKIP("the child was stopped before any file was made");
        const QByteArray server = fileBytes(LocalIdentity::serverCertPath(folder));
        LogCapture log;
        QVERIFY(LocalIdentity::ensure(folder, QStringLiteral("example.org")));
        // ensure must log no "Making a new" line: the four files the child left are taken as they
        // are.
        QVERIFY(!log.contains(QStringLiteral("Making a new")));
        QCOMPARE(fileBytes(LocalIdentity::serverCertPath(folder)), server);
        // The parent must hold only "ca", so no temporary folder stays beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"ca"});
    }

    // The new files take the folder's place in one step, not one by one: a
    // server certificate whose place a folder took, which no file can be
    // moved over, is replaced with the rest, and nothing stays beside.
    void identityIsReplacedInOneStep()
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + QStringLiteral("/ca");
        QVERIFY(LocalIdentity::ensure(folder, QStringLiteral("example.org")));
        const QByteArray root = fileBytes(LocalIdentity::caCertPath(folder));
        const QString serverCert = LocalIdentity::serverCertPath(folder);
        QVERIFY(QFile::remove(serverCert));
        // mkpath makes the server certificate's path a directory containing a subfolder "left", so
        // the directory is not empty.
        QVERIFY(QDir().mkpath(serverCert + QStringLiteral("/left")));

        QVERIFY(LocalIdentity::ensure(folder, QStringLiteral("example.org")));
        QVERIFY(QFileInfo(serverCert).isFile());
        // The root's bytes stay the same: only the server part is made again.
        QCOMPARE(fileBytes(LocalIdentity::caCertPath(folder)), root);
        Cert caCert = loadCert(LocalIdentity::caCertPath(folder));
        Cert server = loadCert(serverCert);
        QVERIFY(server && verifiesFor(caCert.get(), server.get(), "localhost"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"ca"});
    }

    // damage chooses what to break; newRoot says whether the root file must change as a result.
    void wornFilesAreMadeAgain_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("newRoot");
        QTest::newRow("server near expiry") << QStringLiteral("server") << false;
        QTest::newRow("root near expiry") << QStringLiteral("root") << true;
        QTest::newRow("root key unreadable") << QStringLiteral("root key") << true;
    }
    void wornFilesAreMadeAgain()
    {
        QFETCH(QString, damage);
        QFETCH(bool, newRoot);
        QTemporaryDir dir;
        const QString folder = dir.path();
        QVERIFY(LocalIdentity::ensure(folder, QStringLiteral("example.org")));
        if (damage == QLatin1String("server")) {
            // With ten days left, the file counts as worn and the next ensure must make it again.
            shortenLife(LocalIdentity::serverCertPath(folder), LocalIdentity::caKeyPath(folder), 10);
        } else if (damage == QLatin1String("root")) {
            shortenLife(LocalIdentity::caCertPath(folder), LocalIdentity::caKeyPath(folder), 10);
        } else {
            // Overwrites the root key with text that is not PEM, so it cannot be loaded.
            QFile key(LocalIdentity::caKeyPath(folder));
            QVERIFY(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
            key.write("not a key");
        }
        const QByteArray oldRoot = fileBytes(LocalIdentity::caCertPath(folder));
        const QByteArray oldServer = fileBytes(LocalIdentity::serverCertPath(folder));

        QVERIFY(LocalIdentity::ensure(folder, QStringLiteral("example.org")));
        QCOMPARE(fileBytes(LocalIdentity::caCertPath(folder)) != oldRoot, newRoot);
        // In every row the server certificate is made again, even when only the root was damaged.
        QVERIFY(fileBytes(LocalIdentity::serverCertPath(folder)) != oldServer);
        Cert root = loadCert(LocalIdentity::caCertPath(folder));
        Cert server = loadCert(LocalIdentity::serverCertPath(folder));
        // Whatever was remade, the resulting pair must still verify for localhost.
        QVERIFY(verifiesFor(root.get(), server.get(), "localhost"));
    }
};

int main(int argc, char *argv[])
{
    // The child of stopMidwayLeavesAWholeIdentityOrNone: makes one and ends.
    if (argc == 3 && qstrcmp(argv[1], "--make-identity") == 0)
        return LocalIdentity::ensure(QString::fromLocal8Bit(argv[2]), QStringLiteral("example.org")) ? 0 : 1;
    QCoreApplication app(argc, argv);
    TestLocalIdentity test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_local_identity.moc"
