#pragma once

#include "error.h"

#include "print_overrides.h"

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QVector>

class PrintTask;
class Printer;
class QPaintDevice;
class QPainter;
class RenderManager;
class VPMLPage;

// Base of every renderer: binds one task to its printer, derives the scale
// from the printer's resolution, lays the task's pages out and sets a
// painter up for one page. Subclasses decide where the pages go.
class Render : public QObject
{
    Q_OBJECT
public:
    // Pages larger than this are refused: page sizes come from the request,
    // and several pages may be painted at the same time.
    static constexpr qint64 MaximumImagePixels = 100000000;

    // The task owns the renderer; it is not the renderer's Qt parent.
    explicit Render(PrintTask *task);

    // Random bits in every output file name, as lower-case hex.
    static constexpr int UnguessableNameBits = 96;

    // A new path in the program folder's "output" for one written file:
    // date, time, a run-wide counter, the page index and random hex, then
    // the extension (with its dot, or empty). Names never repeat within a
    // run and cannot be guessed.
    static QString outputFileName(const QString &extension, int pageIndex);
    static QString unguessableNamePart();

    // Device pixels per millimetre at a resolution in dots per inch,
    // computed in single precision as printers have always been driven.
    static double factorForResolution(int dpi);

    // Produces the task's output on the render thread.
    virtual bool render() = 0;
    // Reads the printer, the request's overrides and the render manager;
    // false (logged) when one is missing.
    virtual bool init();

    // Scale and offset for this attempt; run right before render().
    bool preRender();

    // The task's pages laid out for device, in print order; watermarked
    // when the task's data were masked.
    QVector<VPMLPage *> preProcess(PrintTask *task, QPaintDevice *device);
    // preProcess on layoutImage().
    QVector<VPMLPage *> layoutPages();
    // A white scratch image, 10 mm square at the render resolution: text is
    // measured as it will print, without a page-sized buffer.
    QImage layoutImage() const;
    // Sets an active painter up for page: size, orientation, scale,
    // offset and rotation.
    void updatePainter(QPainter &painter, VPMLPage *page);
    // One page painted at factor; null when the image cannot be made.
    QImage generateImage(VPMLPage *page);
    // Code 100 for a page generateImage could not make, naming its size.
    Error imageFailure(VPMLPage *page) const;

    static void drawWatermark(const QString &text, VPMLPage *page);

    // Asked before each page: true once the render manager has stopped
    // drawing (the client ends without the task), logged with the page.
    bool isDrawingStoppedAt(int pageIndex) const;

    PrintTask *task() const { return m_task; }
    Printer *printer() const { return m_printer; }
    RenderManager *renderManager() const { return m_renderManager; }
    double factor() const { return m_factor; }
    double scaledFactor() const { return m_scaledFactor; }
    QPointF offset() const { return m_offset; }
    const PrintOverrides &overrides() const { return m_overrides; }

private:
    // The page's size in millimetres, turned when it is printed turned.
    QSizeF orientedSize(VPMLPage *page, bool *transposed = nullptr) const;
    int dotsPerMetre() const;

    PrintTask *m_task = nullptr;
    Printer *m_printer = nullptr;
    RenderManager *m_renderManager = nullptr;
    double m_factor = 0;
    double m_scaledFactor = 0;
    QPointF m_offset{0, 0};
    PrintOverrides m_overrides;
};
