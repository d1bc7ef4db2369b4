/*
 * Each member takes the one mutex, so links opened from any thread and a test's reads never
 * overlap.
 */
#include "link_recorder.h"

#include <QMutexLocker>

QList<QUrl> LinkRecorder::links() const
{
    QMutexLocker locker(&m_mutex);
    return m_links;
}

void LinkRecorder::clear()
{
    QMutexLocker locker(&m_mutex);
    m_links.clear();
}

void LinkRecorder::open(const QUrl &url)
{
    QMutexLocker locker(&m_mutex);
    m_links.append(url);
}
