#include "global_index.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
std::atomic<GlobalIndex *> s_instance{nullptr};
QMutex s_instanceMutex;
}

GlobalIndex *GlobalIndex::instance()
{
    GlobalIndex *index = s_instance.load(std::memory_order_acquire);
    if (index)
        return index;
    QMutexLocker locker(&s_instanceMutex);
    index = s_instance.load(std::memory_order_relaxed);
    if (!index) {
        // Never destroyed: names must stay unique for the whole run.
        index = new GlobalIndex;
        s_instance.store(index, std::memory_order_release);
    }
    return index;
}

GlobalIndex::~GlobalIndex() = default;

int GlobalIndex::next()
{
    return m_counter.fetch_add(1);
}
