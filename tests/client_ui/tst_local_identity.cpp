#include "local_identity.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

#include <sys/stat.h>

namespace {

struct X509Free {
    void operator()(X509 *p) const { X509_free(p); }
};
struct KeyFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
using Cert = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Cert loadCert(const QString &path)
{
    const QByteArray pem = fileBytes(path);
    BIO *bio = BIO_new_mem_buf(pem.constData(), pem.size());
    Cert cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return cert;
}

Key loadKey(const QString &path)
{
    const QByteArray pem = fileBytes(path);
    BIO *bio = BIO_new_mem_buf(pem.constData(), pem.size());
    Key key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return key;
}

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
    Cert cert = loadCert(certPath);
    Key signer = loadKey(signerKeyPath);
    QVERIFY(cert && signer);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24L * 3600);
    QVERIFY(X509_sign(cert.get(), signer.get(), EVP_sha256()) > 0);
    saveCert(certPath, cert.get());
}

// Whether the chain root -> leaf verifies for the host name.
bool verifiesFor(X509 *root, X509 *leaf, const char *host)
{
    X509_STORE *store = X509_STORE_new();
    X509_STORE_add_cert(store, root);
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, leaf, nullptr);
    X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(ctx), host, 0);
    const bool ok = X509_verify_cert(ctx) == 1;
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    return ok;
}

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
        const QString folder = dir.path() + QStringLiteral("/ca");
        QVERIFY(LocalIdentity::ensure(folder, QStringLiteral("example.org")));

        for (const QString &key : {LocalIdentity::caKeyPath(folder), LocalIdentity::serverKeyPath(folder)}) {
            QCOMPARE(modeOf(key), 0600);
        }
        QCOMPARE(modeOf(folder), 0700);
        QVERIFY(QDir(folder).entryList(QDir::Files).size() == 4);

        Cert root = loadCert(LocalIdentity::caCertPath(folder));
        Cert server = loadCert(LocalIdentity::serverCertPath(folder));
        QVERIFY(root && server);
        QVERIFY(verifiesFor(root.get(), server.get(), "localhost"));
        QVERIFY(!verifiesFor(root.get(), server.get(), "example.org"));

        // The subject ends in the organisation and "ZRPrint".
        X509_NAME *subject = X509_get_subject_name(root.get());
        const int count = X509_NAME_entry_count(subject);
        QCOMPARE(OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(subject, count - 2))), NID_organizationName);
        QCOMPARE(OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(subject, count - 1))),
                 NID_organizationalUnitName);

        // The root vouches for loopback names only, and says so critically.
        const int at = X509_get_ext_by_NID(root.get(), NID_name_constraints, -1);
        QVERIFY(at >= 0);
        QVERIFY(X509_EXTENSION_get_critical(X509_get_ext(root.get(), at)));
        NAME_CONSTRAINTS *constraints = static_cast<NAME_CONSTRAINTS *>(
            X509_get_ext_d2i(root.get(), NID_name_constraints, nullptr, nullptr));
        QVERIFY(constraints);
        QCOMPARE(sk_GENERAL_SUBTREE_num(constraints->permittedSubtrees), 3);
        NAME_CONSTRAINTS_free(constraints);
        QVERIFY(X509_check_ca(root.get()) >= 1);

        // A certificate for another host, signed by the root, is refused.
        Key rootKey = loadKey(LocalIdentity::caKeyPath(folder));
        Cert other(X509_dup(server.get()));
        X509_NAME *name = X509_NAME_new();
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("evil.example"), -1, -1, 0);
        X509_set_subject_name(other.get(), name);
        X509_NAME_free(name);
        X509_delete_ext(other.get(), X509_get_ext_by_NID(other.get(), NID_subject_alt_name, -1));
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, root.get(), other.get(), nullptr, nullptr, 0);
        X509_EXTENSION *alt = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:evil.example");
        X509_add_ext(other.get(), alt, -1);
        X509_EXTENSION_free(alt);
        X509_sign(other.get(), rootKey.get(), EVP_sha256());
        QVERIFY(!verifiesFor(root.get(), other.get(), "evil.example"));
    }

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
            shortenLife(LocalIdentity::serverCertPath(folder), LocalIdentity::caKeyPath(folder), 10);
        } else if (damage == QLatin1String("root")) {
            shortenLife(LocalIdentity::caCertPath(folder), LocalIdentity::caKeyPath(folder), 10);
        } else {
            QFile key(LocalIdentity::caKeyPath(folder));
            QVERIFY(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
            key.write("not a key");
        }
        const QByteArray oldRoot = fileBytes(LocalIdentity::caCertPath(folder));
        const QByteArray oldServer = fileBytes(LocalIdentity::serverCertPath(folder));

        QVERIFY(LocalIdentity::ensure(folder, QStringLiteral("example.org")));
        QCOMPARE(fileBytes(LocalIdentity::caCertPath(folder)) != oldRoot, newRoot);
        QVERIFY(fileBytes(LocalIdentity::serverCertPath(folder)) != oldServer);
        Cert root = loadCert(LocalIdentity::caCertPath(folder));
        Cert server = loadCert(LocalIdentity::serverCertPath(folder));
        QVERIFY(verifiesFor(root.get(), server.get(), "localhost"));
    }
};

QTEST_GUILESS_MAIN(TestLocalIdentity)
#include "tst_local_identity.moc"
