#include "cups_connection.h"

#include "spooler.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting call looks at its limits: a stop lands within it.
constexpr double TickSeconds = 0.25;

struct Pool
{
    std::mutex mutex;
    std::condition_variable returned;
    int lent = 0;
    std::vector<http_t *> idle;
};

// Never destroyed: a thread left to finish at exit may still give its
// connection back.
Pool &pool()
{
    static Pool *const instance = new Pool;
    return *instance;
}

thread_local int t_held = 0;

// When calls stop waiting, in steady-clock ticks since its epoch; 0 while
// the program runs.
std::atomic<Clock::rep> s_stopAt{0};
std::atomic<int> s_callLimitMs{CupsConnection::CallLimitMs};

bool pastStop(Clock::time_point now)
{
    const Clock::rep stopAt = s_stopAt.load();
    return stopAt != 0 && now.time_since_epoch().count() >= stopAt;
}

// Why a connection failed, without the local socket's path: a missing or
// refused socket reads as a scheduler that is not running.
QString unreachableReason(int error)
{
    switch (error) {
    case 0:
        return QStringLiteral("no answer");
    case ENOENT:
    case ECONNREFUSED:
    case EHOSTDOWN:
        return QStringLiteral("it is not running");
    default:
        return QString::fromLocal8Bit(strerror(error));
    }
}

bool onMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// The end of the thread's spooler deadline; max outside any.
Clock::time_point commandEnd(Clock::time_point now)
{
    const QDeadlineTimer deadline = SpoolerDeadline::current();
    if (deadline.isForever())
        return Clock::time_point::max();
    return now + std::chrono::nanoseconds(std::max<qint64>(deadline.remainingTimeNSecs(), 0));
}

// False when the thread's deadline passed while every place was lent out.
bool takePlace()
{
    Pool &p = pool();
    std::unique_lock<std::mutex> lock(p.mutex);
    if (t_held == 0 && !onMainThread()) {
        const auto free = [&p] { return p.lent < CupsConnection::Limit || CupsConnection::isStopping(); };
        const Clock::time_point end = commandEnd(Clock::now());
        if (end == Clock::time_point::max())
            p.returned.wait(lock, free);
        else if (!p.returned.wait_until(lock, end, free))
            return false;
    }
    ++p.lent;
    ++t_held;
    return true;
}

// Gives the place back, and the connection to the idle ones when its call
// went well and few are idle; else closes it.
void givePlaceBack(http_t *http, bool failed)
{
    Pool &p = pool();
    http_t *toClose = nullptr;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        --p.lent;
        --t_held;
        if (http) {
            if (!failed && int(p.idle.size()) < CupsConnection::IdleLimit)
                p.idle.push_back(http);
            else
                toClose = http;
        }
    }
    p.returned.notify_one();
    if (toClose)
        httpClose(toClose);
}

} // namespace

// What the watch of calls shares with one connection.
struct CupsConnection::CutOff
{
    std::atomic<bool> happened{false};
    // Guarded by the watch's mutex.
    Clock::time_point deadline;
    // The call's socket under a descriptor of the watch's own: libcups may
    // close its descriptor inside the call (a failed read, a new attempt),
    // and the number may then be another thread's socket.
    int socket = -1;
    bool cut = false;
};

namespace {

// Cuts calls off at their limit even while the scheduler trickles bytes,
// which libcups' own timeout (it counts silence) never does: the socket is
// shut down under the call, which then fails at once. Only the socket the
// call started on is shut down, through a descriptor the watch holds: one
// libcups makes within the call is never read from this thread, and is
// bounded by the silence check of onTimeout alone.
class CallWatch
{
public:
    static CallWatch &instance()
    {
        // Never destroyed: its thread lives as long as the process.
        static CallWatch *const watch = new CallWatch;
        return *watch;
    }

    // Called between calls, when no libcups call uses the connection's
    // descriptor: it is duplicated while surely the call's own.
    void watch(const std::shared_ptr<CupsConnection::CutOff> &call, int fd, Clock::time_point deadline)
    {
        const int socket = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (call->socket >= 0)
                ::close(call->socket);
            call->socket = socket;
            call->deadline = deadline;
            call->cut = false;
            call->happened = false;
            if (std::find(m_calls.cbegin(), m_calls.cend(), call) == m_calls.cend())
                m_calls.push_back(call);
            if (!m_thread) {
                m_thread = true;
                std::thread([this] {
                    // Else it shows under the name of whichever thread first called cupsd.
                    pthread_setname_np(pthread_self(), "cupsd watch");
                    run();
                }).detach();
            }
        }
        m_changed.notify_one();
    }

    // The stop moved every call's end.
    void stopChanged() { m_changed.notify_one(); }

    void unwatch(const std::shared_ptr<CupsConnection::CutOff> &call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.erase(std::remove(m_calls.begin(), m_calls.end(), call), m_calls.end());
        if (call->socket >= 0)
            ::close(call->socket);
        call->socket = -1;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            const Clock::time_point now = Clock::now();
            Clock::time_point next = Clock::time_point::max();
            const Clock::rep stopAt = s_stopAt.load();
            const Clock::time_point stop = stopAt ? Clock::time_point(Clock::duration(stopAt)) : Clock::time_point::max();
            for (const std::shared_ptr<CupsConnection::CutOff> &call : m_calls) {
                const Clock::time_point end = std::min(call->deadline, stop);
                if (now < end) {
                    next = std::min(next, end);
                    continue;
                }
                call->happened = true;
                if (!call->cut && call->socket >= 0)
                    ::shutdown(call->socket, SHUT_RDWR);
                call->cut = true;
            }
            if (next == Clock::time_point::max())
                m_changed.wait(lock);
            else
                m_changed.wait_until(lock, next);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<CupsConnection::CutOff>> m_calls;
    bool m_thread = false;
};

QString limitText(qint64 ms)
{
    return QStringLiteral("the scheduler did not answer within %1 ms").arg(ms);
}

// A call cut at the thread's deadline names the deadline's time, else its own.
QString callLimitText(bool atDeadline)
{
    const qint64 deadlineMs = SpoolerDeadline::currentLimitMs();
    return limitText(atDeadline && deadlineMs >= 0 ? deadlineMs : s_callLimitMs.load());
}

} // namespace

CupsConnection::CupsConnection()
{
    if (!takePlace()) {
        m_hasPlace = false;
        m_timedOut = true;
        m_error = callLimitText(true);
        return;
    }
    Pool &p = pool();
    http_t *stale = nullptr;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        if (!p.idle.empty()) {
            m_http = p.idle.back();
            p.idle.pop_back();
        }
    }
    // An idle connection has nothing to read: one that has was closed by
    // the scheduler (a restart, its idle timeout), and a call on it would
    // fail without an answer.
    if (m_http) {
        pollfd idle{httpGetFd(m_http), POLLIN, 0};
        if (idle.fd < 0 || ::poll(&idle, 1, 0) != 0)
            stale = std::exchange(m_http, nullptr);
    }
    if (stale)
        httpClose(stale);
}

CupsConnection::~CupsConnection()
{
    if (m_cutOff)
        CallWatch::instance().unwatch(m_cutOff);
    if (m_hasPlace)
        givePlaceBack(m_http, m_http && failed());
}

bool CupsConnection::failed() const
{
    if (m_timedOut || (m_cutOff && m_cutOff->happened))
        return true;
    if (m_http && (httpGetFd(m_http) < 0 || httpError(m_http) != 0))
        return true;
    const ipp_status_t status = cupsLastError();
    return status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || status == IPP_STATUS_ERROR_INTERNAL;
}

int CupsConnection::onTimeout(http_t *, void *self)
{
    auto *connection = static_cast<CupsConnection *>(self);
    const Clock::time_point now = Clock::now();
    if (pastStop(now)) {
        connection->m_error = QStringLiteral("the program is stopping");
    } else if (now >= connection->m_callEnd) {
        connection->m_error = callLimitText(connection->m_endIsDeadline);
    } else {
        return 1;
    }
    connection->m_timedOut = true;
    return 0;
}

http_t *CupsConnection::http()
{
    const Clock::time_point now = Clock::now();
    if (!m_hasPlace)
        return nullptr;
    if (pastStop(now)) {
        m_error = QStringLiteral("the program is stopping");
        m_timedOut = true;
        return nullptr;
    }
    if (now >= commandEnd(now)) {
        m_error = callLimitText(true);
        m_timedOut = true;
        return nullptr;
    }
    m_timedOut = false;
    m_error.clear();
    if (m_http) {
        startCall(now);
        return m_http;
    }
    // Where the thread's default connection would go: CUPS_SERVER, the
    // user's or the system's client.conf, else the local socket. Made
    // first and connected then, so a failure keeps its reason.
    int connectLimitMs = ConnectLimitMs;
    Clock::time_point connectEnd = commandEnd(now);
    if (const Clock::rep stopAt = s_stopAt.load())
        connectEnd = std::min(connectEnd, Clock::time_point(Clock::duration(stopAt)));
    if (connectEnd != Clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(connectEnd - now);
        connectLimitMs = std::clamp(int(left.count()), 1, connectLimitMs);
    }
    http_t *http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 0, nullptr);
    if (http && httpReconnect2(http, connectLimitMs, nullptr) == 0) {
        m_http = http;
        startCall(now);
        return m_http;
    }
    m_error = QStringLiteral("cannot reach the scheduler: %1").arg(unreachableReason(http ? httpError(http) : errno));
    if (http)
        httpClose(http);
    return nullptr;
}

// The limit counts from the start of the call, connecting included, and
// ends no later than the thread's deadline.
void CupsConnection::startCall(Clock::time_point now)
{
    const Clock::time_point ownEnd = now + std::chrono::milliseconds(s_callLimitMs.load());
    const Clock::time_point deadline = commandEnd(now);
    m_endIsDeadline = deadline < ownEnd;
    m_callEnd = std::min(ownEnd, deadline);
    httpSetTimeout(m_http, TickSeconds, &CupsConnection::onTimeout, this);
    if (!m_cutOff)
        m_cutOff = std::make_shared<CutOff>();
    CallWatch::instance().watch(m_cutOff, httpGetFd(m_http), m_callEnd);
}

QString CupsConnection::errorString() const
{
    if (m_error.isEmpty() && m_cutOff && m_cutOff->happened)
        return isStopping() ? QStringLiteral("the program is stopping") : callLimitText(m_endIsDeadline);
    return m_error;
}

QString CupsConnection::failureReason() const
{
    const QString own = errorString();
    if (!own.isEmpty())
        return own;
    return lastFailureText();
}

QString CupsConnection::lastFailureText()
{
    const QByteArray text(cupsLastErrorString());
    if (!text.isEmpty() && text != strerror(0) && text != "Success")
        return QString::fromUtf8(text);
    return QStringLiteral("the scheduler closed the connection without an answer");
}

void CupsConnection::setCallLimitMs(int ms)
{
    s_callLimitMs = ms > 0 ? ms : CallLimitMs;
}

void CupsConnection::stopWaiting(int withinMs)
{
    const Clock::time_point at = Clock::now() + std::chrono::milliseconds(std::max(withinMs, 0));
    s_stopAt.store(std::max<Clock::rep>(at.time_since_epoch().count(), 1));
    pool().returned.notify_all();
    CallWatch::instance().stopChanged();
}

bool CupsConnection::isStopping()
{
    return s_stopAt.load() != 0;
}

void CupsConnection::resumeWaiting()
{
    s_stopAt.store(0);
}
