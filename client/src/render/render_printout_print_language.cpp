/*
 * Paints every laid-out page as an image, converts each image into the printer's language and
 * sends the joined programs in one raw write. A failed page image or a stop request ends the
 * render before anything is written.
 */
#include "render_printout_print_language.h"

#include "error.h"
#include "log_excerpt.h"
#include "print_task.h"
#include "printer/printer.h"
#include "spooler.h"
#include "vpml_page.h"

#include <QImage>
#include <QtDebug>

bool RenderPrintoutPrintLanguage::render()
{
    const QVector<VPMLPage *> pages = layoutPages();
    if (pages.isEmpty() || !printer()) {
        qCritical() << "Invalid task pages.";
        return false;
    }
    QByteArray data;
    for (int index = 0; index < pages.size(); ++index) {
        // A stop at any page abandons the whole task, and none of the pages converted so far are
        // sent.
        if (isDrawingStoppedAt(index))
            return false;
        VPMLPage *page = pages.at(index);
        const QImage image = generateImage(page);
        if (image.isNull()) {
            qCritical() << "Invalid image data" << logExcerpt(task()->taskID()) << page->pageSize();
            task()->fail(imageFailure(page));
            return false;
        }
        data += convert(image, printer());
    }
    // Before the write: what the printer reports back is matched against
    // finished tasks, and the queued finishRender finishes this one first.
    emit task()->finishRender();
    // Succeeds only when the printer took every byte; a short write counts as a failure.
    if (printer()->writeRawData(task()->jobTitle(), data) == data.size()) {
        qDebug() << "bitmap size :" << data.size();
        return true;
    }
    qCritical() << "Failed to write raw data.";
    if (printer()->kind() == Printer::DriverKind && Spooler::lastErrorIsUnanswered())
        task()->fail(Error::spoolerAway(Spooler::lastError()));
    return false;
}
