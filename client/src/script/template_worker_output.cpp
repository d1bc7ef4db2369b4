#include "template_worker_output.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Bytes read at one wake-up: other workers' output shares the thread.
constexpr qsizetype ChunkBytes = 1024 * 1024;
constexpr int ChunksPerWakeUp = 8;

// Quits and is waited for when the application goes.
class ReadingThread : public QThread
{
public:
    using QThread::QThread;
    ~ReadingThread() override
    {
        quit();
        wait();
    }
};

QThread *readingThread()
{
    static QPointer<ReadingThread> thread;
    if (!thread) {
        thread = new ReadingThread(QCoreApplication::instance());
        thread->setObjectName(QStringLiteral("Template worker output"));
        thread->start();
    }
    return thread;
}

} // namespace

TemplateWorkerOutput *TemplateWorkerOutput::open(int readEnd)
{
    qRegisterMetaType<FrameBody>();
    auto *output = new TemplateWorkerOutput(readEnd);
    output->moveToThread(readingThread());
    QMetaObject::invokeMethod(output, &TemplateWorkerOutput::watch, Qt::QueuedConnection);
    return output;
}

TemplateWorkerOutput::TemplateWorkerOutput(int readEnd)
    : m_readEnd(readEnd)
{
    ::fcntl(m_readEnd, F_SETFL, ::fcntl(m_readEnd, F_GETFL) | O_NONBLOCK);
    // A larger pipe wakes this thread and the worker less often; the
    // system's default stays when it refuses.
    ::fcntl(m_readEnd, F_SETPIPE_SZ, int(ChunkBytes));
}

TemplateWorkerOutput::~TemplateWorkerOutput()
{
    ::close(m_readEnd);
}

void TemplateWorkerOutput::close()
{
    deleteLater();
}

void TemplateWorkerOutput::watch()
{
    m_notifier = new QSocketNotifier(m_readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TemplateWorkerOutput::read);
}

void TemplateWorkerOutput::read()
{
    // One buffer for every worker's output, kept for the thread's life:
    // one taken and given back per answer would cost page faults and a
    // trim of the heap each time.
    thread_local QByteArray chunk(int(ChunkBytes), Qt::Uninitialized);
    for (int turn = 0; turn < ChunksPerWakeUp; ++turn) {
        const ssize_t got = ::read(m_readEnd, chunk.data(), size_t(chunk.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (got <= 0) {
            stop();
            emit ended();
            return;
        }
        m_reader.append(chunk.constData(), got);
        QByteArray body;
        while (m_reader.nextBody(&body))
            emit frameRead(std::make_shared<QByteArray>(std::move(body)), m_reader.buffered() > 0 || m_reader.hasBody());
        if (m_reader.failed()) {
            stop();
            emit broken();
            return;
        }
    }
}

void TemplateWorkerOutput::stop()
{
    m_notifier->setEnabled(false);
}
