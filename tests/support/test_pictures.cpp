/*
 * Writes test pictures as PNG files into the folder named by ZR_TEST_OUTPUT, or zr-test-output
 * under the temp folder. saveWidget lays out a hidden widget and sizes it before grabbing it, then
 * passes the image to saveImage.
 */
#include "test_pictures.h"

#include <QDir>
#include <QImage>
#include <QLayout>
#include <QPixmap>
#include <QWidget>

namespace TestPictures {

QString outputFolder()
{
    const QString folder = qEnvironmentVariable("ZR_TEST_OUTPUT", QDir::tempPath() + QStringLiteral("/zr-test-output"));
    QDir().mkpath(folder);
    return folder;
}

bool saveImage(const QImage &image, const QString &name)
{
    return !image.isNull() && image.save(outputFolder() + QLatin1Char('/') + name + QStringLiteral(".png"));
}

bool saveWidget(QWidget *widget, const QString &name)
{
    if (!widget)
        return false;
    // Visible widgets are grabbed as they are; a hidden one with an empty size gets its preferred
    // size from adjustSize.
    if (!widget->isVisible()) {
        if (QLayout *layout = widget->layout())
            layout->activate();
        widget->ensurePolished();
        if (widget->size().isEmpty())
            widget->adjustSize();
    }
    return saveImage(widget->grab().toImage(), name);
}

} // namespace TestPictures
