#pragma once

#include "render.h"

#include <QByteArray>

class QImage;

// Sends page images as the printer's own language: every page painted at
// the printer's resolution and made into a program, all programs of the
// task in one raw write.
class RenderPrintoutPrintLanguage : public Render
{
    Q_OBJECT
public:
    using Render::Render;

    bool render() override;
    // One page's complete program.
    virtual QByteArray convert(const QImage &image, Printer *printer) = 0;
};
