#include "stop_signals.h"

#include <QDebug>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int stopSignalNumbers[] = {SIGTERM, SIGINT};
constexpr int stopSignalCount = int(sizeof(stopSignalNumbers) / sizeof(stopSignalNumbers[0]));

// The handler only writes the signal's number into the pipe; the rest
// happens in the event loop, or waits there until one runs.
int pipeFds[2] = {-1, -1};
std::atomic<bool> installed{false};
struct sigaction previous[stopSignalCount];

void onStopSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe means stops are pending already.
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = savedErrno;
}

bool installHandler()
{
    if (pipeFds[0] >= 0)
        return true;
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning() << "Cannot handle stop signals:" << std::strerror(errno);
        pipeFds[0] = pipeFds[1] = -1;
        return false;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < stopSignalCount; ++i)
        ::sigaction(stopSignalNumbers[i], &action, &previous[i]);
    return true;
}

} // namespace

void StopSignals::catchFromNow()
{
    installHandler();
}

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
    bool expected = false;
    if (!installed.compare_exchange_strong(expected, true)) {
        qWarning() << "Stop signals are handled already; this handler stays inactive";
        return;
    }
    if (!installHandler()) {
        installed = false;
        return;
    }
    // Stops caught before this object existed are in the pipe already and
    // are read once the event loop runs.
    m_notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::readPending);
}

StopSignals::~StopSignals()
{
    if (!m_notifier)
        return;
    for (int i = 0; i < stopSignalCount; ++i)
        ::sigaction(stopSignalNumbers[i], &previous[i], nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
    installed = false;
}

void StopSignals::readPending()
{
    unsigned char byte = 0;
    while (::read(pipeFds[0], &byte, 1) == 1) {
        qInfo() << "Stop requested by signal" << int(byte);
        emit stopRequested(int(byte));
    }
}
