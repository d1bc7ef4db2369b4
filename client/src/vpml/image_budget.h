#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>

class QImageReader;

// The bitmaps one print task decodes. A few kilobytes of compressed picture
// can unpack to tens of megabytes, so together they stay within a budget of
// pixels; equal bytes are decoded once and the bitmap is shared by every
// image that shows them. GUI thread only, where downloads hand out data.
class ImageBudget
{
public:
    // Four pictures of the largest size one may have; 256 MiB as 32-bit pixels.
    static constexpr qint64 DefaultTaskPixels = 64 * 1024 * 1024;

    // The budget of every task made from now on; tests lower it.
    static qint64 taskPixels();
    static void setTaskPixels(qint64 pixels);

    ImageBudget();

    // The bitmap reader gives for data, or the one decoded before for equal
    // bytes; null when it does not decode, or when it would take the task
    // past its budget (exceeded() then tells).
    QImage read(const QByteArray &data, QImageReader &reader);

    // Once every picture of the task has its data: the bitmaps then live
    // only as long as the images that show them.
    void forgetDecoded() { m_decoded.clear(); }

    bool exceeded() const { return m_exceeded; }
    qint64 limitPixels() const { return m_limit; }

private:
    qint64 m_limit;
    qint64 m_used = 0;
    bool m_exceeded = false;
    QHash<QByteArray, QImage> m_decoded;
};
