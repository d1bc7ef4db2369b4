/*
 * Accessors of the "General" group: each getter reads one key with a fixed default and each setter
 * writes it at once through the store. Values are neither range-checked nor cached, so a stored
 * value replaces the default as soon as it exists. Text that does not convert reads back as 0 or
 * false through toInt and toBool.
 */
#include "general_config.h"

#include <QLocale>

GeneralConfig::GeneralConfig(SettingsStore *settings)
    : AbstractConfig(QStringLiteral("General"), settings)
{
}

int GeneralConfig::broadcastPort() const
{
    // Port 56666 is used when nothing is stored.
    return value(QStringLiteral("broadcastPort"), 56666).toInt();
}

int GeneralConfig::cacheLoadControl() const
{
    return value(QStringLiteral("cacheLoadControl"), 1).toInt();
}

void GeneralConfig::setCacheLoadControl(int v)
{
    setValue(QStringLiteral("cacheLoadControl"), v);
}

int GeneralConfig::customThreshold() const
{
    // Stored as a string by the setter but read with toInt, so "7" reads as 7 and non-numeric text
    // as 0.
    return value(QStringLiteral("customThreshold"), 5).toInt();
}

void GeneralConfig::setCustomThreshold(const QString &v)
{
    setValue(QStringLiteral("customThreshold"), v);
}

bool GeneralConfig::enableHttpdns() const
{
    return value(QStringLiteral("enableHttpdns"), false).toBool();
}

void GeneralConfig::setEnableHttpdns(bool v)
{
    setValue(QStringLiteral("enableHttpdns"), v);
}

bool GeneralConfig::enableReportPrint() const
{
    return value(QStringLiteral("enableReportPrint"), true).toBool();
}

void GeneralConfig::setEnableReportPrint(bool v)
{
    setValue(QStringLiteral("enableReportPrint"), v);
}

int GeneralConfig::fileTimeoutPeriod() const
{
    // 3600 by default; the header calls the unit seconds, so one hour.
    return value(QStringLiteral("fileTimeoutPeriod"), 3600).toInt();
}

void GeneralConfig::setFileTimeoutPeriod(int v)
{
    setValue(QStringLiteral("fileTimeoutPeriod"), v);
}

bool GeneralConfig::isDesensitization() const
{
    return value(QStringLiteral("isDesensitization"), true).toBool();
}

void GeneralConfig::setIsDesensitization(bool v)
{
    setValue(QStringLiteral("isDesensitization"), v);
}

bool GeneralConfig::isMultithread() const
{
    return value(QStringLiteral("isMultithread"), true).toBool();
}

void GeneralConfig::setIsMultithread(bool v)
{
    setValue(QStringLiteral("isMultithread"), v);
}

int GeneralConfig::localFileServerPort() const
{
    // 13530 unless a port is stored.
    return value(QStringLiteral("localFileServerPort"), 13530).toInt();
}

void GeneralConfig::setLocalFileServerPort(int v)
{
    setValue(QStringLiteral("localFileServerPort"), v);
}

QString GeneralConfig::locale() const
{
    // Without a stored value the system locale name, e.g. "zh_CN", is returned; nothing is
    // written, so the default follows the machine.
    return value(QStringLiteral("locale"), QLocale::system().name()).toString();
}

void GeneralConfig::setLocale(const QString &v)
{
    setValue(QStringLiteral("locale"), v);
}

int GeneralConfig::maxLogDate() const
{
    // Seven by default; the setter's parameter calls the unit days.
    return value(QStringLiteral("maxLogDate"), 7).toInt();
}

void GeneralConfig::setMaxLogDate(int v)
{
    setValue(QStringLiteral("maxLogDate"), v);
}

int GeneralConfig::maxTaskNumber() const
{
    // 500 unless a value is stored.
    return value(QStringLiteral("maxTaskNumber"), 500).toInt();
}

void GeneralConfig::setMaxTaskNumber(int v)
{
    setValue(QStringLiteral("maxTaskNumber"), v);
}

bool GeneralConfig::optimizedModel() const
{
    return value(QStringLiteral("optimizedModel"), false).toBool();
}

void GeneralConfig::setOptimizedModel(bool v)
{
    setValue(QStringLiteral("optimizedModel"), v);
}

int GeneralConfig::resourceTimeout() const
{
    // 30000 by default, that is 30 seconds given the setter's milliseconds parameter.
    return value(QStringLiteral("resourceTimeout"), 30000).toInt();
}

void GeneralConfig::setResourceTimeout(int v)
{
    setValue(QStringLiteral("resourceTimeout"), v);
}

int GeneralConfig::sslSocketPeerVerifyMode() const
{
    // Getter and setter share the key through a member constant; the default is 3.
    return value(m_sslSocketPeerVerifyModeKey, 3).toInt();
}

void GeneralConfig::setSslSocketPeerVerifyMode(int v)
{
    setValue(m_sslSocketPeerVerifyModeKey, v);
}

bool GeneralConfig::suspendFontCheck() const
{
    return value(QStringLiteral("suspendFontCheck"), false).toBool();
}

void GeneralConfig::setSuspendFontCheck(bool v)
{
    setValue(QStringLiteral("suspendFontCheck"), v);
}

bool GeneralConfig::suspendPrintQueueOnTaskFailure() const
{
    return value(QStringLiteral("suspendPrintQueueOnTaskFailure"), true).toBool();
}

void GeneralConfig::setSuspendPrintQueueOnTaskFailure(bool v)
{
    setValue(QStringLiteral("suspendPrintQueueOnTaskFailure"), v);
}

bool GeneralConfig::validateWaybillTplIds() const
{
    return value(QStringLiteral("validateWaybillTplIds"), false).toBool();
}

void GeneralConfig::setValidateWaybillTplIds(bool v)
{
    setValue(QStringLiteral("validateWaybillTplIds"), v);
}

QString GeneralConfig::waterMark() const
{
    // This fixed text is returned whenever no watermark is stored.
    return value(QStringLiteral("waterMark"), QStringLiteral("预览文件已脱敏！")).toString();
}

void GeneralConfig::setWaterMark(const QString &v)
{
    setValue(QStringLiteral("waterMark"), v);
}
