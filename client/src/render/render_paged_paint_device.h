#pragma once

#include "render.h"

// Renderers that paint the task's pages onto a paged paint device.
class RenderPagedPaintDevice : public Render
{
    Q_OBJECT
public:
    using Render::Render;
};
