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
    if (m_chunk.isEmpty())
        m_chunk.resize(int(ChunkBytes));
    for (int chunk = 0; chunk < ChunksPerWakeUp; ++chunk) {
        const ssize_t got = ::read(m_readEnd, m_chunk.data(), size_t(m_chunk.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (got <= 0) {
            stop();
            emit ended();
            return;
        }
        m_reader.append(m_chunk.constData(), got);
        QByteArray body;
        while (m_reader.nextBody(&body))
            emit frameRead(std::make_shared<QByteArray>(std::move(body)), m_reader.buffered() > 0 || m_reader.hasBody());
        if (m_reader.failed()) {
            stop();
            emit broken();
            return;
        }
    }
    // The chunk buffer goes between answers: idle workers keep nothing.
    if (m_reader.buffered() == 0)
        m_chunk.clear();
}

void TemplateWorkerOutput::stop()
{
    m_notifier->setEnabled(false);
    m_chunk.clear();
}
