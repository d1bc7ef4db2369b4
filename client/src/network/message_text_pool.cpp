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
    QByteArray text;
    if (bytes < KeptFrom) {
        text.reserve(bytes);
        return text;
    }
    // Rounded up, so that the room of one serves the next a few bytes
    // longer; one more than twice as large is left for a request its size.
    const int room = int(qMin<qint64>((qint64(bytes) + RoomStep - 1) / RoomStep * RoomStep,
                                      std::numeric_limits<int>::max() - 64));
    for (int i = 0; i < kept().size(); ++i) {
        const int capacity = kept().at(i).capacity();
        if (capacity >= room && capacity / 2 <= room) {
            text = kept().takeAt(i);
            break;
        }
    }
    text.reserve(room);
    return text;
}

void MessageTextPool::giveBack(QByteArray text)
{
    // Only room taken here: a text grown frame by frame has what doubling
    // gave it.
    if (text.capacity() < KeptFrom || text.capacity() % RoomStep != 0 || !text.isDetached())
        return;
    // Emptied, it keeps its room.
    text.reserve(text.capacity());
    text.resize(0);
    // Smaller ones first, so that each takes the least room that fits; the
    // smallest goes when there are too many.
    auto at = kept().begin();
    while (at != kept().end() && at->capacity() < text.capacity())
        ++at;
    const bool staysKept = at != kept().begin() || kept().size() < MostKept;
    kept().insert(at, std::move(text));
    if (kept().size() > MostKept)
        kept().removeFirst();
    // Let go once no request as large has come for a while.
    if (staysKept) {
        if (QTimer *timer = quietTimer())
            timer->start(ProcessStats::idleReleaseDelayMs());
    }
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
