#include "render_preview_image.h"

#include "log_excerpt.h"
#include "print_task_preview.h"
#include "process_period.h"
#include "whole_file.h"

#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QtConcurrent>
#include <QtDebug>

namespace {
constexpr int BmpPreview = 3;
}

RenderPreviewImage::RenderPreviewImage(PrintTask *task)
    : Render(task)
    , m_preview(qobject_cast<PrintTaskPreview *>(task))
{
}

RenderPreviewImage::~RenderPreviewImage()
{
    waitForPages();
    // Deleted where they live, which may not be here.
    for (QFutureWatcher<QString> *watcher : qAsConst(m_watchers))
        watcher->deleteLater();
}

bool RenderPreviewImage::render()
{
    ProcessPeriod period(QStringLiteral("render image"));
    return createImages();
}

bool RenderPreviewImage::createImages()
{
    ProcessPeriod period(QStringLiteral("create image"));
    const QVector<VPMLPage *> pages = layoutPages();
    if (pages.isEmpty()) {
        task()->fail(Error(Error::FailedToSaveImage));
        qCritical() << "Invalid task pages.";
        return false;
    }
    m_pageErrors.assign(size_t(pages.size()), Error(Error::FailedToSaveImage));
    if (pages.size() == 1) {
        // One page gains nothing from the pool: painted here, it spares the
        // round trip through a pool thread and back.
        handOver({renderPage(pages.first(), 0)});
        return true;
    }
    for (int index = 0; index < pages.size(); ++index) {
        VPMLPage *page = pages.at(index);
        auto *watcher = new QFutureWatcher<QString>;
        connect(watcher, &QFutureWatcherBase::finished, this, &RenderPreviewImage::handleFinish);
        watcher->setFuture(QtConcurrent::run([this, page, index] { return renderPage(page, index); }));
        m_watchers.append(watcher);
        ++m_pending;
    }
    return true;
}

QString RenderPreviewImage::renderPage(VPMLPage *page, int index)
{
    const QImage image = generateImage(page);
    if (image.isNull()) {
        // No file is written, so none may be announced.
        qCritical() << "Failed to create image for task " << logExcerpt(task()->taskID()) << "page" << index;
        m_pageErrors[size_t(index)] = imageFailure(page);
        return QString();
    }
    const bool bmp = task()->previewType() == BmpPreview;
    const QString path = outputFileName(bmp ? QStringLiteral(".bmp") : QStringLiteral(".jpg"), index);

    ProcessPeriod period(QStringLiteral("saveImage"));
    WholeFile file(path);
    QImageWriter writer(&file, bmp ? "BMP" : "JPG");
    if (!file.open(QIODevice::WriteOnly) || !writer.write(image) || !file.commit()) {
        qCritical() << "Failed to save image for task " << logExcerpt(task()->taskID()) << "file name" << path;
        return QString();
    }
    return path;
}

void RenderPreviewImage::handleFinish()
{
    if (--m_pending != 0)
        return;
    QStringList paths;
    for (QFutureWatcher<QString> *watcher : qAsConst(m_watchers))
        paths.append(watcher->future().result());
    handOver(paths);
}

void RenderPreviewImage::handOver(const QStringList &paths)
{
    for (int index = 0; index < paths.size(); ++index) {
        if (paths.at(index).isEmpty()) {
            // The answer lists the pages before this one; nobody would ever
            // hear of those after it.
            for (int later = index + 1; later < paths.size(); ++later) {
                if (!paths.at(later).isEmpty())
                    QFile::remove(paths.at(later));
            }
            task()->fail(m_pageErrors.at(size_t(index)));
            emit task()->triggerError();
            return;
        }
        if (m_preview)
            m_preview->addOutputFile(paths.at(index));
    }
    emit task()->finishRender();
}

void RenderPreviewImage::waitForPages()
{
    for (QFutureWatcher<QString> *watcher : qAsConst(m_watchers))
        watcher->future().waitForFinished();
}
