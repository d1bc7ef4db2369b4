/*
 * Static helpers of CertStore: subjectText parses the DER with OpenSSL and joins the subject's
 * values converted to UTF-8, and fingerprint hashes the raw bytes with SHA-256 as hex.
 */
#include "cert_store.h"

#include <QCryptographicHash>
#include <QStringList>

#include <openssl/x509.h>

QString CertStore::subjectText(const QByteArray &der)
{
    const unsigned char *data = reinterpret_cast<const unsigned char *>(der.constData());
    X509 *cert = d2i_X509(nullptr, &data, der.size());
    if (!cert)
        return QString();
    QStringList values;
    X509_NAME *name = X509_get_subject_name(cert);
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        unsigned char *utf8 = nullptr;
        const int size = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
        // A value that cannot be converted is left out, not failing the whole text.
        if (size >= 0) {
            values << QString::fromUtf8(reinterpret_cast<const char *>(utf8), size);
            OPENSSL_free(utf8);
        }
    }
    X509_free(cert);
    return values.join(QStringLiteral(", "));
}

QString CertStore::fingerprint(const QByteArray &der)
{
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex());
}
