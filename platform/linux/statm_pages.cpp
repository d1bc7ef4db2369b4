/*
 * Parses a statm file's first two numbers, size and resident pages, read with pread from offset 0
 * so the descriptor's own offset never moves.
 */
#include "statm_pages.h"

#include <cstdio>

#include <unistd.h>

bool StatmPages::read(int fd, StatmPages *pages)
{
    // "size resident shared text lib data dt"
    char text[128];
    const ssize_t length = fd < 0 ? -1 : ::pread(fd, text, sizeof text - 1, 0);
    if (length <= 0)
        return false;
    text[length] = '\0';
    long long size = 0, resident = 0;
    if (std::sscanf(text, "%lld %lld", &size, &resident) != 2)
        return false;
    pages->size = size;
    pages->resident = resident;
    return true;
}
