#include "test_certificates.h"

#include <QFile>
#include <QHostAddress>
#include <QSslConfiguration>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

template <typename T, void (*F)(T *)>
struct Deleter {
    void operator()(T *p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

KeyPtr makeKey()
{
    return KeyPtr(EVP_EC_gen("P-256"));
}

void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
}

CertPtr makeCert(EVP_PKEY *key, const char *commonName, X509 *issuer, EVP_PKEY *issuerKey,
                 long serial, const QByteArray &altNames)
{
    CertPtr cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 30);
    X509_set_pubkey(cert.get(), key);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509 *signer = issuer ? issuer : cert.get();
    if (altNames.isEmpty()) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_subject_alt_name, altNames.constData());
    }
    X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

QSslCertificate toQt(X509 *cert)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QSslCertificate result(QByteArray(data, int(size)), QSsl::Pem);
    BIO_free(bio);
    return result;
}

QSslKey toQt(EVP_PKEY *key)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QSslKey result(QByteArray(data, int(size)), QSsl::Ec, QSsl::Pem);
    BIO_free(bio);
    return result;
}

} // namespace

TestCertificates TestCertificates::make(const QStringList &hosts)
{
    QByteArray altNames;
    for (const QString &host : hosts) {
        if (!altNames.isEmpty())
            altNames += ',';
        altNames += QHostAddress(host).isNull() ? "DNS:" : "IP:";
        altNames += host.toUtf8();
    }

    KeyPtr caKey = makeKey();
    CertPtr ca = makeCert(caKey.get(), "ZRPrint Test CA", nullptr, nullptr, 1, QByteArray());
    KeyPtr serverKey = makeKey();
    CertPtr server = makeCert(serverKey.get(), hosts.value(0).toUtf8().constData(), ca.get(),
                              caKey.get(), 2, altNames);

    TestCertificates result;
    result.ca = toQt(ca.get());
    result.caKey = toQt(caKey.get());
    result.server = toQt(server.get());
    result.serverKey = toQt(serverKey.get());
    return result;
}

void TestCertificates::trustAuthority() const
{
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(ssl.caCertificates() << ca);
    QSslConfiguration::setDefaultConfiguration(ssl);
}

bool resignCertificateFile(const QString &certPath, const QString &signerKeyPath, int notBeforeDays,
                           int notAfterDays)
{
    const auto readPem = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray certPem = readPem(certPath);
    const QByteArray keyPem = readPem(signerKeyPath);
    BIO *certBio = BIO_new_mem_buf(certPem.constData(), certPem.size());
    BIO *keyBio = BIO_new_mem_buf(keyPem.constData(), keyPem.size());
    CertPtr cert(PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr));
    KeyPtr key(PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr));
    BIO_free(certBio);
    BIO_free(keyBio);
    const long day = 24L * 3600;
    if (!cert || !key || !X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBeforeDays * day)
        || !X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfterDays * day)
        || X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        return false;
    QFile file(certPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(toQt(cert.get()).toPem()) > 0;
}
