#pragma once

#include <QString>

#include <cups/cups.h>

#include <chrono>
#include <memory>

// A connection to the scheduler lent for one call. The process holds few
// whatever the number of threads: libcups would keep one per thread for
// CUPS_HTTP_DEFAULT, and with a thread per printer that takes every client
// place cupsd has. One returned is kept for the next call while few are
// idle, else closed; one whose call failed is always closed.
//
// Every call has a limit of its own for the whole call: a scheduler that
// takes the connection and never answers (stopped, swapping, deadlocked), or
// answers a byte at a time, ends the call after CallLimitMs, instead of
// holding the thread for a minute or more.
class CupsConnection
{
public:
    // Lent at a time; beyond, a call waits for one to come back.
    static constexpr int Limit = 4;
    // Kept open between calls.
    static constexpr int IdleLimit = 1;
    // Reaching the scheduler.
    static constexpr int ConnectLimitMs = 5000;
    // A whole call, sending and answer: a scheduler with hundreds of queues
    // answers the longest listing well within it.
    static constexpr int CallLimitMs = 10000;
    // Tests shorten the call limit; 0 restores CallLimitMs.
    static void setCallLimitMs(int ms);

    // Waits while all are lent out, unless this thread holds one already
    // (what it is in the middle of may be waiting on this call) or is the
    // application's main thread, which never waits for one; no later than
    // the thread's SpoolerDeadline, after which http() gives null.
    CupsConnection();
    ~CupsConnection();

    CupsConnection(const CupsConnection &) = delete;
    CupsConnection &operator=(const CupsConnection &) = delete;

    // Opened on first use; null when the scheduler cannot be reached or the
    // thread's SpoolerDeadline has passed, with
    // the reason in errorString(). Never hand null to libcups: it stands
    // for the thread's own default connection. Each use starts the limit
    // of the call made with it.
    http_t *http();
    // Why the connection could not be made, or why its last call ended
    // without an answer; empty when neither.
    QString errorString() const;
    // errorString(), else lastFailureText().
    QString failureReason() const;
    // The last call on it got no answer in time, or none at all.
    bool failed() const;
    // The reason libcups gives for the last failure on this thread, with a
    // cause in place of an empty or "Success" text (a connection closed
    // under the call).
    static QString lastFailureText();

    // The program is stopping: from withinMs on, every call still waiting
    // on the scheduler ends and no new one starts, so no thread outlives the
    // stop by more than that. A scheduler that answers is not cut short.
    static void stopWaiting(int withinMs);
    static bool isStopping();
    // Tests: calls may start again.
    static void resumeWaiting();

    // Set by the watch of calls: the call outlived its limit.
    struct CutOff;

private:
    static int onTimeout(http_t *http, void *self);
    void startCall(std::chrono::steady_clock::time_point now);

    http_t *m_http = nullptr;
    QString m_error;
    std::chrono::steady_clock::time_point m_callEnd;
    // The call ends at the thread's deadline rather than its own limit.
    bool m_endIsDeadline = false;
    bool m_timedOut = false;
    // False when the thread's deadline passed before a place was free.
    bool m_hasPlace = true;
    std::shared_ptr<CutOff> m_cutOff;
};
