/*
 * Checks the two signature forms SignatureVerifier accepts: "RSA:" followed by a Base64 RSA
 * signature over SHA-1, checked against a public key file, and "MD:" followed by a Base64 MD5
 * checksum of the data plus a salt. initTestCase makes one key pair and writes its public PEM at
 * keys/pub.pem beside the services config. init then rewrites that config before each test with
 * the key path and the salt. A default-built verifier takes its key and salt from that config,
 * while one built with a path reads its key from that path. LogCapture lets the tests check what
 * was logged, including that the salt never appears there.
 */
#include "log_capture.h"
#include "services_config.h"
#include "signature_verifier.h"
#include "temp_program_folder.h"

#include <QCryptographicHash>
#include <QSettings>
#include <QtTest>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

namespace {

// Appended to the data before hashing, so a valid "MD:" checksum is MD5(kData + kSalt), never
// MD5(kData).
const QByteArray kSalt = "s4lt-for-tests-only-0123456789abc"; // 33 characters, like the real one
const QByteArray kData = R"({"version":"3.1.0","url":"https://cdn.test/update.zip"})";

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// A null Key means generation failed, which initTestCase checks before using it.
Key makeRsaKey()
{
    return Key(EVP_RSA_gen(2048), &EVP_PKEY_free);
}

// Only the public half is written. BIO_get_mem_data points into the BIO's own buffer, so the bytes
// are copied into the QByteArray before the BIO is freed on return.
QByteArray publicPem(EVP_PKEY *key)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PUBKEY(out.get(), key);
    char *bytes = nullptr;
    const long size = BIO_get_mem_data(out.get(), &bytes);
    return QByteArray(bytes, static_cast<int>(size));
}

// The first EVP_DigestSign call passes a null buffer only to learn the largest size. The second
// call signs and sets size to the bytes actually written, and left(size) trims to that before
// Base64. The result is empty if either init or signing fails.
QString rsaSignature(EVP_PKEY *key, const QByteArray &data)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    size_t size = 0;
    if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha1(), nullptr, key) != 1)
        return QString();
    const auto *in = reinterpret_cast<const unsigned char *>(data.constData());
    EVP_DigestSign(context.get(), nullptr, &size, in, static_cast<size_t>(data.size()));
    QByteArray signature(static_cast<int>(size), Qt::Uninitialized);
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &size, in,
                       static_cast<size_t>(data.size()))
        != 1)
        return QString();
    return QStringLiteral("RSA:") + QString::fromLatin1(signature.left(static_cast<int>(size)).toBase64());
}

// Callers decide what is hashed: kData + kSalt gives an accepted checksum, kData alone gives the
// unsalted one the verifier must refuse.
QString mdSignature(const QByteArray &bytes)
{
    return QStringLiteral("MD:")
        + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64());
}

} // namespace

class TestSignatureVerifier : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    // Set once in initTestCase and used by every test to sign; its public half is the key the
    // config points at.
    Key m_key{nullptr, &EVP_PKEY_free};

    void writeServices(bool withSalt)
    {
        // The file is removed first because QSettings keeps keys it already holds, so a salt
        // written earlier would survive a withSalt == false rewrite.
        QFile::remove(ServicesConfig::filePath());
        QSettings file(ServicesConfig::filePath(), QSettings::IniFormat);
        file.setValue(QStringLiteral("signature/publicKeyFile"), QStringLiteral("keys/pub.pem"));
        if (withSalt)
            file.setValue(QStringLiteral("signature/salt"), QString::fromLatin1(kSalt));
    }

private slots:
    void initTestCase()
    {
        m_key = makeRsaKey();
        QVERIFY(m_key);
        QDir().mkpath(QFileInfo(ServicesConfig::filePath()).absolutePath());
        // The key goes at keys/pub.pem relative to the services file's folder, matching the
        // relative path writeServices records.
        QFile pem(QFileInfo(ServicesConfig::filePath()).dir().filePath(QStringLiteral("keys/pub.pem")));
        QVERIFY(QDir().mkpath(QFileInfo(pem).absolutePath()));
        QVERIFY(pem.open(QIODevice::WriteOnly));
        pem.write(publicPem(m_key.get()));
    }
    // Runs before each test, so the salt-less config from missingSaltRejectsEveryChecksum never
    // reaches the tests after it.
    void init() { writeServices(true); }

    void rsaSignature()
    {
        const SignatureVerifier verifier;
        QVERIFY(verifier.hasKey());
        const QString signature = ::rsaSignature(m_key.get(), kData);
        // Longer than the four characters of "RSA:" means signing produced bytes.
        QVERIFY(signature.size() > 4);

        LogCapture log;
        QVERIFY(verifier.verify(signature, kData));
        QVERIFY(log.contains(QStringLiteral("Data verification successfully with signature:")));

        QByteArray tampered = kData;
        // Changing one version digit must break the same signature, and the failure log quotes the
        // signature.
        tampered.replace("3.1.0", "3.1.1");
        QVERIFY(!verifier.verify(signature, tampered));
        QVERIFY(log.contains(QStringLiteral("Data verification failed with signature: ") + signature));

        // Signed by another key.
        const Key other = makeRsaKey();
        QVERIFY(!verifier.verify(::rsaSignature(other.get(), kData), kData));
        // The prefix is matched by case: the same signature bytes after "rsa:" are refused.
        QVERIFY(!verifier.verify(QStringLiteral("rsa:") + signature.mid(4), kData));
    }

    void mdSignature()
    {
        const SignatureVerifier verifier;
        LogCapture log;
        QVERIFY(verifier.verify(::mdSignature(kData + kSalt), kData));

        QByteArray tampered = kData;
        tampered[5] = 'V';
        QVERIFY(!verifier.verify(::mdSignature(kData + kSalt), tampered));

        const QString unsalted = ::mdSignature(kData);
        // A checksum of the data without the salt fails, and the log shows both the given checksum
        // and the one computed over data plus salt.
        QVERIFY(!verifier.verify(unsalted, kData));
        const QString actual =
            QString::fromLatin1(QCryptographicHash::hash(kData + kSalt, QCryptographicHash::Md5).toBase64());
        QVERIFY(log.contains(QStringLiteral("Data verification failed with signature: ") + unsalted
                             + QStringLiteral(" , actual checksum is ") + actual));

        QVERIFY(!verifier.verify(QStringLiteral("md:") + ::mdSignature(kData + kSalt).mid(3), kData));
        QVERIFY(log.contains(QStringLiteral("Unsupported signature: md:")));
        // Even across the whole log, the salt itself must never be written.
        QVERIFY(!log.lines().join(QLatin1Char('\n')).contains(QString::fromLatin1(kSalt)));
    }

    // Without the salt a checksum of the bare data must not pass.
    void missingSaltRejectsEveryChecksum()
    {
        writeServices(false);
        const SignatureVerifier verifier;
        QVERIFY(!verifier.verify(::mdSignature(kData), kData));
        // With no salt configured, not even the checksum of empty data passes.
        QVERIFY(!verifier.verify(::mdSignature(QByteArray()), QByteArray()));
    }

    void missingKeyFileRejectsRsa()
    {
        LogCapture log;
        // An explicit path overrides the configured key. A missing file is logged and leaves the
        // verifier with no key.
        const SignatureVerifier verifier(m_folder.filePath(QStringLiteral("absent.pem")));
        QVERIFY(log.contains(QStringLiteral("Unable to open the certificate file.")));
        QVERIFY(!verifier.hasKey());
        QVERIFY(!verifier.verify(::rsaSignature(m_key.get(), kData), kData));
        // The checksum form does not need the key.
        QVERIFY(verifier.verify(::mdSignature(kData + kSalt), kData));
    }

    void unreadableKeyRejectsRsa()
    {
        // The file opens and has a PEM header, but its body parses to no key, so hasKey stays
        // false.
        const QString path =
            m_folder.writeFile(QStringLiteral("garbage.pem"), "-----BEGIN PUBLIC KEY-----\nnot a key\n");
        const SignatureVerifier verifier(path);
        QVERIFY(!verifier.hasKey());
        QVERIFY(!verifier.verify(::rsaSignature(m_key.get(), kData), kData));
    }
};

QTEST_GUILESS_MAIN(TestSignatureVerifier)
#include "tst_signature_verifier.moc"
