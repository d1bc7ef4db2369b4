#include "message_text_pool.h"

#include "process_stats.h"

#include <QCoreApplication>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <limits>

namespace {

// Emptied texts, each with its room.
QList<QByteArray> &kept()
{
    static QList<QByteArray> texts;
    return texts;
}

QTimer *quietTimer()
{
    static QPointer<QTimer> timer;
    if (!timer && QCoreApplication::instance()) {
        timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, [] {
            MessageTextPool::release();
            ProcessStats::releaseFreeMemory();
        });
    }
    return timer;
}

} // namespace

QByteArray MessageTextPool::take(int bytes)
{
    // Rounded up, so that the room of one serves the next a few bytes longer.
    if (bytes >= KeptFrom)
        bytes = int(qMin<qint64>((qint64(bytes) + RoomStep - 1) / RoomStep * RoomStep, std::numeric_limits<int>::max() - 64));
    QByteArray text;
    for (int i = 0; i < kept().size(); ++i) {
        if (kept().at(i).capacity() >= bytes) {
            text = kept().takeAt(i);
            break;
        }
    }
    text.reserve(bytes);
    return text;
}

void MessageTextPool::giveBack(QByteArray text)
{
    if (text.capacity() < KeptFrom || !text.isDetached())
        return;
    // Emptied, it keeps its room.
    text.reserve(text.capacity());
    text.resize(0);
    // Smaller ones first, so that each takes the least room that fits.
    auto at = kept().begin();
    while (at != kept().end() && at->capacity() < text.capacity())
        ++at;
    kept().insert(at, std::move(text));
    if (kept().size() > MostKept)
        kept().removeFirst();
    if (QTimer *timer = quietTimer())
        timer->start(ProcessStats::idleReleaseDelayMs());
}

qint64 MessageTextPool::keptBytes()
{
    qint64 bytes = 0;
    for (const QByteArray &text : kept())
        bytes += text.capacity();
    return bytes;
}

void MessageTextPool::release()
{
    kept().clear();
}
