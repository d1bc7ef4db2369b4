#pragma once

#include <QtGlobal>

class SettingsStore;

class DebugConfig;
class GeneralConfig;
class NoDriverPrinterConfig;
class ProxyConfig;
class UpdateConfig;
class WebSocketConfig;

// The settings singleton: the one shared settings object on "zr_print.ini"
// and the typed sections over it. Created on first use, never destroyed.
class Configuration
{
public:
    static Configuration *instance();

    // The shared store; printer objects build their sections over it.
    SettingsStore *settings() const { return m_settings; }
    GeneralConfig *generalConfig() const { return m_general; }
    UpdateConfig *updateConfig() const { return m_update; }
    DebugConfig *debugConfig() const { return m_debug; }
    ProxyConfig *proxyConfig() const { return m_proxy; }
    WebSocketConfig *webSocketConfig() const { return m_webSocket; }
    NoDriverPrinterConfig *usbPrinterConfig() const { return m_usbPrinters; }
    NoDriverPrinterConfig *remotePrinterConfig() const { return m_remotePrinters; }

private:
    Configuration();
    Q_DISABLE_COPY(Configuration)

    SettingsStore *m_settings = nullptr;
    GeneralConfig *m_general = nullptr;
    UpdateConfig *m_update = nullptr;
    DebugConfig *m_debug = nullptr;
    ProxyConfig *m_proxy = nullptr;
    WebSocketConfig *m_webSocket = nullptr;
    NoDriverPrinterConfig *m_usbPrinters = nullptr;
    NoDriverPrinterConfig *m_remotePrinters = nullptr;
};
