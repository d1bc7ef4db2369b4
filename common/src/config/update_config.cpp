/*
 * Reads and writes the "Update" group: the check interval in seconds, with the older "checkPeriod"
 * key as a fallback, the id of the last server notice and the update server's URL.
 */
#include "update_config.h"

UpdateConfig::UpdateConfig(SettingsStore *settings)
    : AbstractConfig(QStringLiteral("Update"), settings)
{
}

int UpdateConfig::checkInterval() const
{
    // Defaults to 1800 seconds, that is 30 minutes, when neither key exists.
    return valueWithFallback(QStringLiteral("checkInterval"), QStringLiteral("checkPeriod"), 1800).toInt();
}

void UpdateConfig::setCheckInterval(int seconds)
{
    // Removing the older key first stops it from being read again in place of the new value.
    remove(QStringLiteral("checkPeriod"));
    setValue(QStringLiteral("checkInterval"), seconds);
}

QString UpdateConfig::msgId() const
{
    // "0" is the value when no notice has been recorded yet.
    return value(QStringLiteral("msg_id"), QStringLiteral("0")).toString();
}

void UpdateConfig::setMsgId(const QString &id)
{
    setValue(QStringLiteral("msg_id"), id);
}

QString UpdateConfig::updateServerUrl(const QString &defaultUrl) const
{
    return value(QStringLiteral("update_server_url"), defaultUrl).toString();
}

void UpdateConfig::setUpdateServerUrl(const QString &url)
{
    setValue(QStringLiteral("update_server_url"), url);
}
