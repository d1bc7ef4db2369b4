#pragma once

#include "error.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QMetaObject>
#include <QMutex>

#include <functional>
#include <memory>

class QImageReader;
class SharedDrawing;

// The pictures one print task decodes: bitmaps of its images, the pictures
// drawings hold, those of its rich text. A few kilobytes of compressed
// picture can unpack to hundreds of megabytes, so they are counted in the
// bytes they take decoded, checked before anything is decoded. A task stays
// within its own budget, and every task running draws from one budget of the
// process, so tasks on several printers cannot multiply it; a task gives
// back what it held once it ends. Equal bytes are decoded once and shared by
// every element of the task that shows them. Safe on any thread: images
// decode where downloads hand out data, rich text also where it is laid out.
class ImageBudget
{
public:
    // Four of the largest pictures an image may have, as 32-bit pixels.
    static constexpr qint64 DefaultTaskBytes = 256 * 1024 * 1024;
    // Two tasks with full budgets at once.
    static constexpr qint64 DefaultProcessBytes = 2 * DefaultTaskBytes;

    // The budget of every task made from now on; tests lower it.
    static qint64 taskBytes();
    static void setTaskBytes(qint64 bytes);
    // What all tasks together may hold; tests lower it.
    static qint64 processBytes();
    static void setProcessBytes(qint64 bytes);
    // What the tasks running hold now.
    static qint64 processBytesHeld();
    // Calls room on context's thread whenever a task gives pictures back
    // to the process, until context goes.
    static QMetaObject::Connection onRoomGivenBack(QObject *context, const std::function<void()> &room);

    // The bytes the reader's picture takes once decoded, in the format the
    // reader will produce; read from the header only.
    static qint64 decodedBytes(QImageReader &reader);

    ImageBudget();
    ~ImageBudget();
    ImageBudget(const ImageBudget &) = delete;
    ImageBudget &operator=(const ImageBudget &) = delete;

    // The bitmap reader gives for data, or the one decoded before for equal
    // bytes; null when it does not decode, or when it would take the task
    // past its budget (exceeded() then tells). alsoDecoded counts what
    // decoding it takes besides the bitmap (the pictures of a drawing).
    QImage read(const QByteArray &data, QImageReader &reader, qint64 alsoDecoded = 0);
    // The drawing of a cleaned SVG whose pictures take pictureBytes decoded
    // (the renderer decodes them as it loads), or the one loaded before for
    // equal bytes, counted once; null past the budget. It may be invalid.
    std::shared_ptr<SharedDrawing> drawing(const QByteArray &svg, qint64 pictureBytes);
    // Counts bytes decoded outside read() and drawing(); false past the
    // budget.
    bool reserve(qint64 bytes);

    // The task has ended, or steps back to wait for room: what it held goes
    // back to the process, and the shared pictures are let go. Later
    // pictures are refused.
    void release();

    bool exceeded() const;
    // Refused only for what the other tasks hold: the pictures taken and
    // the one refused fit the task's own budget and that of the process.
    bool waitsForRoom() const;
    // What the task took, and the picture refused, when it was refused.
    qint64 bytesNeeded() const;
    // Code 15, with a detail that names the budget exceeded and its size.
    Error failure() const;
    qint64 bytesHeld() const;

private:
    enum Refusal { None, Task, Process };

    bool reserveLocked(qint64 bytes);
    void giveBackLocked(qint64 bytes);

    const qint64 m_limit;
    mutable QMutex m_lock;
    qint64 m_used = 0;
    Refusal m_refusal = None;
    qint64 m_refused = 0;
    bool m_released = false;
    QHash<QByteArray, QImage> m_decoded;
    QHash<QByteArray, std::shared_ptr<SharedDrawing>> m_drawings;
};
