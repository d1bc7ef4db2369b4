/*
 * Tests how SecretKeyManager and DecryptServices share content keys. Two keys come from the
 * contentKeys section of the services file: a default key and a key-encryption key. Deliveries are
 * JSON objects that map names to base64 cipher text under the key-encryption key. The manager
 * decrypts each one, keeps the usable keys, and emits keyUpdated with its whole list.
 * DecryptServices then decrypts data by key name, where an empty name means the default. init
 * rewrites the file with both keys before each case, so each case starts from the same keys.
 */
#include "aes_cipher.h"
#include "decrypt_services.h"
#include "log_capture.h"
#include "secret_key_manager.h"
#include "services_config.h"
#include "temp_program_folder.h"

#include <QJsonObject>
#include <QSettings>
#include <QtTest>

namespace {

// Both keys are 16 bytes and are written to the file as hex text.
const QByteArray kKeyEncryptionKey = QByteArray::fromHex("8f1e62a0c4d3b7e91a5c2f0d6b4e3a17");
const QByteArray kDefaultKey = QByteArray::fromHex("0c9a7e5b3d1f2e4a6b8c0d9e7f5a3b1c");

// A key as the server delivers it: base64 of its cipher text.
QString delivered(const QByteArray &key)
{
    // A delivered key is the key encrypted under the key-encryption key, as base64 text.
    QByteArray base64;
    AesCipher(kKeyEncryptionKey).encryptBase64(key, base64);
    return QString::fromLatin1(base64);
}

// Data for the service, encrypted with a content key as base64.
QByteArray protect(const QByteArray &key, const QByteArray &plain)
{
    QByteArray base64;
    AesCipher(key).encryptBase64(plain, base64);
    return base64;
}

// Decrypts with the named key; the result, or "<failed>".
QByteArray open(const DecryptServices &service, const QString &name, const QByteArray &base64)
{
    QByteArray plain;
    // A failure gives a fixed marker, so one QCOMPARE shows both success and what was decrypted.
    return service.decrypt(name, base64, plain) ? plain : QByteArray("<failed>");
}

} // namespace

class TestContentKeys : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;

    void writeServices(bool withDefault, bool withKeyEncryptionKey)
    {
        // The old file is removed first, so a case asking for fewer keys does not inherit values
        // from an earlier write.
        QFile::remove(ServicesConfig::filePath());
        QDir().mkpath(QFileInfo(ServicesConfig::filePath()).absolutePath());
        QSettings file(ServicesConfig::filePath(), QSettings::IniFormat);
        if (withDefault)
            file.setValue(QStringLiteral("contentKeys/default"), QString::fromLatin1(kDefaultKey.toHex()));
        if (withKeyEncryptionKey)
            file.setValue(QStringLiteral("contentKeys/keyEncryptionKey"),
                          QString::fromLatin1(kKeyEncryptionKey.toHex()));
    }

private slots:
    // Each case gets both keys again. missingKeysFailQuietly rewrites the file without them.
    void init() { writeServices(true, true); }

    // Before any delivery, both an empty name and "default" use the key from the file.
    void builtInDefaultBeforeAnyDelivery()
    {
        SecretKeyManager manager;
        DecryptServices service(&manager);
        const QByteArray data = protect(kDefaultKey, R"({"receiver":"Li Si"})");

        QCOMPARE(open(service, QString(), data), QByteArray(R"({"receiver":"Li Si"})"));
        QCOMPARE(open(service, QStringLiteral("default"), data), QByteArray(R"({"receiver":"Li Si"})"));

        QByteArray untouched("untouched");
        // An unknown name fails and leaves the output as it was. AesCipher's own failures empty it
        // instead.
        QVERIFY(!service.decrypt(QStringLiteral("v2"), data, untouched));
        QCOMPARE(untouched, QByteArray("untouched"));
    }

    void deliveriesAddReplaceAndKeepKeys()
    {
        SecretKeyManager manager;
        DecryptServices service(&manager);
        QSignalSpy updated(&manager, &SecretKeyManager::keyUpdated);
        const QByteArray v1 = QByteArray::fromHex("11111111111111111111111111111111");
        const QByteArray v2 = QByteArray::fromHex("22222222222222222222222222222222");
        const QByteArray v2b = QByteArray::fromHex("2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b");

        // The object is written v2 first, but QJsonObject keeps its keys sorted, and the emitted
        // list below comes as v1 then v2.
        const QJsonObject first{{"v2", delivered(v2)}, {"v1", delivered(v1)}};
        manager.updateKeys(first);
        QCOMPARE(updated.count(), 1);
        // takeFirst removes the recorded signal, so the next count starts again from zero.
        const auto sent = updated.takeFirst().at(0).value<QList<KeyObject>>();
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(0).name, QStringLiteral("v1"));
        QCOMPARE(sent.at(0).key, v1);
        QCOMPARE(sent.at(1).name, QStringLiteral("v2"));
        QCOMPARE(open(service, QStringLiteral("v1"), protect(v1, "one")), QByteArray("one"));
        QCOMPARE(open(service, QStringLiteral("v2"), protect(v2, "two")), QByteArray("two"));

        // The same delivery again is applied once.
        manager.updateKeys(QJsonObject{{"v1", delivered(v1)}, {"v2", delivered(v2)}});
        // A delivery identical to the last one emits no signal.
        QCOMPARE(updated.count(), 0);

        // A later delivery without v1 keeps it; v2 gets its new bytes.
        manager.updateKeys(QJsonObject{{"v2", delivered(v2b)}});
        // The changed delivery emits once, and its list holds both keys, because v1 was kept.
        QCOMPARE(updated.count(), 1);
        QCOMPARE(updated.takeFirst().at(0).value<QList<KeyObject>>().size(), 2);
        QCOMPARE(open(service, QStringLiteral("v1"), protect(v1, "one")), QByteArray("one"));
        QCOMPARE(open(service, QStringLiteral("v2"), protect(v2b, "two")), QByteArray("two"));
        // keys() is in name order, so index 1 is v2, now holding its new bytes.
        QCOMPARE(manager.keys().at(1).key, v2b);
    }

    // A delivered "default" takes the place of the file's key for empty names. It stays in place
    // after a later delivery that does not name it.
    void deliveredDefaultReplacesBuiltIn()
    {
        SecretKeyManager manager;
        DecryptServices service(&manager);
        const QByteArray newDefault = QByteArray::fromHex("d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0");

        manager.updateKeys(QJsonObject{{"default", delivered(newDefault)}});
        QCOMPARE(open(service, QString(), protect(newDefault, "data")), QByteArray("data"));
        manager.updateKeys(QJsonObject{{"v3", delivered(QByteArray(16, 'c'))}});
        QCOMPARE(open(service, QString(), protect(newDefault, "data")), QByteArray("data"));
    }

    void emptyAndNonObjectDeliveries()
    {
        SecretKeyManager manager;
        DecryptServices service(&manager);
        QSignalSpy updated(&manager, &SecretKeyManager::keyUpdated);

        // An empty object still counts as a delivery: one signal with an empty list, while the
        // file's default keeps working.
        manager.updateKeys(QJsonObject());
        QCOMPARE(updated.count(), 1);
        QVERIFY(updated.takeFirst().at(0).value<QList<KeyObject>>().isEmpty());
        QCOMPARE(open(service, QString(), protect(kDefaultKey, "data")), QByteArray("data"));

        // The earlier signal was taken, so this delivery brings the count back to 1.
        manager.updateKeys(QJsonObject{{"v1", delivered(QByteArray(16, 'a'))}});
        QCOMPARE(updated.count(), 1);
        // A text is no delivery but is still recorded and re-sends the keys.
        manager.updateKeys(QJsonValue(QStringLiteral("not an object")));
        // The second recorded signal carries the one key already held.
        QCOMPARE(updated.count(), 2);
        QCOMPARE(updated.at(1).at(0).value<QList<KeyObject>>().size(), 1);
    }

    // A delivered text that is not whole blocks, or decrypts to no AES key,
    // is ignored and leaves the earlier key of that name working.
    void unusableDeliveredKeyIsIgnored()
    {
        SecretKeyManager manager;
        DecryptServices service(&manager);
        const QByteArray v1 = QByteArray(16, 'a');
        manager.updateKeys(QJsonObject{{"v1", delivered(v1)}});

        // The key's real cipher text is cut to 15 bytes, which is not a whole block.
        const QByteArray cipher = QByteArray::fromBase64(delivered(v1).toLatin1());
        const QString shortCipher = QString::fromLatin1(cipher.left(15).toBase64());
        // The cut v1, "five!" (which decrypts to 5 bytes, not a key length) and the number 42 are
        // all dropped. The earlier v1 stays.
        manager.updateKeys(QJsonObject{{"v1", shortCipher}, {"v2", delivered("five!")}, {"v3", 42}});
        QCOMPARE(manager.keys().size(), 1);
        QCOMPARE(manager.keys().at(0).key, v1);
        QCOMPARE(open(service, QStringLiteral("v1"), protect(v1, "still")), QByteArray("still"));
        // v2 was never stored, so decrypting under that name fails.
        QCOMPARE(open(service, QStringLiteral("v2"), protect(v1, "x")), QByteArray("<failed>"));
    }

    // The log is captured from before the manager exists, so messages logged while the missing
    // settings are read are caught too.
    void missingKeysFailQuietly()
    {
        LogCapture log;
        // Without the default, empty names cannot decrypt. Without the key-encryption key,
        // deliveries cannot be opened, so no key is stored.
        writeServices(false, false);
        SecretKeyManager manager;
        DecryptServices service(&manager);

        QCOMPARE(open(service, QString(), protect(kDefaultKey, "data")), QByteArray("<failed>"));
        manager.updateKeys(QJsonObject{{"v1", delivered(QByteArray(16, 'a'))}});
        QVERIFY(manager.keys().isEmpty());
        QCOMPARE(open(service, QStringLiteral("v1"), protect(QByteArray(16, 'a'), "x")), QByteArray("<failed>"));

        const QString all = log.lines().join(QLatin1Char('\n'));
        // Each missing setting is named exactly once in the log, although it is asked for more
        // than once.
        QCOMPARE(all.count(QStringLiteral("contentKeys/default")), 1);
        QCOMPARE(all.count(QStringLiteral("contentKeys/keyEncryptionKey")), 1);
    }

    void keysAreNeverLogged()
    {
        LogCapture log;
        SecretKeyManager manager;
        DecryptServices service(&manager);
        manager.updateKeys(QJsonObject{{"v1", delivered(QByteArray(16, 'a'))}, {"v2", delivered("short")}});
        open(service, QString(), protect(kDefaultKey, "data"));
        const QString all = log.lines().join(QLatin1Char('\n'));
        // The hex of both file keys must not appear in the log in any letter case, even after a
        // delivery of a key that is too short.
        for (const QByteArray &secret : {kKeyEncryptionKey, kDefaultKey})
            QVERIFY(!all.contains(QString::fromLatin1(secret.toHex()), Qt::CaseInsensitive));
    }
};

QTEST_GUILESS_MAIN(TestContentKeys)
#include "tst_content_keys.moc"
