#pragma once

#include <QByteArray>

// AES in ECB mode with PKCS #7 padding, the cipher of protected templates,
// print data and delivered keys. The key length picks the variant: 16, 24 or
// 32 bytes. There is no integrity check: a wrong key yields wrong bytes, not
// a failure. Failure means only input that cannot be AES at all (a key of
// another length, cipher text that is not whole blocks).
class AesCipher
{
public:
    explicit AesCipher(const QByteArray &key);

    QByteArray key() const { return m_key; }
    bool hasUsableKey() const;

    // "plain" is cleared first; on failure it stays empty.
    bool decrypt(const QByteArray &cipher, QByteArray &plain) const;
    bool decryptBase64(const QByteArray &base64, QByteArray &plain) const;
    bool encrypt(const QByteArray &plain, QByteArray &cipher) const;
    bool encryptBase64(const QByteArray &plain, QByteArray &base64) const;

    // The "AES:" text form: the prefix, then base64 of the cipher text.
    static bool isTextForm(const QByteArray &value);
    // Decrypts a value in the text form; false when it lacks the prefix.
    bool decryptTextForm(const QByteArray &value, QByteArray &plain) const;

    static constexpr int blockSize = 16;

private:
    bool run(bool encrypting, const QByteArray &in, QByteArray &out) const;

    QByteArray m_key;
};
