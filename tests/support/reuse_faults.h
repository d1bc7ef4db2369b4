#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <sys/resource.h>

// The calling thread's minor page faults while it makes and frees a block
// of `bytes`, every page written, `rounds` times in a row. An allocator that
// keeps what was freed for the next maps the pages in once or twice; one that
// gives them back at every free maps them in again each round.
inline qint64 faultsReusingFreedBlocks(int bytes, int rounds)
{
    const auto faults = [] {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return qint64(usage.ru_minflt);
    };
    const qint64 before = faults();
    volatile char seen = 0;
    for (int round = 0; round < rounds; ++round) {
        const QByteArray block(bytes, char('a' + round % 26));
        seen = block.at(round);
    }
    Q_UNUSED(seen)
    return faults() - before;
}

// A fault a page for each block's first use, twice over: the allocator maps
// the first block on its own and takes the next from its heap.
inline qint64 faultsOfFirstUses(int bytes)
{
    return 2 * (bytes / 4096 + 1);
}
