#include "decrypt_services.h"

#include "secret_key_manager.h"

namespace {

const QString kDefaultKey = QStringLiteral("default");

} // namespace

DecryptServices::DecryptServices(SecretKeyManager *manager, QObject *parent)
    : QObject(parent)
{
    // Without the setting there is no default key, and decryption without
    // a key name fails like any other unknown key.
    const QByteArray builtIn = SecretKeyManager::builtInKey(kDefaultKey);
    if (!builtIn.isEmpty())
        m_ciphers.insert(kDefaultKey, AesCipher(builtIn));
    connect(manager ? manager : SecretKeyManager::instance(), &SecretKeyManager::keyUpdated, this,
            &DecryptServices::solveKeyUpdate);
}

void DecryptServices::solveKeyUpdate(const QList<KeyObject> &keys)
{
    // "default" stays, the built-in one or a delivered one that replaced it.
    for (auto it = m_ciphers.begin(); it != m_ciphers.end();) {
        if (it.key() == kDefaultKey)
            ++it;
        else
            it = m_ciphers.erase(it);
    }
    for (const KeyObject &key : keys)
        m_ciphers.insert(key.name, AesCipher(key.key));
}

bool DecryptServices::decrypt(const QString &keyName, const QByteArray &base64Cipher, QByteArray &plain) const
{
    const auto cipher = m_ciphers.constFind(keyName.isEmpty() ? kDefaultKey : keyName);
    if (cipher == m_ciphers.constEnd())
        return false;
    return cipher->decryptBase64(base64Cipher, plain);
}
