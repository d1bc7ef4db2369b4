/*
 * Converts certificates and private keys to and from PEM through OpenSSL memory BIOs, and adds
 * X.509 v3 extensions built from configuration text. Writing goes through pemOf, which copies out
 * what a writer put into a fresh memory BIO. Reading wraps the bytes in a memory BIO and takes the
 * first object.
 */
#include "x509_pem.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace {

template <typename Writer>
QByteArray pemOf(Writer write)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // A BIO that cannot be made, or a failed write, gives an empty array rather than partial PEM.
    if (!bio || !write(bio.get()))
        return QByteArray();
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The bytes are copied out here because the buffer belongs to the BIO, which is freed on
    // return.
    return QByteArray(data, int(size));
}

BioPtr memoryBio(const QByteArray &bytes)
{
    return BioPtr(BIO_new_mem_buf(bytes.constData(), bytes.size()));
}

} // namespace

QByteArray toPem(X509 *cert)
{
    return pemOf([cert](BIO *bio) { return PEM_write_bio_X509(bio, cert) == 1; });
}

QByteArray toPem(EVP_PKEY *key)
{
    return pemOf([key](BIO *bio) {
        return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
}

CertPtr certFromPem(const QByteArray &pem)
{
    BioPtr bio = memoryBio(pem);
    return CertPtr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

KeyPtr privateKeyFromPem(const QByteArray &pem)
{
    BioPtr bio = memoryBio(pem);
    return KeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

bool addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool added = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext keeps its own copy, so the made extension is freed whether or not it was added.
    X509_EXTENSION_free(ext);
    return added;
}
