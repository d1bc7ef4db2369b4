/*
 * Declares the "General" section's accessors, each getter and setter pair sharing one key and
 * broadcastPort being read-only. Units appear only in parameter names: seconds for
 * fileTimeoutPeriod, days for maxLogDate, milliseconds for resourceTimeout.
 */
#pragma once

#include "abstract_config.h"

// Program-wide options, group "General".
class GeneralConfig : public AbstractConfig
{
public:
    explicit GeneralConfig(SettingsStore *settings = nullptr);

    int broadcastPort() const;

    int cacheLoadControl() const;
    void setCacheLoadControl(int value);

    int customThreshold() const;
    // Takes text although the getter returns int; the text is converted on each read.
    void setCustomThreshold(const QString &value);

    bool enableHttpdns() const;
    void setEnableHttpdns(bool value);

    bool enableReportPrint() const;
    void setEnableReportPrint(bool value);

    int fileTimeoutPeriod() const;
    void setFileTimeoutPeriod(int seconds);

    bool isDesensitization() const;
    void setIsDesensitization(bool value);

    bool isMultithread() const;
    void setIsMultithread(bool value);

    int localFileServerPort() const;
    void setLocalFileServerPort(int port);

    QString locale() const;
    void setLocale(const QString &value);

    int maxLogDate() const;
    void setMaxLogDate(int days);

    int maxTaskNumber() const;
    void setMaxTaskNumber(int value);

    bool optimizedModel() const;
    void setOptimizedModel(bool value);

    int resourceTimeout() const;
    void setResourceTimeout(int milliseconds);

    int sslSocketPeerVerifyMode() const;
    void setSslSocketPeerVerifyMode(int value);

    bool suspendFontCheck() const;
    void setSuspendFontCheck(bool value);

    bool suspendPrintQueueOnTaskFailure() const;
    void setSuspendPrintQueueOnTaskFailure(bool value);

    bool validateWaybillTplIds() const;
    void setValidateWaybillTplIds(bool value);

    QString waterMark() const;
    void setWaterMark(const QString &value);

private:
    // The one key name used by both verify-mode accessors.
    const QString m_sslSocketPeerVerifyModeKey = QStringLiteral("sslSocketPeerVerifyMode");
};
