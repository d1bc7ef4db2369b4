#include "secret_key_manager.h"

#include "services_config.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>

namespace {

const QString kKeysGroup = QStringLiteral("contentKeys");

QString digestOf(const QJsonValue &delivered)
{
    const QByteArray text = delivered.isObject()
        ? QJsonDocument(delivered.toObject()).toJson(QJsonDocument::Compact)
        : QByteArray();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex());
}

} // namespace

SecretKeyManager *SecretKeyManager::instance()
{
    // Created once on first use, thread-safely; never destroyed.
    static SecretKeyManager *const object = new SecretKeyManager;
    return object;
}

SecretKeyManager::SecretKeyManager(QObject *parent)
    : QObject(parent)
    , m_keyCipher(builtInKey(QStringLiteral("keyEncryptionKey")))
{
    qRegisterMetaType<KeyObject>();
    qRegisterMetaType<QList<KeyObject>>();
}

QByteArray SecretKeyManager::builtInKey(const QString &name)
{
    const QString text = ServicesConfig::value(kKeysGroup, name);
    static const QRegularExpression hexDigits(QStringLiteral("^([0-9A-Fa-f]{2})*$"));
    if (!hexDigits.match(text).hasMatch()) {
        qWarning().noquote() << "Service setting" << kKeysGroup + QLatin1Char('/') + name
                             << "is not written as hexadecimal digits";
        return QByteArray();
    }
    return QByteArray::fromHex(text.toLatin1());
}

void SecretKeyManager::updateKeys(const QJsonValue &delivered)
{
    const QString digest = digestOf(delivered);
    if (digest == m_lastDigest)
        return;
    // QJsonObject iterates in ascending order of member name.
    const QJsonObject members = delivered.toObject();
    for (auto it = members.constBegin(); it != members.constEnd(); ++it)
        addKey(it.key(), it.value().toString());
    m_lastDigest = digest;
    emit keyUpdated(keys());
}

bool SecretKeyManager::addKey(const QString &name, const QString &base64Cipher)
{
    QByteArray plain;
    // A text that is not whole blocks, or a key-encryption key that is
    // missing, gives no key; nor do bytes no AES key schedule accepts, which
    // would otherwise displace a working key of the same name.
    if (!m_keyCipher.decryptBase64(base64Cipher.toUtf8(), plain) || !AesCipher(plain).hasUsableKey()) {
        qWarning().noquote() << "Delivered content key" << name << "is unusable and was ignored";
        return false;
    }
    m_keys.insert(name, plain);
    return true;
}

QList<KeyObject> SecretKeyManager::keys() const
{
    QList<KeyObject> list;
    for (auto it = m_keys.constBegin(); it != m_keys.constEnd(); ++it)
        list.append({it.key(), it.value()});
    return list;
}
