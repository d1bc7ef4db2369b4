/*
 * Polls the gateway for this client's settings. update builds a request carrying the machine id,
 * the LAN addresses, the program version and the message id, then downloads it. onDownloadFinish
 * either applies the body and arms the half-hourly repeat, or arms a single retry with a growing
 * wait. One timer serves both modes and is switched between repeating and single-shot. The answer
 * is unwrapped from the response member to result to data, and each known member of data goes to
 * the general settings, the key manager, the template list manager or the notice service. Members
 * that are absent leave the current values as they are.
 */
#include "server_configuration.h"

#include "configuration.h"
#include "general_config.h"
#include "global.h"
#include "log_excerpt.h"
#include "notice_service.h"
#include "program_version.h"
#include "qop_request.h"
#include "remote_file.h"
#include "secret_key_manager.h"
#include "template_list_manager.h"
#include "update_config.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkInterface>
#include <QStringList>

#include <climits>

namespace {

const QString kMethod = QStringLiteral("velmora.waybillprint.clientupdate.getconfig");
// This is the top-level member procQopRsp looks for; a body without it is ignored.
const QString kResponseMember = QStringLiteral("velmora_waybillprint_clientupdate_getconfig_response");

// The switches come as text; only "true" turns one on.
bool isTrueText(const QJsonValue &value)
{
    // A JSON boolean or number converts to empty text here, so it turns the switch off.
    return value.toString() == QLatin1String("true");
}

} // namespace

ServerConfiguration::ServerConfiguration(QNetworkAccessManager *manager, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_msgId(Configuration::instance()->updateConfig()->msgId())
    , m_machineId(Global::machineId())
    , m_lanAddresses(lanAddressList(QNetworkInterface::allAddresses()))
{
    qInfo().noquote() << "Machine ID:" << m_machineId;
    qInfo().noquote() << "address :" << m_lanAddresses;
}

QString ServerConfiguration::lanAddressList(const QList<QHostAddress> &addresses)
{
    QStringList texts;
    for (const QHostAddress &address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            texts.append(address.toString());
    }
    // Sorting makes the text depend only on the set of addresses, not on the order of the
    // interfaces.
    texts.sort(Qt::CaseSensitive);
    texts.removeDuplicates();
    return texts.join(QLatin1Char(','));
}

int ServerConfiguration::takeRequestId(int &counter)
{
    const int id = counter;
    // Example: a counter of INT_MAX hands out INT_MAX and moves to 0. A negative counter is handed
    // out once and also moves to 0, so the increment never overflows.
    counter = counter >= INT_MAX || counter < 0 ? 0 : counter + 1;
    return id;
}

void ServerConfiguration::start()
{
    // UniqueConnection stops repeated start() calls from connecting update more than once, which
    // would send several calls per tick.
    connect(&m_timer, &QTimer::timeout, this, &ServerConfiguration::update, Qt::UniqueConnection);
    update();
}

void ServerConfiguration::update()
{
    QopRequest request;
    request.setMethod(kMethod);
    request.insertJson(QStringLiteral("json_data"), QJsonObject{
                                                        {QStringLiteral("mac"), m_machineId},
                                                        {QStringLiteral("lan_ip"), m_lanAddresses},
                                                        {QStringLiteral("version"), programVersion()},
                                                        {QStringLiteral("msgid"), m_msgId},
                                                    });
    request.setRequestId(takeRequestId(m_requestCounter));
    // Without a configured gateway no call can ever get through; the missing
    // key has been warned about once, and retrying would only spin.
    if (!request.isValid())
        return;

    // Each call gets its own RemoteFile parented to this; onDownloadFinish frees it later.
    auto *file = new RemoteFile(request.urlWithQuery(), this);
    connect(file, &RemoteFile::finished, this, &ServerConfiguration::onDownloadFinish);
    file->download(m_manager, QNetworkRequest::AlwaysNetwork);
}

void ServerConfiguration::onDownloadFinish(bool ok)
{
    auto *file = qobject_cast<RemoteFile *>(sender());
    // A call made directly, with no RemoteFile as sender, does nothing.
    if (!file)
        return;
    if (ok) {
        // A body that fails to parse still counts as a call that got through, so the repeat is
        // armed, not a retry.
        procQopRsp(file->data());
        startCheck();
    } else {
        tryAgain();
    }
    file->deleteLater();
}

void ServerConfiguration::startCheck()
{
    m_timer.setSingleShot(false);
    m_timer.setInterval(RepeatIntervalMs);
    m_timer.start();
    // Success resets the wait, so the next failure retries after three seconds again.
    m_retryMs = RetryIntervalMs;
    qInfo() << "network is ok, start internal check";
}

void ServerConfiguration::tryAgain()
{
    m_timer.setSingleShot(true);
    // Example: successive failures wait 3, 6, 12, 24, 48, 96, 192 and 384 seconds, then 600
    // seconds each time.
    m_timer.start(m_retryMs);
    qInfo() << "network is bad, try again";
    // While the network stays down, each retry waits twice as long as the
    // last, up to MaxRetryIntervalMs.
    m_retryMs = qMin(m_retryMs * 2, MaxRetryIntervalMs);
}

void ServerConfiguration::procQopRsp(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // A body that is not JSON is logged as an excerpt and dropped; the settings keep their values.
    if (error.error != QJsonParseError::NoError) {
        qWarning().noquote() << "parse JSON data failed,  data=" + logExcerpt(body) + " error="
                                    + error.errorString();
        return;
    }
    const QJsonObject object = document.object();
    if (object.contains(kResponseMember))
        parseResponse(object.value(kResponseMember));
}

void ServerConfiguration::parseResponse(const QJsonValue &response)
{
    const QJsonObject object = response.toObject();
    if (response.isObject() && object.contains(QStringLiteral("result")))
        parseResult(object.value(QStringLiteral("result")));
}

void ServerConfiguration::parseResult(const QJsonValue &result)
{
    const QJsonObject resultObject = result.toObject();
    if (!resultObject.contains(QStringLiteral("data")))
        return;
    const QJsonObject data = resultObject.value(QStringLiteral("data")).toObject();
    GeneralConfig *general = Configuration::instance()->generalConfig();
    // member copies a present value into value and reports whether it was there, so each setter
    // below runs only for members the answer carries.
    auto member = [&data](const char *name, QJsonValue *value) {
        const QString key = QString::fromLatin1(name);
        if (!data.contains(key))
            return false;
        *value = data.value(key);
        return true;
    };

    QJsonValue value;
    if (member("enableHttpdns", &value))
        general->setEnableHttpdns(isTrueText(value));
    if (member("pointReportPrint", &value))
        general->setEnableReportPrint(isTrueText(value));
    if (member("validateWaybillTplIds", &value))
        general->setValidateWaybillTplIds(isTrueText(value));
    // These managers receive the raw JSON value and read its shape themselves.
    if (member("encryptVersions", &value))
        SecretKeyManager::instance()->updateKeys(value);
    if (member("waybillTplIds", &value))
        TemplateListManager::instance()->addWaybillTemplateIds(value);
    if (member("noticeList", &value))
        NoticeService::instance()->parseNotices(value);
    // A threshold that is not a string arrives as empty text.
    if (member("customeThreshold", &value))
        general->setCustomThreshold(value.toString());
    if (member("desensitizationInfo", &value)) {
        const QJsonObject info = value.toObject();
        const QJsonValue flag = info.value(QStringLiteral("isDesensitization"));
        // A missing flag turns masking on. When the flag is present, only the JSON boolean true
        // does, so unlike the switches above, the text "true" turns it off.
        general->setIsDesensitization(flag.isUndefined() || (flag.isBool() && flag.toBool()));
        if (info.contains(QStringLiteral("waterMark")))
            general->setWaterMark(info.value(QStringLiteral("waterMark")).toString());
        const QJsonValue ids = info.value(QStringLiteral("needDesensitizationTPIds"));
        // Ids are only ever added; a missing or non-array list leaves the known ids as they are.
        if (ids.isArray()) {
            for (const QJsonValue &id : ids.toArray())
                TemplateListManager::instance()->addDesensitizationTemplateId(TemplateListManager::idText(id));
        }
    }
}
