#include "engine_fault_exit.h"

#include <csignal>

#include <unistd.h>

namespace {

constexpr int Faults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

volatile sig_atomic_t inEngine = 0;

void onFault(int signal)
{
    if (inEngine)
        _exit(EngineFaultExit::ExitCode);
    // The worker's own fault: as it would have been without this handler
    // (a fault of the processor happens again on return, abort raises
    // again).
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

} // namespace

bool EngineFaultExit::install()
{
    // Large enough for a sanitizer's frames as well.
    static char stack[256 * 1024];
    stack_t alternate = {};
    alternate.ss_sp = stack;
    alternate.ss_size = sizeof stack;
    if (::sigaltstack(&alternate, nullptr) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = onFault;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : Faults) {
        if (::sigaction(signal, &action, nullptr) != 0)
            return false;
    }
    return true;
}

EngineFaultExit::Scope::Scope()
{
    inEngine = 1;
}

EngineFaultExit::Scope::~Scope()
{
    inEngine = 0;
}
