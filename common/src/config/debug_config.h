#pragma once

#include "abstract_config.h"

// Diagnostic switches, group "Debug".
class DebugConfig : public AbstractConfig
{
public:
    explicit DebugConfig(SettingsStore *settings = nullptr);

    // Debug logging.
    bool debug() const;
    void setDebug(bool value);

    // The gateway's sandbox environment instead of production.
    bool daily() const;

    // Start the monitor program at start-up.
    bool needMonitor() const;
};
