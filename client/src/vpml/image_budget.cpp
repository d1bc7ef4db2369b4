#include "image_budget.h"

#include <QDebug>
#include <QImageReader>

#include <atomic>

namespace {

std::atomic<qint64> taskBudget{ImageBudget::DefaultTaskPixels};

} // namespace

qint64 ImageBudget::taskPixels()
{
    return taskBudget;
}

void ImageBudget::setTaskPixels(qint64 pixels)
{
    taskBudget = pixels;
}

ImageBudget::ImageBudget()
    : m_limit(taskPixels())
{
}

QImage ImageBudget::read(const QByteArray &data, QImageReader &reader)
{
    const auto known = m_decoded.constFind(data);
    if (known != m_decoded.constEnd())
        return known.value();
    const QSize size = reader.size();
    const qint64 pixels = qint64(qMax(size.width(), 0)) * qMax(size.height(), 0);
    if (m_exceeded || pixels > m_limit - m_used) {
        m_exceeded = true;
        qWarning() << "Image refused: the task's images would exceed" << m_limit << "decoded pixels";
        return QImage();
    }
    QImage image;
    if (!reader.read(&image))
        return QImage();
    m_used += pixels;
    m_decoded.insert(data, image);
    return image;
}
