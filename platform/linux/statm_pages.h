#pragma once

#include <QtGlobal>

// The first two fields of a statm file (/proc/<pid>/statm): the address
// space and the resident memory, in pages.
struct StatmPages {
    qint64 size = 0;
    qint64 resident = 0;

    // Reads the open file from its start, so a caller may keep it open and
    // read it again. False when it cannot be read or parsed.
    static bool read(int fd, StatmPages *pages);
};
