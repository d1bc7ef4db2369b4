#pragma once

#include <QString>
#include <QtGlobal>

// What a printer handler remembers of one spooler job.
struct JobInfo
{
    QString document;
    int pagesPrinted = 0;
    bool restartReported = false;
    bool printedReported = false;
    bool deletedSeen = false;
    // How long the record stays after the deletion: pages printed + 10.
    int holdSeconds = 0;
    quint32 deletedAt = 0; // UTC seconds since 1970
    bool blockedReported = false;
    bool errorReported = false;
    bool interventionReported = false;
    // Cancelled or gone before it was printed: reported once, and never as
    // printed.
    bool cancelReported = false;
};
