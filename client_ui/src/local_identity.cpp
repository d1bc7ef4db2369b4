#include "local_identity.h"

#include "global.h"
#include "x509_pem.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>

#include <openssl/bn.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr long Day = 24L * 3600;
constexpr int RootDays = 3652;
constexpr int ServerDays = 825;
// Anything closer to its end than this is made anew.
constexpr int RenewDays = 30;

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

CertPtr readCert(const QString &path) { return certFromPem(readAll(path)); }
KeyPtr readKey(const QString &path) { return privateKeyFromPem(readAll(path)); }

bool lastsLongEnough(X509 *cert)
{
    int days = 0;
    int seconds = 0;
    if (ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(cert)) != 1)
        return false;
    return days >= RenewDays;
}

bool addName(X509_NAME *name, const char *field, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char *>(utf8.constData()),
                                      utf8.size(), -1, 0)
        == 1;
}

// A fresh certificate with a random serial, valid from an hour ago, so a
// clock a little behind still accepts it.
CertPtr newCert(EVP_PKEY *key, int days)
{
    CertPtr cert(X509_new());
    BIGNUM *serial = BN_new();
    bool ok = cert && serial && BN_rand(serial, 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1
        && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())) != nullptr
        && X509_set_version(cert.get(), 2) == 1
        && X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr
        && X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * Day) != nullptr
        && X509_set_pubkey(cert.get(), key) == 1;
    BN_free(serial);
    return ok ? std::move(cert) : nullptr;
}

// An empty base is the widest subtree of its kind: it matches every name.
bool excludeAll(NAME_CONSTRAINTS *constraints, int type)
{
    GENERAL_SUBTREE *subtree = GENERAL_SUBTREE_new();
    ASN1_IA5STRING *empty = ASN1_IA5STRING_new();
    if (!subtree || !empty || ASN1_STRING_set(empty, "", 0) != 1) {
        GENERAL_SUBTREE_free(subtree);
        ASN1_IA5STRING_free(empty);
        return false;
    }
    GENERAL_NAME_set0_value(subtree->base, type, empty);
    if (!constraints->excludedSubtrees)
        constraints->excludedSubtrees = sk_GENERAL_SUBTREE_new_null();
    if (!constraints->excludedSubtrees || !sk_GENERAL_SUBTREE_push(constraints->excludedSubtrees, subtree)) {
        GENERAL_SUBTREE_free(subtree);
        return false;
    }
    return true;
}

// Permits this machine's loopback names only and excludes every e-mail and
// URI name, so the root can vouch for nothing but the local servers.
bool addNameConstraints(X509 *root)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, root, root, nullptr, nullptr, 0);
    NAME_CONSTRAINTS *constraints = nullptr;
    X509_EXTENSION *permitted = X509V3_EXT_conf_nid(nullptr, &ctx, NID_name_constraints,
                                                    "critical,permitted;DNS:localhost,"
                                                    "permitted;IP:127.0.0.1/255.255.255.255,"
                                                    "permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
    if (permitted)
        constraints = static_cast<NAME_CONSTRAINTS *>(X509V3_EXT_d2i(permitted));
    X509_EXTENSION_free(permitted);
    const bool ok = constraints && excludeAll(constraints, GEN_EMAIL) && excludeAll(constraints, GEN_URI)
        && X509_add1_ext_i2d(root, NID_name_constraints, constraints, 1, X509V3_ADD_DEFAULT) == 1;
    NAME_CONSTRAINTS_free(constraints);
    return ok;
}

CertPtr makeRoot(EVP_PKEY *key, const QString &organisation)
{
    CertPtr cert = newCert(key, RootDays);
    if (!cert)
        return nullptr;
    X509_NAME *name = X509_get_subject_name(cert.get());
    // Organisation and "ZRPrint" stand last: older copies are found by them.
    bool ok = addName(name, "CN", QStringLiteral("ZRPrint Local Root"))
        && addName(name, "O", organisation) && addName(name, "OU", QStringLiteral("ZRPrint"))
        && X509_set_issuer_name(cert.get(), name) == 1;
    X509 *self = cert.get();
    // The root vouches for servers at this machine's loopback names and for
    // nothing else.
    ok = ok && addExtension(self, self, NID_basic_constraints, "critical,CA:TRUE,pathlen:0")
        && addExtension(self, self, NID_key_usage, "critical,keyCertSign,cRLSign")
        && addExtension(self, self, NID_ext_key_usage, "serverAuth")
        && addExtension(self, self, NID_subject_key_identifier, "hash") && addNameConstraints(self)
        && X509_sign(self, key, EVP_sha256()) > 0;
    return ok ? std::move(cert) : nullptr;
}

bool excludesAll(const NAME_CONSTRAINTS *constraints, int type)
{
    for (int i = 0; i < sk_GENERAL_SUBTREE_num(constraints->excludedSubtrees); ++i) {
        const GENERAL_NAME *base = sk_GENERAL_SUBTREE_value(constraints->excludedSubtrees, i)->base;
        if (base->type == type && ASN1_STRING_length(base->d.ia5) == 0)
            return true;
    }
    return false;
}

// Roots made before these limits existed are replaced: server
// authentication as the only usage, and no e-mail or URI names.
bool hasCurrentLimits(X509 *root)
{
    const uint32_t usage = X509_get_extended_key_usage(root);
    if (usage != XKU_SSL_SERVER)
        return false;
    auto *constraints = static_cast<NAME_CONSTRAINTS *>(
        X509_get_ext_d2i(root, NID_name_constraints, nullptr, nullptr));
    const bool limited = constraints && excludesAll(constraints, GEN_EMAIL) && excludesAll(constraints, GEN_URI);
    NAME_CONSTRAINTS_free(constraints);
    return limited;
}

CertPtr makeServer(EVP_PKEY *key, X509 *root, EVP_PKEY *rootKey)
{
    CertPtr cert = newCert(key, ServerDays);
    if (!cert)
        return nullptr;
    X509_NAME *name = X509_get_subject_name(cert.get());
    bool ok = addName(name, "CN", QStringLiteral("localhost"))
        && X509_set_issuer_name(cert.get(), X509_get_subject_name(root)) == 1
        && addExtension(cert.get(), root, NID_basic_constraints, "critical,CA:FALSE")
        && addExtension(cert.get(), root, NID_key_usage, "critical,digitalSignature,keyEncipherment")
        && addExtension(cert.get(), root, NID_ext_key_usage, "serverAuth")
        && addExtension(cert.get(), root, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1")
        && addExtension(cert.get(), root, NID_authority_key_identifier, "keyid:always")
        && X509_sign(cert.get(), rootKey, EVP_sha256()) > 0;
    return ok ? std::move(cert) : nullptr;
}

// Written under a temporary name, then renamed over the old file, so a
// reader never sees half a key or certificate. Only the owner reads either:
// the certificate is no secret, but nothing in the program's folders is for
// other users, and the stores that need it get their own copy.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QByteArray temp = QFile::encodeName(path + QStringLiteral(".XXXXXX"));
    const int fd = mkstemp(temp.data()); // mode 0600 from the start
    if (fd < 0) {
        qWarning().noquote() << "Cannot create" << path << ':' << strerror(errno);
        return false;
    }
    bool ok = write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size()
        && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    qWarning().noquote() << "Cannot write" << path << ':' << strerror(errno);
    unlink(temp.constData());
    return false;
}

bool writeCertAndKey(const QString &certPath, X509 *cert, const QString &keyPath, EVP_PKEY *key)
{
    return writeFile(keyPath, toPem(key)) && writeFile(certPath, toPem(cert));
}

// The pair is usable: readable, matching, and with time left.
bool usable(X509 *cert, EVP_PKEY *key)
{
    return cert && key && X509_check_private_key(cert, key) == 1 && lastsLongEnough(cert);
}

// Pages reach the servers by name and by loopback address.
bool namesEveryLoopback(X509 *server)
{
    return X509_check_host(server, "localhost", 0, 0, nullptr) == 1
        && X509_check_ip_asc(server, "127.0.0.1", 0) == 1 && X509_check_ip_asc(server, "::1", 0) == 1;
}

// Owner-only, like everything the identity holds.
bool prepareFolder(const QString &folder)
{
    return QDir().mkpath(folder) && chmod(QFile::encodeName(folder).constData(), S_IRWXU) == 0;
}

QString stagingFolder(const QString &folder)
{
    return QDir::cleanPath(folder) + QStringLiteral(".new");
}

// Where the file system cannot exchange two folders at once, the files
// move one by one, each still whole.
bool swapFolders(const QString &staging, const QString &folder)
{
    const QByteArray from = QFile::encodeName(staging);
    const QByteArray to = QFile::encodeName(folder);
    if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0)
        return true;
    for (const char *file : {LocalIdentity::CaKeyFile, LocalIdentity::CaCertFile, LocalIdentity::ServerKeyFile,
                             LocalIdentity::ServerCertFile}) {
        const QByteArray source = from + '/' + file;
        const QByteArray target = to + '/' + file;
        if (rename(source.constData(), target.constData()) != 0) {
            qWarning().noquote() << "Cannot move" << source << "to" << target << ':' << strerror(errno);
            return false;
        }
    }
    return true;
}

QString inFolder(const QString &folder, const char *file)
{
    return folder + QLatin1Char('/') + QLatin1String(file);
}

} // namespace

QString LocalIdentity::defaultFolder()
{
    return Global::dataPath(QStringLiteral("ca"));
}

QString LocalIdentity::caCertPath(const QString &folder) { return inFolder(folder, CaCertFile); }
QString LocalIdentity::caKeyPath(const QString &folder) { return inFolder(folder, CaKeyFile); }
QString LocalIdentity::serverCertPath(const QString &folder) { return inFolder(folder, ServerCertFile); }
QString LocalIdentity::serverKeyPath(const QString &folder) { return inFolder(folder, ServerKeyFile); }

bool LocalIdentity::ensure()
{
    return ensure(defaultFolder(), QCoreApplication::organizationName());
}

bool LocalIdentity::ensure(const QString &folder, const QString &organisation)
{
    if (!prepareFolder(folder)) {
        qWarning().noquote() << "Cannot prepare the identity folder" << folder;
        return false;
    }
    // What a stop during an earlier making left beside the folder.
    const QString staging = stagingFolder(folder);
    QDir(staging).removeRecursively();

    CertPtr root = readCert(caCertPath(folder));
    KeyPtr rootKey = readKey(caKeyPath(folder));
    const bool newRoot = !usable(root.get(), rootKey.get()) || !hasCurrentLimits(root.get());
    CertPtr server = readCert(serverCertPath(folder));
    KeyPtr serverKey = readKey(serverKeyPath(folder));
    const bool serverValid = !newRoot && usable(server.get(), serverKey.get())
        && X509_verify(server.get(), rootKey.get()) == 1 && namesEveryLoopback(server.get());
    if (serverValid)
        return true;

    if (newRoot) {
        qInfo() << "Making a new local root certificate.";
        rootKey = KeyPtr(EVP_RSA_gen(2048));
        root = rootKey ? makeRoot(rootKey.get(), organisation) : nullptr;
        if (!root) {
            qWarning() << "Failed to make the local root certificate.";
            return false;
        }
    }
    qInfo() << "Making a new localhost server certificate.";
    serverKey = KeyPtr(EVP_RSA_gen(2048));
    server = serverKey ? makeServer(serverKey.get(), root.get(), rootKey.get()) : nullptr;
    // The four files are written beside the folder and take its place in
    // one step: a stop at any moment leaves the whole identity or the old one.
    const bool written = server && prepareFolder(staging)
        && writeCertAndKey(caCertPath(staging), root.get(), caKeyPath(staging), rootKey.get())
        && writeCertAndKey(serverCertPath(staging), server.get(), serverKeyPath(staging), serverKey.get())
        && swapFolders(staging, folder);
    // After the swap it holds the old files.
    QDir(staging).removeRecursively();
    if (!written) {
        qWarning() << (newRoot ? "Failed to make the local root certificate."
                               : "Failed to make the localhost server certificate.");
        return false;
    }
    return true;
}
