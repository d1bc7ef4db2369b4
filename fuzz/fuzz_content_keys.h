#pragma once

#include "aes_cipher.h"
#include "configuration.h"
#include "general_config.h"
#include "secret_key_manager.h"
#include "services_config.h"
#include "template_list_manager.h"
#include "template_services_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

// Content keys and template lists as the server configuration installs them,
// so that requests reach decryption, merging, masking and the template
// checks. Inputs cannot forge cipher text: a string "SEAL:<text>" (default
// key) or "SEAL2:<text>" (the delivered key "v2") in the request is replaced
// by the sealed form of the text before the request is handled.
namespace FuzzContentKeys {

inline const QByteArray defaultKey = QByteArray::fromHex("5be0c2a17d93e4f6081a3c5e7f92b4d6");
inline const QByteArray deliveredKey = QByteArray::fromHex("e1d2c3b4a5968778695a4b3c2d1e0f10");
inline const QByteArray keyEncryptionKey = QByteArray::fromHex("3c4d5e6f708192a3b4c5d6e7f8091a2b");

// Before the first preprocessor exists.
inline void install()
{
    TemplateServicesFixture::write();
    {
        QSettings services(ServicesConfig::filePath(), QSettings::IniFormat);
        services.setValue(QStringLiteral("contentKeys/default"), QString::fromLatin1(defaultKey.toHex()));
        services.setValue(QStringLiteral("contentKeys/keyEncryptionKey"),
                          QString::fromLatin1(keyEncryptionKey.toHex()));
    }
    QByteArray sealedKey;
    AesCipher(keyEncryptionKey).encryptBase64(deliveredKey, sealedKey);
    SecretKeyManager::instance()->updateKeys(QJsonObject{{QStringLiteral("v2"), QString::fromLatin1(sealedKey)}});

    TemplateListManager *lists = TemplateListManager::instance();
    lists->addWaybillTemplateIds(QJsonArray{QStringLiteral("42")});
    lists->addDesensitizationTemplateId(QStringLiteral("51"));
    lists->replaceExemptHosts(QJsonArray{QStringLiteral("tpl.partner.test")});
    GeneralConfig *settings = Configuration::instance()->generalConfig();
    settings->setIsDesensitization(true);
    settings->setValidateWaybillTplIds(true);
}

inline QJsonValue sealed(const QJsonValue &value)
{
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            it.value() = sealed(it.value());
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (auto it = array.begin(); it != array.end(); ++it)
            *it = sealed(*it);
        return array;
    }
    const QString text = value.toString();
    const bool second = text.startsWith(QLatin1String("SEAL2:"));
    if (!second && !text.startsWith(QLatin1String("SEAL:")))
        return value;
    QByteArray base64;
    AesCipher(second ? deliveredKey : defaultKey).encryptBase64(text.mid(second ? 6 : 5).toUtf8(), base64);
    return QStringLiteral("AES:") + QString::fromLatin1(base64);
}

// The request text with its seals applied; text that is no JSON object
// stays as it is.
inline QByteArray sealedText(const QByteArray &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (!document.isObject() || !text.contains("SEAL"))
        return text;
    return QJsonDocument(sealed(document.object()).toObject()).toJson(QJsonDocument::Compact);
}

} // namespace FuzzContentKeys
