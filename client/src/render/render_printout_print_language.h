#pragma once

#include "render.h"

// Sends page images as the printer's own language, written raw.
class RenderPrintoutPrintLanguage : public Render
{
    Q_OBJECT
public:
    using Render::Render;
};
