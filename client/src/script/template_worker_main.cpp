// The template worker: runs what its client sends on its standard input,
// one run after another, and answers each on its standard output. Started
// by the client with the client's process id and the address space it may
// take; it ends with the client, when its input closes, or after an
// allocation failed (or, in sanitizer builds, past its resident bound).

#include "process_bounds.h"
#include "template_runner.h"
#include "template_worker_messages.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

bool readExactly(char *into, int size)
{
    return size == 0 || std::fread(into, 1, size_t(size), stdin) == size_t(size);
}

// False at the end of the input or on a broken message.
bool readMessage(QCborMap *message)
{
    char length[TemplateWorkerMessages::LengthBytes];
    if (!readExactly(length, sizeof length))
        return false;
    const int size = TemplateWorkerMessages::bodyLength(length);
    if (size < 0)
        return false;
    QByteArray body(size, Qt::Uninitialized);
    return readExactly(body.data(), size) && TemplateWorkerMessages::parse(body, message);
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
    const qint64 addressSpace = arguments.value(2).toLongLong();
    if (addressSpace > 0 && !ProcessBounds::limitMemory(addressSpace))
        return 1;

    TemplateRunner runner;
    QCborMap request;
    while (readMessage(&request)) {
        const QByteArray answer = TemplateWorkerMessages::frame(runner.run(request));
        if (std::fwrite(answer.constData(), 1, size_t(answer.size()), stdout) != size_t(answer.size())
            || std::fflush(stdout) != 0)
            return 1;
        if (runner.exhausted())
            return 0;
    }
    return 0;
}
