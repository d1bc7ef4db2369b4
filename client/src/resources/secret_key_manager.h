#pragma once

#include "aes_cipher.h"
#include "key_object.h"

#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QString>

// Keeps the content keys the server configuration delivers, decrypted with
// the key-encryption key, by name. Names are never removed: a delivery adds
// names and replaces the bytes of those it repeats.
class SecretKeyManager : public QObject
{
    Q_OBJECT
public:
    static SecretKeyManager *instance();

    explicit SecretKeyManager(QObject *parent = nullptr);

    // Applies an "encryptVersions" object: name -> base64 cipher text of the
    // key. The same delivery twice is applied once.
    void updateKeys(const QJsonValue &delivered);
    // False (and nothing stored) when the text does not decrypt to an AES key.
    bool addKey(const QString &name, const QString &base64Cipher);
    QList<KeyObject> keys() const;

    // A built-in key from zr_services.ini, group "contentKeys", written as
    // hexadecimal digits; empty (with one warning naming it) when missing.
    static QByteArray builtInKey(const QString &name);

signals:
    void keyUpdated(const QList<KeyObject> &keys);

private:
    QMap<QString, QByteArray> m_keys;
    AesCipher m_keyCipher;
    QString m_lastDigest;
};
