#include "render.h"

#include "configuration.h"
#include "general_config.h"
#include "global.h"
#include "global_index.h"
#include "log_excerpt.h"
#include "print_document.h"
#include "print_task.h"
#include "printer/printer.h"
#include "process_period.h"
#include "render_manager.h"
#include "vpml_page.h"
#include "vpml_text.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QPainter>
#include <QRandomGenerator>

#include <cmath>

namespace {

constexpr int DefaultResolution = 203;
// Watermark tiles: the text's style and the grid it repeats on, in mm.
const char *const WatermarkStyle = "fontSize:30;alpha:0.3;rotation:30;wrap:false;fontWeight:bold;";
constexpr double WatermarkColumn = 80;
constexpr double WatermarkRow = 30;
// The scratch image pages are laid out on, in mm.
constexpr double LayoutImageSide = 10;
// Just off a half turn: pages printed upside down have always been turned
// by this much, and their output stays the same.
constexpr double HalfTurn = 180.01;

} // namespace

Render::Render(PrintTask *task)
    : m_task(task)
{
}

QString Render::outputFileName(const QString &extension, int pageIndex)
{
    QDir folder(Global::programPath());
    const QString output = QStringLiteral("output");
    // When the folder cannot be made, the name still points into it: the
    // writer then fails and says so, and no file lands beside the program.
    folder.mkpath(output);
    const QString path = folder.absoluteFilePath(output);

    const QDateTime now = QDateTime::currentDateTime();
    // "_" keeps counter and page apart: 1 + 23 and 12 + 3 would meet. The
    // file server answers anyone who can reach it, so the name also carries
    // a part nobody can guess: only the page that got the URL finds the file.
    return QDir::toNativeSeparators(path) + QDir::separator() + now.toString(QStringLiteral("yyyyMMdd_"))
        + now.toString(QStringLiteral("hhmmss_zzz_")) + QString::number(GlobalIndex::instance()->next())
        + QLatin1Char('_') + QString::number(pageIndex) + QLatin1Char('_') + unguessableNamePart() + extension;
}

QString Render::unguessableNamePart()
{
    quint32 words[UnguessableNameBits / 32];
    QRandomGenerator::system()->fillRange(words);
    QByteArray bytes;
    for (quint32 word : words)
        bytes.append(reinterpret_cast<const char *>(&word), int(sizeof word));
    return QString::fromLatin1(bytes.toHex());
}

double Render::factorForResolution(int dpi)
{
    return static_cast<double>(static_cast<float>(dpi) / 25.4f);
}

bool Render::init()
{
    if (!m_task) {
        qDebug() << "Invalid task.";
        return false;
    }
    m_printer = m_task->printer();
    if (!m_printer) {
        qDebug() << "Invalid printing config.";
        return false;
    }
    m_overrides.load(m_task->getTaskData().printingConfig, m_printer);
    m_renderManager = m_printer->renderManager();
    if (!m_renderManager) {
        qDebug() << "Invalid render manager.";
        return false;
    }
    return true;
}

bool Render::isDrawingStoppedAt(int pageIndex) const
{
    if (!m_renderManager || !m_renderManager->isDrawingStopped())
        return false;
    qWarning() << "Task" << logExcerpt(m_task->taskID()) << "stops before its page" << pageIndex
               << ": the client ends without it";
    return true;
}

bool Render::preRender()
{
    m_factor = factorForResolution(m_printer ? m_printer->resolution() : DefaultResolution);
    qDebug() << "scale factor : " << m_factor;

    m_scaledFactor = m_factor;
    const double pageScale = m_printer ? m_printer->pageScale() : 1.0;
    if (pageScale != 1.0)
        m_scaledFactor = pageScale * m_factor;

    // Previews show the page as designed, not where one printer puts it.
    m_offset = QPointF(0, 0);
    if (m_printer && !(m_task && m_task->isPreview()))
        m_offset = m_printer->offset() * m_factor;
    return true;
}

QVector<VPMLPage *> Render::preProcess(PrintTask *task, QPaintDevice *device)
{
    QVector<VPMLPage *> result;
    if (!task)
        return result;
    const QString watermark = Configuration::instance()->generalConfig()->waterMark();
    const bool masked = task->getTaskData().desensitized;

    const QVector<PrintDocument *> documents = task->documents();
    for (const PrintDocument *document : documents) {
        const QVector<VPMLPage *> pages = document->pages();
        for (int index = 0; index < pages.size(); ++index) {
            VPMLPage *page = pages.at(index);
            if (!page) {
                qDebug() << "Invalid page index" << index;
                continue;
            }
            const QVector<VPMLPage *> laidOut = page->layout(device);
            if (masked) {
                qDebug() << "add water mark ";
                for (VPMLPage *printed : laidOut)
                    drawWatermark(watermark, printed);
            }
            result += laidOut;
        }
    }
    return result;
}

QVector<VPMLPage *> Render::layoutPages()
{
    QImage scratch = layoutImage();
    return preProcess(m_task, &scratch);
}

QImage Render::layoutImage() const
{
    const int side = qRound(LayoutImageSide * m_factor);
    QImage scratch(side, side, QImage::Format_RGBA8888_Premultiplied);
    scratch.fill(Qt::white);
    scratch.setDotsPerMeterX(dotsPerMetre());
    scratch.setDotsPerMeterY(dotsPerMetre());
    return scratch;
}

void Render::drawWatermark(const QString &text, VPMLPage *page)
{
    if (!page)
        return;
    static const QString style = QString::fromLatin1(WatermarkStyle);
    const QVector<QStringRef> parts = style.splitRef(QLatin1Char(';'), Qt::SkipEmptyParts);

    // Tiles start at the bottom-right corner; the last row and column reach
    // past the top and left edges so the whole page is covered.
    const QSizeF size = page->pageSize();
    for (double y = size.height(); y > -WatermarkRow; y -= WatermarkRow) {
        for (double x = size.width(); x > -WatermarkColumn; x -= WatermarkColumn) {
            auto *element = new VPMLText;
            element->setValue(text);
            for (const QStringRef &part : parts) {
                const int colon = part.indexOf(QLatin1Char(':'));
                if (colon > 0)
                    element->setStyle(part.left(colon), part.mid(colon + 1));
            }
            element->placeAt(QPointF(x, y));
            page->addElement(element);
        }
    }
}

QSizeF Render::orientedSize(VPMLPage *page, bool *transposed) const
{
    QSizeF size = page->pageSize();
    const int printerOrientation = m_printer ? m_printer->orientation() : 0;
    const bool turn = m_overrides.autoOrientation() && printerOrientation != page->orientation();
    if (turn)
        size.transpose();
    if (transposed)
        *transposed = turn;
    return size;
}

int Render::dotsPerMetre() const
{
    return static_cast<int>(std::floor(m_factor * 1000));
}

void Render::updatePainter(QPainter &painter, VPMLPage *page)
{
    bool transposed = false;
    const QSizeF size = orientedSize(page, &transposed);
    qInfo() << "Desired layout :" << size;

    const double wf = size.width() * m_factor;
    const double hf = size.height() * m_factor;
    const double ws = size.width() * m_scaledFactor;
    const double hs = size.height() * m_scaledFactor;

    painter.resetTransform();
    painter.setViewTransformEnabled(true);
    // The viewport against the unscaled window applies pageScale and moves
    // the page by the printer offset.
    painter.setViewport(QRect(m_offset.toPoint(), QSizeF(ws, hs).toSize()));
    painter.setWindow(QRect(0, 0, static_cast<int>(std::floor(wf)), static_cast<int>(std::floor(hf))));

    if (transposed) {
        painter.rotate(90);
        painter.translate(0, -wf);
    }
    if (m_task && m_task->isPreview())
        return;

    const int a = static_cast<int>(transposed ? wf : hf);
    const int b = static_cast<int>(transposed ? hf : wf);
    switch (m_overrides.rotate()) {
    case 1:
        painter.rotate(90);
        painter.translate(QPoint(0, -a));
        break;
    case 2:
        painter.rotate(HalfTurn);
        painter.translate(QPoint(-b, -a));
        break;
    default:
        break;
    }
}

Error Render::imageFailure(VPMLPage *page) const
{
    // As the markup gave it, whatever way it is printed.
    const QSizeF millimetres = page->pageSize();
    const QSize dots = (millimetres * m_factor).toSize();
    Error error(Error::FailedToCreateImage);
    error.setDetail(QT_TRANSLATE_NOOP("QObject", "A page of %1 mm cannot be made into an image of %2 dots."),
                    {QStringLiteral("%1 x %2").arg(millimetres.width()).arg(millimetres.height()),
                     QStringLiteral("%1 x %2").arg(dots.width()).arg(dots.height())});
    return error;
}

QImage Render::generateImage(VPMLPage *page)
{
    ProcessPeriod period(QStringLiteral("generateImage"));
    period.log(QStringLiteral("begin"));

    const QSize size = (orientedSize(page) * m_factor).toSize();
    QImage image;
    // Sizes come from the request: refuse what no label printer could take
    // rather than let every worker allocate gigabytes.
    if (qint64(size.width()) * size.height() <= MaximumImagePixels)
        image = QImage(size, QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) {
        qCritical() << "Failed to init image :" << size;
        return image;
    }
    image.fill(Qt::white);
    image.setDotsPerMeterX(dotsPerMetre());
    image.setDotsPerMeterY(dotsPerMetre());

    QPainter painter;
    if (!painter.begin(&image)) {
        qCritical() << "Begin painter failed!";
        return image;
    }
    updatePainter(painter, page);
    page->draw(painter, m_factor);
    if (!painter.end())
        qWarning() << "Failed to complete painting";
    period.log(QStringLiteral("end"));
    return image;
}
