#include "global_index.h"

GlobalIndex *GlobalIndex::instance()
{
    // Created once on first use, thread-safely; never destroyed: names must
    // stay unique for the whole run.
    static GlobalIndex *const object = new GlobalIndex;
    return object;
}

GlobalIndex::~GlobalIndex() = default;

int GlobalIndex::next()
{
    return m_counter.fetch_add(1);
}
