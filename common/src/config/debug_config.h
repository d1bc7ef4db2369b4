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

    // Where the LAN discovery hello goes; a loopback address keeps
    // discovery on this machine.
    QString broadcastAddress() const;

    // Start the monitor program at start-up.
    bool needMonitor() const;
};
