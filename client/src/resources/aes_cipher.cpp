/*
 * Wraps OpenSSL's EVP interface for AES in ECB mode and picks the variant from the key length.
 * run() handles both directions. decrypt() first checks block alignment and then strips the
 * padding itself, so a malformed pad never fails a decryption. The base64 and "AES:" text forms
 * are layered over decrypt and encrypt.
 */
#include "aes_cipher.h"

#include "openssl_ptr.h"

namespace {

const QByteArray kTextFormPrefix = QByteArrayLiteral("AES:");

// Returns null for any key length other than 16, 24 or 32, which is how hasUsableKey and run
// reject a key.
const EVP_CIPHER *ecbCipherFor(int keyLength)
{
    switch (keyLength) {
    case 16:
        return EVP_aes_128_ecb();
    case 24:
        return EVP_aes_192_ecb();
    case 32:
        return EVP_aes_256_ecb();
    default:
        return nullptr;
    }
}

// Lenient pad removal: the last byte, read as a signed number N, removes N
// bytes when 1 <= N <= length; the pad bytes themselves are not compared.
void stripPadding(QByteArray &plain)
{
    if (plain.isEmpty())
        return;
    // Example: a last byte of 0x04 in a 32-byte text chops four bytes. A last byte of 0x00, a byte
    // above 0x7F (negative as signed) or a value above the length leaves the text unchanged.
    const int n = static_cast<signed char>(plain.back());
    if (n >= 1 && n <= plain.size())
        plain.chop(n);
}

} // namespace

AesCipher::AesCipher(const QByteArray &key)
    : m_key(key)
{
}

bool AesCipher::hasUsableKey() const
{
    return ecbCipherFor(m_key.size()) != nullptr;
}

bool AesCipher::run(bool encrypting, const QByteArray &in, QByteArray &out) const
{
    // out is cleared first, so every failure path leaves it empty.
    out.clear();
    const EVP_CIPHER *cipher = ecbCipherFor(m_key.size());
    if (!cipher)
        return false;
    CipherContextPtr context(EVP_CIPHER_CTX_new());
    if (!context)
        return false;
    const auto *key = reinterpret_cast<const unsigned char *>(m_key.constData());
    if (EVP_CipherInit_ex(context.get(), cipher, nullptr, key, nullptr, encrypting ? 1 : 0) != 1)
        return false;
    // Encryption pads here; decryption strips its own, more leniently.
    EVP_CIPHER_CTX_set_padding(context.get(), encrypting ? 1 : 0);

    // One extra block leaves room for the padding block that encryption appends; for example, 32
    // plain bytes give 48 cipher bytes.
    QByteArray buffer(in.size() + blockSize, Qt::Uninitialized);
    auto *target = reinterpret_cast<unsigned char *>(buffer.data());
    int written = 0;
    int finalWritten = 0;
    if (EVP_CipherUpdate(context.get(), target, &written,
                         reinterpret_cast<const unsigned char *>(in.constData()), in.size()) != 1
        || EVP_CipherFinal_ex(context.get(), target + written, &finalWritten) != 1)
        return false;
    buffer.truncate(written + finalWritten);
    out = buffer;
    return true;
}

bool AesCipher::decrypt(const QByteArray &cipher, QByteArray &plain) const
{
    plain.clear();
    // A short last block cannot be decrypted whole: refuse the text.
    if (cipher.size() % blockSize != 0)
        return false;
    if (!run(false, cipher, plain))
        return false;
    stripPadding(plain);
    return true;
}

bool AesCipher::decryptBase64(const QByteArray &base64, QByteArray &plain) const
{
    return decrypt(QByteArray::fromBase64(base64), plain);
}

bool AesCipher::encrypt(const QByteArray &plain, QByteArray &cipher) const
{
    return run(true, plain, cipher);
}

bool AesCipher::encryptBase64(const QByteArray &plain, QByteArray &base64) const
{
    QByteArray cipher;
    base64.clear();
    if (!encrypt(plain, cipher))
        return false;
    base64 = cipher.toBase64();
    return true;
}

bool AesCipher::isTextForm(const QByteArray &value)
{
    return value.startsWith(kTextFormPrefix);
}

bool AesCipher::decryptTextForm(const QByteArray &value, QByteArray &plain) const
{
    plain.clear();
    if (!isTextForm(value))
        return false;
    // Everything after the four-byte prefix is read as base64.
    return decryptBase64(value.mid(kTextFormPrefix.size()), plain);
}
