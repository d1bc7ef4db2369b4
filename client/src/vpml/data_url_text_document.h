#pragma once

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QTextDocument>

#include <memory>

class ImageBudget;
class QPaintDevice;

// Images of data URLs, decoded once and kept for every document laid out
// from the same HTML. Pictures larger than MaximumPixels are refused with a
// warning before they are decoded: a few bytes of PNG can claim gigabytes.
// With a budget, what they take decoded counts against it, and equal
// pictures are shared with the rest of the task.
class DataUrlImageCache
{
public:
    static constexpr qint64 MaximumPixels = 16 * 1024 * 1024;

    explicit DataUrlImageCache(std::shared_ptr<ImageBudget> budget = nullptr);

    // A null image for a name that is no data URL, does not decode or is
    // refused.
    QImage image(const QUrl &name);

private:
    QImage decode(const QUrl &name) const;

    std::shared_ptr<ImageBudget> m_budget;
    QMutex m_lock;
    QHash<QString, QImage> m_images;
};

// A rich-text document for HTML from outside: images and style sheets come
// from data URLs only. Local files, Qt resources and every other name stay
// unresolved; an image without data paints nothing.
class DataUrlTextDocument : public QTextDocument
{
public:
    // Laid out for the device, so fonts and images get its resolution. Images
    // come from cache, or from a cache of this document's own without one.
    explicit DataUrlTextDocument(QPaintDevice *device, std::shared_ptr<DataUrlImageCache> cache = nullptr);

protected:
    QVariant loadResource(int type, const QUrl &name) override;

private:
    std::shared_ptr<DataUrlImageCache> m_images;
};
