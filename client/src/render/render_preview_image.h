#pragma once

#include "render.h"

// Writes one preview image file per page.
class RenderPreviewImage : public Render
{
    Q_OBJECT
public:
    using Render::Render;
};
