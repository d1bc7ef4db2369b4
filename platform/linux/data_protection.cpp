/*
 * Seals a secret string with AES-256-GCM under a 32-byte key kept in a file, and opens it again.
 * protect() loads the key, or creates it when missing, draws a fresh nonce and stores the prefix
 * followed by Base64 of nonce, cipher text and tag. unprotect() returns text without the prefix
 * unchanged, and otherwise needs the key file to exist already. Key bytes and clear-text buffers
 * are wiped when they leave scope, and a key file is used only if it is a regular file of this
 * user with no group or other permission bits.
 */
#include "data_protection.h"

#include "openssl_ptr.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <stdlib.h>
#include <unistd.h>

namespace {

constexpr int KeySize = 32;
constexpr int NonceSize = 12;
constexpr int TagSize = 16;

QLatin1String prefix()
{
    // The marker that tells a sealed value from plain text; unprotect() strips exactly its length
    // before decoding.
    return QLatin1String("{AES-GCM}");
}

// Key bytes that are wiped when they go out of scope.
struct Key
{
    std::array<unsigned char, KeySize> bytes{};
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Wipes a buffer that held clear text before it is released.
struct Wiped
{
    QByteArray &data;
    ~Wiped() { OPENSSL_cleanse(data.data(), static_cast<size_t>(data.size())); }
};

CipherContextPtr newContext()
{
    return CipherContextPtr(EVP_CIPHER_CTX_new());
}

// A key file someone else owns, or that others may read or write, may have
// been planted or copied: it is not used, so no secret is sealed with a key
// another user knows, and none is opened with one.
bool readKey(const QString &path, Key &key)
{
    // O_NOFOLLOW makes a symbolic link at the path fail to open; the checks below then run on this
    // descriptor, so they describe the very file that is read.
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        qWarning().noquote() << "Key file" << path << "cannot be read:" << strerror(errno);
        return false;
    }
    struct stat info{};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()
        || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        close(fd);
        qWarning().noquote() << "Key file" << path
                             << "is not used: it must be a file of this user that no one else may read or write";
        return false;
    }
    // Once open(fd) succeeds, QFile owns the descriptor and closes it on every later return.
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        close(fd);
        qWarning().noquote() << "Key file" << path << "cannot be read:" << file.errorString();
        return false;
    }
    const qint64 read = file.read(reinterpret_cast<char *>(key.bytes.data()), KeySize);
    // Exactly 32 bytes and nothing after them, so a 31-byte or a 33-byte file is rejected.
    if (read != KeySize || !file.atEnd()) {
        qWarning().noquote() << "Key file" << path << "is damaged";
        return false;
    }
    return true;
}

// Writes a fresh key under a temporary name and links it into place, so a
// reader never sees a half-written key and two writers never replace each
// other's key. A key that won the race is read back.
bool createKey(const QString &path, Key &key)
{
    if (RAND_bytes(key.bytes.data(), KeySize) != 1) {
        qWarning() << "No random bytes for a new key";
        return false;
    }
    // The temporary file sits beside the key, so link() below stays within one file system.
    QByteArray temp = QFile::encodeName(path + QStringLiteral(".XXXXXX"));
    const int fd = mkstemp(temp.data()); // always mode 0600
    if (fd < 0) {
        qWarning().noquote() << "Key file" << path << "cannot be created:" << strerror(errno);
        return false;
    }
    bool written = fchmod(fd, S_IRUSR | S_IWUSR) == 0
        && write(fd, key.bytes.data(), KeySize) == KeySize && fsync(fd) == 0;
    // The descriptor is closed even when an earlier step failed; written stays true only if every
    // step and the close succeeded.
    written = close(fd) == 0 && written;
    int linkError = 0;
    if (written && link(temp.constData(), QFile::encodeName(path).constData()) != 0)
        linkError = errno;
    // The temporary name goes whether or not the link was made; a linked key stays reachable under
    // path.
    unlink(temp.constData());
    if (!written) {
        qWarning().noquote() << "Key file" << path << "cannot be written";
        return false;
    }
    // Another writer linked its key first; that key is read back and checked, so both seal with
    // the same key.
    if (linkError == EEXIST)
        return readKey(path, key);
    if (linkError != 0) {
        qWarning().noquote() << "Key file" << path << "cannot be created:" << strerror(linkError);
        return false;
    }
    return true;
}

bool loadKey(const QString &path, Key &key, bool create)
{
    // A present but unusable file is reported, never replaced by a fresh key.
    if (QFileInfo::exists(path))
        return readKey(path, key);
    if (!create) {
        qWarning().noquote() << "Key file" << path << "is missing";
        return false;
    }
    return createKey(path, key);
}

} // namespace

DataProtection::DataProtection(const QString &keyFilePath)
    : m_keyFilePath(keyFilePath)
{
}

bool DataProtection::isProtected(const QString &stored)
{
    return stored.startsWith(prefix());
}

std::optional<QString> DataProtection::protect(const QString &secret) const
{
    Key key;
    if (!loadKey(m_keyFilePath, key, true))
        return std::nullopt;

    QByteArray clear = secret.toUtf8();
    Wiped wipeClear{clear};
    // Layout: nonce, cipher text as long as the clear text, then tag. A 5-byte secret gives 12 + 5
    // + 16 = 33 bytes, which become 44 Base64 characters after the prefix.
    QByteArray sealed(NonceSize + clear.size() + TagSize, Qt::Uninitialized);
    auto *nonce = reinterpret_cast<unsigned char *>(sealed.data());
    unsigned char *cipher = nonce + NonceSize;
    unsigned char *tag = cipher + clear.size();
    // A fresh nonce per call, so the same secret sealed twice gives different stored text.
    if (RAND_bytes(nonce, NonceSize) != 1)
        return std::nullopt;

    CipherContextPtr context = newContext();
    int length = 0;
    int finalLength = 0;
    const bool ok = context
        && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1
        && EVP_EncryptUpdate(context.get(), cipher, &length,
                             reinterpret_cast<const unsigned char *>(clear.constData()), clear.size()) == 1
        && EVP_EncryptFinal_ex(context.get(), cipher + length, &finalLength) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, TagSize, tag) == 1;
    if (!ok) {
        qWarning() << "A secret could not be encrypted";
        return std::nullopt;
    }
    return prefix() + QString::fromLatin1(sealed.toBase64());
}

std::optional<QString> DataProtection::unprotect(const QString &stored) const
{
    if (!isProtected(stored))
        return stored;

    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(prefix().size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray sealed = decoded.decoded;
    // 28 bytes is the least a sealed value can be: nonce and tag around an empty secret.
    if (!decoded || sealed.size() < NonceSize + TagSize) {
        qWarning() << "A protected secret is malformed";
        return std::nullopt;
    }
    Key key;
    if (!loadKey(m_keyFilePath, key, false))
        return std::nullopt;

    const int cipherSize = sealed.size() - NonceSize - TagSize;
    const auto *nonce = reinterpret_cast<const unsigned char *>(sealed.constData());
    const unsigned char *cipher = nonce + NonceSize;
    QByteArray tag = sealed.right(TagSize);
    QByteArray clear(cipherSize, Qt::Uninitialized);
    Wiped wipeClear{clear};
    auto *out = reinterpret_cast<unsigned char *>(clear.data());

    CipherContextPtr context = newContext();
    int length = 0;
    int finalLength = 0;
    // The tag is set before EVP_DecryptFinal_ex, which checks it; a wrong key or any changed or
    // missing byte makes that step fail, and clear is still wiped on return.
    const bool ok = context
        && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1
        && EVP_DecryptUpdate(context.get(), out, &length, cipher, cipherSize) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, TagSize, tag.data()) == 1
        && EVP_DecryptFinal_ex(context.get(), out + length, &finalLength) == 1;
    if (!ok) {
        qWarning() << "A protected secret does not open with the key in" << m_keyFilePath;
        return std::nullopt;
    }
    return QString::fromUtf8(clear);
}
