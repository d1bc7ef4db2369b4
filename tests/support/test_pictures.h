#pragma once

#include <QString>

class QImage;
class QWidget;

// Pictures tests leave behind to be looked at: PNG files in the folder
// ZR_TEST_OUTPUT names (the build folder's test-output under CTest).
namespace TestPictures {

// The folder, created when missing.
QString outputFolder();
// Saves the image as <name>.png; false when it cannot be written.
bool saveImage(const QImage &image, const QString &name);
// Saves what the widget shows (its grab()) as <name>.png, laying it out
// first so a window never shown still paints at its real size.
bool saveWidget(QWidget *widget, const QString &name);

} // namespace TestPictures
