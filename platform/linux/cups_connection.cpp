#include "cups_connection.h"

#include <QByteArray>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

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

void takePlace()
{
    Pool &p = pool();
    std::unique_lock<std::mutex> lock(p.mutex);
    if (t_held == 0)
        p.returned.wait(lock, [&p] { return p.lent < CupsConnection::Limit; });
    ++p.lent;
    ++t_held;
}

// Gives the place back, and the connection to the idle ones when it is
// fit for another call and few are idle; else closes it.
void givePlaceBack(http_t *http)
{
    Pool &p = pool();
    http_t *toClose = nullptr;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        --p.lent;
        --t_held;
        if (http) {
            const bool usable = httpGetFd(http) >= 0 && httpError(http) == 0
                && cupsLastError() != IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
            if (usable && int(p.idle.size()) < CupsConnection::IdleLimit)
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
    givePlaceBack(m_http);
}

http_t *CupsConnection::http()
{
    if (m_http)
        return m_http;
    // Where the thread's default connection would go: CUPS_SERVER, the
    // user's or the system's client.conf, else the local socket. Made
    // first and connected then, so a failure keeps its reason.
    http_t *http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 0, nullptr);
    if (http && httpReconnect2(http, 30000, nullptr) == 0) {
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
    givePlaceBack(nullptr);
}
