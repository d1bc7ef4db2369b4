/*
 * Builds the settings singleton: one store opened on the program file, shared by every typed
 * section, so all of them write the same file.
 */
#include "configuration.h"

#include "abstract_config.h"
#include "debug_config.h"
#include "general_config.h"
#include "no_driver_printer_config.h"
#include "proxy_config.h"
#include "update_config.h"
#include "web_socket_config.h"


Configuration::Configuration()
    : m_settings(SettingsStore::openProgramFile())
    , m_general(new GeneralConfig(m_settings))
    , m_update(new UpdateConfig(m_settings))
    , m_debug(new DebugConfig(m_settings))
    , m_proxy(new ProxyConfig(m_settings))
    , m_webSocket(new WebSocketConfig(m_settings))
    , m_usbPrinters(new NoDriverPrinterConfig(QStringLiteral("USB_Printer"), m_settings))
    , m_remotePrinters(new NoDriverPrinterConfig(QStringLiteral("Remote_Printer"), m_settings))
{
}

Configuration *Configuration::instance()
{
    // Created once on first use, thread-safely; never destroyed.
    static Configuration *const object = new Configuration;
    return object;
}
