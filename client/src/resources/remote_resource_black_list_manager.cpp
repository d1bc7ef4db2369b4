/*
 * Remembers failed URLs with an expiry one day after the clock's time at first insertion. Only the
 * map answers contains, so an entry stays listed past its expiry until the purge timer, started in
 * the constructor, calls onTimeout and erases it.
 */
#include "remote_resource_black_list_manager.h"

#include "url_redaction.h"

#include <QDebug>

BlackListManager *BlackListManager::instance()
{
    // Created once on first use, thread-safely; never destroyed.
    static BlackListManager *const object = new BlackListManager;
    return object;
}

BlackListManager::BlackListManager(QObject *parent, int purgeIntervalMs, Clock clock)
    : QObject(parent)
    , m_clock(std::move(clock))
{
    connect(&m_purgeTimer, &QTimer::timeout, this, &BlackListManager::onTimeout);
    m_purgeTimer.start(purgeIntervalMs);
}

bool BlackListManager::contains(const QString &url) const
{
    qInfo().noquote() << "contains url" << redactedUrl(url);
    return m_entries.contains(url);
}

void BlackListManager::insertUrl(const QString &url)
{
    qInfo().noquote() << "insertUrl url" << redactedUrl(url);
    if (!m_entries.contains(url))
        m_entries.insert(url, m_clock().addDays(1));
}

void BlackListManager::onTimeout()
{
    const QDateTime now = m_clock();
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // Only entries strictly earlier than now go; one that expires exactly now stays until the
        // next purge.
        if (it.value() < now)
            it = m_entries.erase(it);
        else
            ++it;
    }
}
