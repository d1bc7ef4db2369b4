/*
 * Accessors of the "Debug" group; each call reads or writes the store directly, returning the
 * default when the key is absent.
 */
#include "debug_config.h"

DebugConfig::DebugConfig(SettingsStore *settings)
    : AbstractConfig(QStringLiteral("Debug"), settings)
{
}

bool DebugConfig::debug() const
{
    return value(QStringLiteral("debug"), false).toBool();
}

void DebugConfig::setDebug(bool v)
{
    setValue(QStringLiteral("debug"), v);
}

bool DebugConfig::daily() const
{
    return value(QStringLiteral("daily"), false).toBool();
}

QString DebugConfig::broadcastAddress() const
{
    // Defaults to the limited broadcast address.
    return value(QStringLiteral("broadcastAddress"), QStringLiteral("255.255.255.255")).toString();
}

bool DebugConfig::needMonitor() const
{
    return value(QStringLiteral("needMonitor"), true).toBool();
}
