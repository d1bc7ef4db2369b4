/*
 * Verifies signed data in one of two forms, chosen by the signature's prefix: an RSA signature
 * checked with OpenSSL's digest verification over SHA-1, or an MD5 checksum of the data with the
 * configured salt appended. The constructors read the salt and the public key once. A key that
 * cannot be read leaves m_key null, so every RSA check fails while MD checks still work when a
 * salt is set. The OpenSSL error queue is cleared after reading the key and after each RSA check.
 */
#include "signature_verifier.h"

#include "log_excerpt.h"
#include "services_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <openssl/err.h>
#include <openssl/pem.h>

namespace {

const QString kGroup = QStringLiteral("signature");
const QString kRsaPrefix = QStringLiteral("RSA:");
const QString kMdPrefix = QStringLiteral("MD:");

// Returns the 16 digest bytes, or an empty array when hashing fails, which verify then treats as a
// mismatch.
QByteArray md5(const QByteArray &data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), digest, &length, EVP_md5(), nullptr) != 1)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(digest), static_cast<int>(length));
}

// Init, update and final must run in this order on the one context. A result other than 1 from any
// step gives false, whether it is a wrong signature or an OpenSSL error.
bool digestVerify(EVP_PKEY *key, const QByteArray &signature, const QByteArray &data)
{
    DigestContextPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha1(), nullptr, key) != 1) {
        qWarning() << "Failed to init verify.";
        return false;
    }
    if (EVP_DigestVerifyUpdate(context.get(), data.constData(), static_cast<size_t>(data.size())) != 1) {
        qWarning() << "Failed to update verify.";
        return false;
    }
    if (EVP_DigestVerifyFinal(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                              static_cast<size_t>(signature.size()))
        != 1) {
        qDebug() << "Failed to verify.";
        return false;
    }
    qDebug() << "Verify successfully.";
    return true;
}

// QFileInfo(dir, file) disregards the folder when the file path is absolute, so an absolute
// publicKeyFile is used as it is. Empty when the key is not configured, which loadKey reports as a
// file it cannot open.
QString defaultKeyPath()
{
    const QString file = ServicesConfig::value(kGroup, QStringLiteral("publicKeyFile"));
    if (file.isEmpty())
        return QString();
    return QFileInfo(QFileInfo(ServicesConfig::filePath()).dir(), file).filePath();
}

} // namespace

SignatureVerifier::SignatureVerifier()
    : SignatureVerifier(defaultKeyPath())
{
}

// An empty or missing salt makes every "MD:" signature fail in verify.
SignatureVerifier::SignatureVerifier(const QString &publicKeyPath)
    : m_salt(ServicesConfig::value(kGroup, QStringLiteral("salt")).toUtf8())
{
    loadKey(publicKeyPath);
}

SignatureVerifier::~SignatureVerifier() = default;

void SignatureVerifier::loadKey(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        qWarning() << "Unable to open the certificate file.";
        return;
    }
    const QByteArray pem = file.readAll();
    BioPtr stream(BIO_new_mem_buf(pem.constData(), pem.size()));
    if (!stream) {
        qWarning() << "Failed to new mem buf.";
        return;
    }
    // A file that holds no PEM public key leaves m_key null, so hasKey is false and verify rejects
    // every RSA signature.
    m_key.reset(PEM_read_bio_PUBKEY(stream.get(), nullptr, nullptr, nullptr));
    // Leave no stale error behind for the next user of the library.
    ERR_clear_error();
}

bool SignatureVerifier::verify(const QString &signature, const QByteArray &data) const
{
    if (signature.startsWith(kRsaPrefix)) {
        // QByteArray::fromBase64 in its default mode skips characters outside the alphabet, so
        // malformed text still yields bytes, and those bytes then fail verification.
        const QByteArray bytes = QByteArray::fromBase64(signature.mid(kRsaPrefix.size()).toLatin1());
        if (!verifySha1WithRSA(bytes, data)) {
            qWarning().noquote() << "Data verification failed with signature:" << logExcerpt(signature);
            return false;
        }
    } else if (signature.startsWith(kMdPrefix)) {
        const QByteArray expected = QByteArray::fromBase64(signature.mid(kMdPrefix.size()).toLatin1());
        // Without the salt any checksum of the bare data would pass.
        const QByteArray actual = m_salt.isEmpty() ? QByteArray() : md5(data + m_salt);
        // An empty actual checksum, from a missing salt or a failed digest, fails even when the
        // expected value is also empty.
        if (actual.isEmpty() || actual != expected) {
            qWarning().noquote() << "Data verification failed with signature:" << logExcerpt(signature)
                                 << ", actual checksum is" << QString::fromLatin1(actual.toBase64());
            return false;
        }
    } else {
        // Prefixes are case-sensitive, so "rsa:" or an empty signature ends here.
        qWarning().noquote() << "Unsupported signature:" << logExcerpt(signature);
        return false;
    }
    qDebug().noquote() << "Data verification successfully with signature:" << logExcerpt(signature);
    return true;
}

bool SignatureVerifier::verifySha1WithRSA(const QByteArray &signature, const QByteArray &data) const
{
    // Without a loaded key, no RSA signature passes.
    if (!m_key)
        return false;
    const bool verified = digestVerify(m_key.get(), signature, data);
    ERR_clear_error();
    return verified;
}
