#pragma once

#include <QString>

#include <cups/cups.h>

// A connection to the scheduler lent for one call. The process holds few
// whatever the number of threads: libcups would keep one per thread for
// CUPS_HTTP_DEFAULT, and with a thread per printer that takes every client
// place cupsd has. One returned is kept for the next call while few are
// idle, else closed.
class CupsConnection
{
public:
    // Lent at a time; beyond, a call waits for one to come back.
    static constexpr int Limit = 4;
    // Kept open between calls.
    static constexpr int IdleLimit = 1;

    // Waits while all are lent out, unless this thread holds one already:
    // what it is in the middle of may be waiting on this call.
    CupsConnection();
    ~CupsConnection();

    CupsConnection(const CupsConnection &) = delete;
    CupsConnection &operator=(const CupsConnection &) = delete;

    // Opened on first use; null when the scheduler cannot be reached, with
    // the reason in errorString(). Never hand null to libcups: it stands
    // for the thread's own default connection.
    http_t *http();
    QString errorString() const { return m_error; }

    // A place among the lent ones for calls that reach the scheduler
    // through the thread's default connection (the system's print support
    // does): that connection is closed when the place is given back.
    struct ThreadDefault
    {
        ThreadDefault();
        ~ThreadDefault();
        ThreadDefault(const ThreadDefault &) = delete;
        ThreadDefault &operator=(const ThreadDefault &) = delete;
    };

private:
    http_t *m_http = nullptr;
    QString m_error;
};
