#pragma once

#include <QSettings>

class GeneralConfig;
class WebSocketConfig;

// The settings singleton: the one shared settings object on "zr_print.ini"
// and the typed sections over it. Created on first use, never destroyed.
class Configuration
{
public:
    static Configuration *instance();

    QSettings *settings() const { return m_settings; }
    GeneralConfig *generalConfig() const { return m_general; }
    WebSocketConfig *webSocketConfig() const { return m_webSocket; }

private:
    Configuration();
    Q_DISABLE_COPY(Configuration)

    QSettings *m_settings = nullptr;
    GeneralConfig *m_general = nullptr;
    WebSocketConfig *m_webSocket = nullptr;
};
