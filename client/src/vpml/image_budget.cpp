/*
 * Decoded picture bytes are counted for each task and for the whole process. Each ImageBudget
 * takes its task limit from taskBudget when it is made. All instances draw from processHeld
 * through a compare-and-swap, so the process total stays within processBudget as it stood when
 * checked. The first refusal is recorded, and every later reservation fails after it. release
 * gives everything back once, drops the shared pictures and emits roomGivenBack, which reaches
 * waiters through queued connections. read and drawing are keyed by the bytes, so equal data is
 * counted once per task.
 */
#include "image_budget.h"

#include "shared_drawing.h"

#include <QDebug>
#include <QImageReader>
#include <QObject>

#include <atomic>

namespace {

std::atomic<qint64> taskBudget{ImageBudget::DefaultTaskBytes};
std::atomic<qint64> processBudget{ImageBudget::DefaultProcessBytes};
// What the tasks that run hold of the process's budget.
std::atomic<qint64> processHeld{0};

// Adds bytes only if the total stays within processBudget; on a failed exchange,
// compare_exchange_weak reloads held and the check runs again. For example, with a budget of 512
// MiB, 500 MiB held and 20 MiB asked, 20 > 12 and the request is refused.
bool takeFromProcess(qint64 bytes)
{
    qint64 held = processHeld.load();
    do {
        if (bytes > processBudget.load() - held)
            return false;
    } while (!processHeld.compare_exchange_weak(held, held + bytes));
    return true;
}

constexpr qint64 mebibyte = 1024 * 1024;

// Tells the tasks that wait for room when some comes back; signalled from
// whichever thread a task ends on.
class RoomAnnouncer : public QObject
{
    Q_OBJECT
signals:
    void roomGivenBack();
};

// A function-local static, so it is created on first use, thread-safely.
RoomAnnouncer &announcer()
{
    static RoomAnnouncer instance;
    return instance;
}

} // namespace

qint64 ImageBudget::taskBytes()
{
    return taskBudget;
}

void ImageBudget::setTaskBytes(qint64 bytes)
{
    taskBudget = bytes;
}

qint64 ImageBudget::processBytes()
{
    return processBudget;
}

void ImageBudget::setProcessBytes(qint64 bytes)
{
    processBudget = bytes;
}

qint64 ImageBudget::processBytesHeld()
{
    return processHeld;
}

QMetaObject::Connection ImageBudget::onRoomGivenBack(QObject *context, const std::function<void()> &room)
{
    // Queued, so room runs from context's event loop and not on the thread that released.
    return QObject::connect(&announcer(), &RoomAnnouncer::roomGivenBack, context, room, Qt::QueuedConnection);
}

// Each row is rounded up to 32 bits, as QImage pads its scan lines: 101 pixels at 24 bits give
// (2424+31)/32*4 = 304 bytes per line.
qint64 ImageBudget::decodedBytes(QImageReader &reader)
{
    const QSize size = reader.size();
    if (!size.isValid())
        return 0;
    // Readers that do not tell their format give 32-bit pixels.
    const QImage::Format format = reader.imageFormat();
    const int bits = format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
    const qint64 bytesPerLine = (qint64(size.width()) * bits + 31) / 32 * 4;
    return bytesPerLine * size.height();
}

ImageBudget::ImageBudget()
    : m_limit(taskBytes())
{
}

ImageBudget::~ImageBudget()
{
    release();
}

bool ImageBudget::reserveLocked(qint64 bytes)
{
    // After a refusal or a release, every later reservation fails, so a task stops at its first
    // refusal.
    if (m_refusal != None || m_released)
        return false;
    // Written as a subtraction so that used plus bytes cannot overflow. The task limit is checked
    // first, so the process is not charged when the task itself refuses.
    if (bytes > m_limit - m_used)
        m_refusal = Task;
    else if (!takeFromProcess(bytes))
        m_refusal = Process;
    if (m_refusal != None) {
        // The refused amount is kept so that waitsForRoom and bytesNeeded can judge whether a
        // retry could fit.
        m_refused = bytes;
        qWarning().noquote() << "Picture refused:" << bytes << "bytes decoded would exceed the picture budget of"
                             << (m_refusal == Task ? "the task" : "all tasks together");
        return false;
    }
    m_used += bytes;
    return true;
}

void ImageBudget::giveBackLocked(qint64 bytes)
{
    m_used -= bytes;
    processHeld -= bytes;
}

bool ImageBudget::reserve(qint64 bytes)
{
    QMutexLocker locker(&m_lock);
    return reserveLocked(bytes);
}

QImage ImageBudget::read(const QByteArray &data, QImageReader &reader, qint64 alsoDecoded)
{
    QMutexLocker locker(&m_lock);
    // Keyed by the encoded bytes, so an equal picture comes back without being counted again.
    const auto known = m_decoded.constFind(data);
    if (known != m_decoded.constEnd())
        return known.value();
    const qint64 expected = decodedBytes(reader);
    if (!reserveLocked(expected + alsoDecoded))
        return QImage();
    QImage image;
    if (!reader.read(&image)) {
        // A failed decode returns what it reserved, and no refusal is recorded.
        giveBackLocked(expected + alsoDecoded);
        return QImage();
    }
    // A reader may give more than its header promised.
    const qint64 extra = image.sizeInBytes() - expected;
    // Only a larger result is charged its difference; a smaller one keeps the whole estimate
    // reserved.
    if (extra > 0 && !reserveLocked(extra))
        return QImage();
    m_decoded.insert(data, image);
    return image;
}

std::shared_ptr<SharedDrawing> ImageBudget::drawing(const QByteArray &svg, qint64 pictureBytes)
{
    QMutexLocker locker(&m_lock);
    const auto known = m_drawings.constFind(svg);
    if (known != m_drawings.constEnd())
        return known.value();
    if (!reserveLocked(pictureBytes))
        return nullptr;
    // Loaded under the lock, so two threads asking for equal bytes load and count the drawing only
    // once.
    auto loaded = std::make_shared<SharedDrawing>(svg);
    m_drawings.insert(svg, loaded);
    return loaded;
}

void ImageBudget::release()
{
    QMutexLocker locker(&m_lock);
    if (m_released)
        return;
    m_released = true;
    // Everything held goes back in one step, and the signal is emitted only when something was
    // actually returned.
    const qint64 held = m_used;
    giveBackLocked(held);
    m_decoded.clear();
    m_drawings.clear();
    if (held > 0)
        emit announcer().roomGivenBack();
}

bool ImageBudget::exceeded() const
{
    QMutexLocker locker(&m_lock);
    return m_refusal != None;
}

bool ImageBudget::waitsForRoom() const
{
    QMutexLocker locker(&m_lock);
    const qint64 needed = m_used + m_refused;
    // True only for a refusal from the process budget where the task's need fits both limits. With
    // a limit of 256 MiB, 200 used and 100 refused, the need is 300, so this is false: waiting
    // cannot help.
    return m_refusal == Process && needed <= m_limit && needed <= processBytes();
}

qint64 ImageBudget::bytesNeeded() const
{
    QMutexLocker locker(&m_lock);
    return m_used + m_refused;
}

Error ImageBudget::failure() const
{
    QMutexLocker locker(&m_lock);
    // Sizes are given in whole MiB, cut down by integer division.
    Error error(Error::InvalidTemplate);
    if (m_refusal == Process)
        error.setDetail(QT_TRANSLATE_NOOP("QObject", "The pictures of the tasks running exceed their budget of "
                                                     "%1 MiB decoded together."),
                        {QString::number(processBytes() / mebibyte)});
    else
        error.setDetail(QT_TRANSLATE_NOOP("QObject", "The pictures of the task exceed its budget of %1 MiB decoded."),
                        {QString::number(m_limit / mebibyte)});
    return error;
}

qint64 ImageBudget::bytesHeld() const
{
    QMutexLocker locker(&m_lock);
    return m_used;
}

#include "image_budget.moc"
