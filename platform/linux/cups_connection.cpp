#include "cups_connection.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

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

bool onMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void takePlace()
{
    Pool &p = pool();
    std::unique_lock<std::mutex> lock(p.mutex);
    if (t_held == 0 && !onMainThread())
        p.returned.wait(lock, [&p] { return p.lent < CupsConnection::Limit || CupsConnection::isStopping(); });
    ++p.lent;
    ++t_held;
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

CupsConnection::CupsConnection()
{
    takePlace();
    Pool &p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!p.idle.empty()) {
        m_http = p.idle.back();
        p.idle.pop_back();
    }
}

CupsConnection::~CupsConnection()
{
    givePlaceBack(m_http, m_http && failed());
}

bool CupsConnection::failed() const
{
    if (m_timedOut)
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
    } else if (now - connection->m_callStart >= std::chrono::milliseconds(s_callLimitMs.load())) {
        connection->m_error = QStringLiteral("the scheduler did not answer within %1 ms").arg(s_callLimitMs.load());
    } else {
        return 1;
    }
    connection->m_timedOut = true;
    return 0;
}

http_t *CupsConnection::http()
{
    const Clock::time_point now = Clock::now();
    if (pastStop(now)) {
        m_error = QStringLiteral("the program is stopping");
        m_timedOut = true;
        return nullptr;
    }
    m_callStart = now;
    m_timedOut = false;
    m_error.clear();
    if (m_http) {
        httpSetTimeout(m_http, TickSeconds, &CupsConnection::onTimeout, this);
        return m_http;
    }
    // Where the thread's default connection would go: CUPS_SERVER, the
    // user's or the system's client.conf, else the local socket. Made
    // first and connected then, so a failure keeps its reason.
    int connectLimitMs = ConnectLimitMs;
    if (const Clock::rep stopAt = s_stopAt.load()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            Clock::time_point(Clock::duration(stopAt)) - now);
        connectLimitMs = std::clamp(int(left.count()), 1, connectLimitMs);
    }
    http_t *http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 0, nullptr);
    if (http && httpReconnect2(http, connectLimitMs, nullptr) == 0) {
        httpSetTimeout(http, TickSeconds, &CupsConnection::onTimeout, this);
        m_http = http;
        return m_http;
    }
    m_error = QStringLiteral("cannot reach the scheduler at %1: %2")
                  .arg(QString::fromUtf8(cupsServer()),
                       QString::fromLocal8Bit(strerror(http ? httpError(http) : errno)));
    if (http)
        httpClose(http);
    return nullptr;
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
}

bool CupsConnection::isStopping()
{
    return s_stopAt.load() != 0;
}

void CupsConnection::resumeWaiting()
{
    s_stopAt.store(0);
}

CupsConnection::ThreadDefault::ThreadDefault()
{
    takePlace();
}

CupsConnection::ThreadDefault::~ThreadDefault()
{
    // Setting the server closes the thread's connection: set the one it
    // uses already.
    if (t_held == 1) {
        const QByteArray server(cupsServer());
        cupsSetServer(server.constData());
    }
    givePlaceBack(nullptr, false);
}
