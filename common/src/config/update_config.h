#pragma once

#include "abstract_config.h"

// Update checks, group "Update".
class UpdateConfig : public AbstractConfig
{
public:
    explicit UpdateConfig(SettingsStore *settings = nullptr);

    // Seconds between checks; the legacy "checkPeriod" wins while it exists.
    int checkInterval() const;
    void setCheckInterval(int seconds);

    // Id of the last server notice handled.
    QString msgId() const;
    void setMsgId(const QString &id);

    QString updateServerUrl(const QString &defaultUrl) const;
    void setUpdateServerUrl(const QString &url);
};
