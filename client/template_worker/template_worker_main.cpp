// The template worker: runs what its client sends on its standard input,
// one run after another, and answers each on its standard output. Started
// by the client with the client's process id and the address space it may
// take; it ends with the client, when its input closes or breaks, after an
// allocation failed, on a fault inside the script engine, or (in sanitizer
// builds) past its resident bound.

#include "engine_fault_exit.h"
#include "process_bounds.h"
#include "template_worker_engine.h"
#include "template_worker_messages.h"

#include <QCoreApplication>

#include <cerrno>
#include <new>

#include <sys/uio.h>
#include <unistd.h>

namespace {

// Exit codes past a broken frame and a failed allocation outside the engine.
constexpr int BrokenInput = 3;
constexpr int OutOfMemory = 4;

enum class Read { Message, End, Broken };

Read readMessage(TemplateWorkerMessages::Reader &reader, QCborMap *message)
{
    QByteArray body;
    static char chunk[64 * 1024];
    while (!reader.nextBody(&body)) {
        if (reader.failed())
            return Read::Broken;
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Read::Broken;
        if (got == 0)
            return Read::End;
        reader.append(QByteArray(chunk, int(got)));
    }
    return TemplateWorkerMessages::parse(body, message) ? Read::Message : Read::Broken;
}

// Writes the pieces in one call where the pipe takes them: a small answer
// wakes the client once.
bool writeAll(const QByteArray &head, const QByteArray &tail = QByteArray())
{
    iovec pieces[2] = {{const_cast<char *>(head.constData()), size_t(head.size())},
                       {const_cast<char *>(tail.constData()), size_t(tail.size())}};
    int first = 0;
    while (first < 2) {
        const ssize_t written = ::writev(STDOUT_FILENO, pieces + first, 2 - first);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        size_t left = size_t(written);
        while (first < 2 && left >= pieces[first].iov_len) {
            left -= pieces[first].iov_len;
            ++first;
        }
        if (first < 2) {
            pieces[first].iov_base = static_cast<char *>(pieces[first].iov_base) + left;
            pieces[first].iov_len -= left;
        }
    }
    return true;
}

int serve(TemplateWorkerEngine &runner)
{
    TemplateWorkerMessages::Reader reader;
    QCborMap request;
    for (;;) {
        const Read read = readMessage(reader, &request);
        if (read != Read::Message)
            return read == Read::End ? 0 : BrokenInput;
        QByteArray markup;
        const QCborMap answer = runner.run(request, &markup);
        // The markup goes to the pipe from the buffer the template wrote.
        const bool written = markup.isNull()
            ? writeAll(TemplateWorkerMessages::frame(answer))
            : writeAll(TemplateWorkerMessages::answerFrameHead(answer, markup), markup);
        if (!written)
            return 1;
        if (runner.exhausted())
            return 0;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Nothing a template logs reaches the client's streams.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const QStringList arguments = app.arguments();
    bool parentOk = false;
    const qint64 parent = arguments.value(1).toLongLong(&parentOk);
    if (!parentOk || !ProcessBounds::dieWithParent(parent))
        return 1;
    // Page code yields the processor to the client's own threads, which
    // answer and render for every site.
    errno = 0;
    if (::nice(10) == -1 && errno != 0)
        return 1;
    const qint64 addressSpace = arguments.value(2).toLongLong();
    if (addressSpace > 0 && !ProcessBounds::limitMemory(addressSpace))
        return 1;
    if (!EngineFaultExit::install())
        return 1;
    int code = 0;
    try {
        // Never taken apart: nothing of the engine outlives the process,
        // and after a template drove it out of memory, or left it half
        // way, its last collection may fault.
        code = serve(*new TemplateWorkerEngine);
    } catch (const std::bad_alloc &) {
        // A frame within the bound that still does not fit beside the
        // engine: the client sees the worker end.
        code = OutOfMemory;
    }
    _exit(code);
}
