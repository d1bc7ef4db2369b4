#pragma once

#include "aes_cipher.h"
#include "key_object.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

class SecretKeyManager;

// Decrypts protected print data with the content key a request names;
// "default" when it names none. Follows the keys a SecretKeyManager delivers.
class DecryptServices : public QObject
{
    Q_OBJECT
public:
    explicit DecryptServices(SecretKeyManager *manager = nullptr, QObject *parent = nullptr);

    // False, "plain" untouched, when no key has that name; false also when
    // the text cannot be AES cipher text for the key. True does not prove
    // the key was the right one.
    bool decrypt(const QString &keyName, const QByteArray &base64Cipher, QByteArray &plain) const;

public slots:
    void solveKeyUpdate(const QList<KeyObject> &keys);

private:
    QMap<QString, AesCipher> m_ciphers;
};
