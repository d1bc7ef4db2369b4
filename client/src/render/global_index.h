#pragma once

#include <atomic>

// The process-wide counter that keeps output file names apart: render
// threads and image workers draw from it at the same time.
class GlobalIndex
{
public:
    static GlobalIndex *instance();
    virtual ~GlobalIndex();

    // The value before this call; the first call of a run returns 0.
    int next();

private:
    GlobalIndex() = default;
    GlobalIndex(const GlobalIndex &) = delete;
    GlobalIndex &operator=(const GlobalIndex &) = delete;

    std::atomic<int> m_counter{0};
};
