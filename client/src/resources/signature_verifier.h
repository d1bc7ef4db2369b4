#pragma once

#include <QByteArray>
#include <QString>

#include "openssl_ptr.h"

// Checks that data carries the maker's signature: "RSA:" with base64 of an
// RSA (PKCS #1 v1.5) signature over SHA-1, or "MD:" with base64 of the MD5
// of the data followed by the salt.
class SignatureVerifier
{
public:
    // Public key and salt from zr_services.ini, group "signature": the PEM
    // file "publicKeyFile" (relative to the folder of zr_services.ini) and
    // "salt".
    SignatureVerifier();
    // The PEM public key in the file at the given path.
    explicit SignatureVerifier(const QString &publicKeyPath);
    ~SignatureVerifier();
    SignatureVerifier(const SignatureVerifier &) = delete;
    SignatureVerifier &operator=(const SignatureVerifier &) = delete;

    bool hasKey() const { return m_key != nullptr; }
    bool verify(const QString &signature, const QByteArray &data) const;
    bool verifySha1WithRSA(const QByteArray &signature, const QByteArray &data) const;

private:
    void loadKey(const QString &path);

    KeyPtr m_key;
    QByteArray m_salt;
};
