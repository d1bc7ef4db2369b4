/*
 * Builds a throwaway P-256 certificate authority and a server certificate signed by it as OpenSSL
 * objects, then hands both to Qt as PEM-backed QSslCertificate and QSslKey values. makeCert serves
 * both roles: with no alternative names it makes a self-signed CA, otherwise a leaf signed with
 * the issuer's key. make turns the host list into the leaf's subject alternative names.
 * trustAuthority changes the process-wide default TLS configuration, so only requests set up after
 * it see the CA. resignCertificateFile reads a PEM certificate and key from disk, moves the
 * validity window and signs the certificate again in place.
 */
#include "test_certificates.h"

#include "x509_pem.h"

#include <QFile>
#include <QHostAddress>
#include <QSslConfiguration>

#include <openssl/x509v3.h>

namespace {

KeyPtr makeKey()
{
    return KeyPtr(EVP_EC_gen("P-256"));
}

CertPtr makeCert(EVP_PKEY *key, const char *commonName, X509 *issuer, EVP_PKEY *issuerKey,
                 long serial, const QByteArray &altNames)
{
    CertPtr cert(X509_new());
    // The value 2 is X.509 version 3, the version that allows the extensions added below.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Validity begins 3600 s in the past and ends 30 days (2,592,000 s) ahead, so a check made
    // right after creation falls inside the window.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 30);
    X509_set_pubkey(cert.get(), key);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
    // A null issuer makes the certificate self-issued: its issuer name is its own subject name.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509 *signer = issuer ? issuer : cert.get();
    // Empty altNames selects the CA branch (CA:TRUE, certificate and CRL signing); any names
    // select a leaf limited to server authentication that carries the names as subject alternative
    // names.
    if (altNames.isEmpty()) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_subject_alt_name, altNames.constData());
    }
    // Signed with issuerKey when one is given, otherwise with the certificate's own key.
    X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

QSslCertificate toQt(X509 *cert)
{
    return QSslCertificate(toPem(cert), QSsl::Pem);
}

QSslKey toQt(EVP_PKEY *key)
{
    return QSslKey(toPem(key), QSsl::Ec, QSsl::Pem);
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
    // The first host becomes the common name; with an empty list both the name and altNames are
    // empty, so makeCert takes the CA branch here too.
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
    // Appends to the existing CA list, so the CAs already trusted stay trusted.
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
    CertPtr cert = certFromPem(readPem(certPath));
    KeyPtr key = privateKeyFromPem(readPem(signerKeyPath));
    const long day = 24L * 3600;
    // Days become seconds in long, e.g. -2 gives -172800. Any failure to read, adjust or sign
    // returns false before the file is opened, so the file stays as it was.
    if (!cert || !key || !X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBeforeDays * day)
        || !X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfterDays * day)
        || X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        return false;
    QFile file(certPath);
    // Truncate makes the new PEM replace the old content instead of overwriting only its start.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(toQt(cert.get()).toPem()) > 0;
}
