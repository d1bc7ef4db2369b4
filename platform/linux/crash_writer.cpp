#include "crash_writer.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

// Everything the handler touches is made ready at install time: it only
// formats numbers into fixed buffers and makes plain system calls.
namespace {

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int signalCount = int(sizeof(fatalSignals) / sizeof(fatalSignals[0]));
constexpr int maxFrames = 128;
constexpr size_t altStackSize = 256 * 1024;

struct InstalledState {
    QByteArray folder;     // encoded file name, zero-terminated
    QByteArray entries;    // "name: value" lines
    struct sigaction previous[signalCount];
};

// A thread overflowing its stack can only run the handler on a stack of its
// own: every thread gets one as it starts (see pthread_create below), the
// thread installing the writer when it installs it. It lives as long as
// its thread. A thread that has one already keeps it.
class AlternateStack
{
public:
    void arm()
    {
        stack_t current;
        if (m_memory || (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)))
            return;
        void *memory = ::mmap(nullptr, altStackSize, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (memory == MAP_FAILED)
            return;
        stack_t stack;
        stack.ss_sp = memory;
        stack.ss_size = altStackSize;
        stack.ss_flags = 0;
        if (::sigaltstack(&stack, nullptr) == 0)
            m_memory = memory;
        else
            ::munmap(memory, altStackSize);
    }

    ~AlternateStack()
    {
        if (!m_memory)
            return;
        stack_t off;
        std::memset(&off, 0, sizeof(off));
        off.ss_flags = SS_DISABLE;
        if (::sigaltstack(&off, nullptr) == 0)
            ::munmap(m_memory, altStackSize);
    }

private:
    void *m_memory = nullptr;
};

thread_local AlternateStack threadAltStack;

struct ThreadStart {
    void *(*routine)(void *);
    void *argument;
};

void *startWithAltStack(void *raw)
{
    const ThreadStart start = *static_cast<ThreadStart *>(raw);
    delete static_cast<ThreadStart *>(raw);
    threadAltStack.arm();
    return start.routine(start.argument);
}

std::atomic<bool> installed{false};
InstalledState state;
std::atomic<long> writingThread{0};

class LineBuffer
{
public:
    void append(const char *text)
    {
        while (*text && m_size < sizeof(m_data))
            m_data[m_size++] = *text++;
    }
    void appendNumber(unsigned long long value, unsigned base = 10, int minDigits = 1)
    {
        char digits[32];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value != 0 && count < int(sizeof(digits)));
        while (count < minDigits && count < int(sizeof(digits)))
            digits[count++] = '0';
        while (count > 0 && m_size < sizeof(m_data))
            m_data[m_size++] = digits[--count];
    }
    void writeTo(int fd)
    {
        writeAll(fd, m_data, m_size);
        m_size = 0;
    }
    const char *terminated()
    {
        m_data[m_size < sizeof(m_data) ? m_size : sizeof(m_data) - 1] = '\0';
        return m_data;
    }
    static void writeAll(int fd, const char *data, size_t size)
    {
        while (size > 0) {
            const ssize_t written = ::write(fd, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return;
            data += written;
            size -= size_t(written);
        }
    }

private:
    char m_data[512];
    size_t m_size = 0;
};

const char *signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    }
    return "signal";
}

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void civilDate(long long days, long long *year, unsigned *month, unsigned *day)
{
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = unsigned(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    *day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    *month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    *year = (long long)yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

// The current UTC time: "yyyyMMdd_HHmmss" for file names, or
// "yyyy-MM-dd HH:mm:ss" with punctuation.
void appendTimeStamp(LineBuffer &buffer, const char *dateTimeSeparator, bool withPunctuation)
{
    struct timespec now = {0, 0};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long seconds = now.tv_sec;
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    long long year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilDate(days, &year, &month, &day);
    const char *dateDash = withPunctuation ? "-" : "";
    const char *timeColon = withPunctuation ? ":" : "";
    buffer.appendNumber((unsigned long long)year, 10, 4);
    buffer.append(dateDash);
    buffer.appendNumber(month, 10, 2);
    buffer.append(dateDash);
    buffer.appendNumber(day, 10, 2);
    buffer.append(dateTimeSeparator);
    buffer.appendNumber((unsigned long long)(rest / 3600), 10, 2);
    buffer.append(timeColon);
    buffer.appendNumber((unsigned long long)(rest / 60 % 60), 10, 2);
    buffer.append(timeColon);
    buffer.appendNumber((unsigned long long)(rest % 60), 10, 2);
}

void copyFile(const char *path, int fd)
{
    const int source = ::open(path, O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(source, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        LineBuffer::writeAll(fd, chunk, size_t(got));
    }
    ::close(source);
}

void writeReport(int signal, const siginfo_t *info)
{
    const pid_t pid = ::getpid();
    LineBuffer line;
    line.append(state.folder.constData());
    line.append("/crash_");
    appendTimeStamp(line, "_", false);
    line.append("_");
    line.appendNumber((unsigned long long)pid);
    line.append(".txt");
    const int fd = ::open(line.terminated(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return;

    line = LineBuffer();
    line.append("signal: ");
    line.appendNumber((unsigned long long)signal);
    line.append(" ");
    line.append(signalName(signal));
    line.append("\n");
    if (info && signal != SIGABRT) {
        line.append("address: 0x");
        line.appendNumber((unsigned long long)(quintptr)info->si_addr, 16);
        line.append("\n");
    }
    line.append("pid: ");
    line.appendNumber((unsigned long long)pid);
    line.append("\ntime: ");
    appendTimeStamp(line, " ", true);
    line.append(" UTC\n");
    line.writeTo(fd);
    LineBuffer::writeAll(fd, state.entries.constData(), size_t(state.entries.size()));

    void *frames[maxFrames];
    const int frameCount = ::backtrace(frames, maxFrames);
    line.append("\nframes:\n");
    line.writeTo(fd);
    ::backtrace_symbols_fd(frames, frameCount, fd);

    line.append("\nmaps:\n");
    line.writeTo(fd);
    copyFile("/proc/self/maps", fd);
    ::fsync(fd);
    ::close(fd);
}

void restoreDefault(int signal)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

void onFatalSignal(int signal, siginfo_t *info, void *)
{
    const long thread = ::syscall(SYS_gettid);
    long expected = 0;
    if (writingThread.compare_exchange_strong(expected, thread)) {
        writeReport(signal, info);
    } else if (expected != thread) {
        // Another thread is writing the report and ends the process then.
        for (;;)
            ::pause();
    }
    // The default action ends the process: a raised signal is delivered as
    // soon as the handler returns, a fault repeats on return.
    restoreDefault(signal);
    ::raise(signal);
}

} // namespace

CrashWriter::CrashWriter(const QString &folder, const QVector<Entry> &entries)
{
    bool expected = false;
    if (!installed.compare_exchange_strong(expected, true)) {
        qWarning() << "A crash writer is installed already; this one stays inactive";
        return;
    }
    m_installed = true;

    state.folder = QFile::encodeName(folder);
    state.entries.clear();
    for (const Entry &entry : entries) {
        QString value = entry.value;
        value.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
        state.entries += entry.name.toUtf8() + ": " + value.toUtf8() + '\n';
    }

    // The first call may load the unwinder, which allocates: do it now.
    void *frames[4];
    ::backtrace(frames, 4);

    threadAltStack.arm();

    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < signalCount; ++i)
        ::sigaction(fatalSignals[i], &action, &state.previous[i]);
}

CrashWriter::~CrashWriter()
{
    if (!m_installed)
        return;
    for (int i = 0; i < signalCount; ++i)
        ::sigaction(fatalSignals[i], &state.previous[i], nullptr);
    installed = false;
}

// A sanitizer's runtime has its own pthread_create, which this definition
// replaces: the thread sanitizer must learn of every thread (it cannot run a
// thread it does not know), and the address sanitizer keeps a stack's bounds.
// In a program built without one this stays null.
extern "C" int __interceptor_pthread_create(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *)
    __attribute__((weak));

// Every thread of a program that links the writer starts through here, the
// threads Qt and its thread pools make included, and gets its alternate
// stack before it runs anything.
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*routine)(void *),
                              void *argument) noexcept
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    // The sanitizer's runtime may be linked into the program itself, where
    // looking past the program would skip it.
    static const auto create = __interceptor_pthread_create
        ? &__interceptor_pthread_create
        : reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    if (!create)
        return EAGAIN;
    auto *start = new (std::nothrow) ThreadStart{routine, argument};
    if (!start)
        return create(thread, attributes, routine, argument);
    const int result = create(thread, attributes, startWithAltStack, start);
    if (result != 0)
        delete start;
    return result;
}
