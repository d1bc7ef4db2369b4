#include "configuration.h"

#include "abstract_config.h"
#include "general_config.h"
#include "web_socket_config.h"

#include <QAtomicPointer>
#include <QMutex>

Configuration::Configuration()
    : m_settings(AbstractConfig::openSettingsFile())
    , m_general(new GeneralConfig(m_settings))
    , m_webSocket(new WebSocketConfig(m_settings))
{
}

Configuration *Configuration::instance()
{
    static QAtomicPointer<Configuration> instance;
    static QMutex mutex;
    Configuration *existing = instance.loadAcquire();
    if (existing)
        return existing;
    QMutexLocker locker(&mutex);
    existing = instance.loadAcquire();
    if (!existing) {
        existing = new Configuration;
        instance.storeRelease(existing);
    }
    return existing;
}
