/*
 * Turns a page of the markup into printable pages. setPageLayout fixes the paper and margins, and
 * mergeLayout fills placeholder layouts by id from a shared root. layout arranges the tree
 * together with its header and footer and sizes the paper. For a splitable page taller than its
 * body, it then cuts the page into new pages that take over its layouts, share the header and
 * footer, and each remember the vertical window they show. draw paints the header, the footer and
 * that window of the body.
 */
#include "vpml_page.h"

#include "vpml_page_header_footer.h"

#include <QDebug>
#include <QPageSize>
#include <QPainter>

#include <algorithm>
#include <cmath>

VPMLPage::VPMLPage()
{
    // The page box sits at the origin of the paint area.
    placeAt(QPointF(0, 0));
}

VPMLPage::~VPMLPage()
{
    // Split pages are owned here, and each split page owns the layouts it took over.
    qDeleteAll(m_splitPages);
}

void VPMLPage::setPageLayout(const QStringRef &width, const QStringRef &height, const QStringRef &margins,
                             const QStringRef &splitable)
{
    // An empty value keeps the previous splitable setting.
    if (!splitable.isEmpty())
        m_splitable = parseBool(splitable, false);
    // Margins are reset first, because parseMargins leaves them untouched for a value without any
    // length.
    m_paperMargins = QMarginsF();
    parseMargins(margins, m_paperMargins);

    m_pageLayout.setMode(QPageLayout::StandardMode);
    m_pageLayout.setOrientation(QPageLayout::Portrait);
    m_pageLayout.setUnits(QPageLayout::Millimeter);
    const QSizeF paper = parseSize(width, height);
    setPaperSize(paper);

    // Paper that Qt does not take whole (a length missing) has no margins
    // yet; a length that is given still loses them, or the paper made from
    // the content would come out wider than asked for.
    const QSizeF paint = hasPaperSize()
        ? paintSize()
        : QSizeF(std::max(0.0, paper.width() - m_paperMargins.left() - m_paperMargins.right()),
                 std::max(0.0, paper.height() - m_paperMargins.top() - m_paperMargins.bottom()));
    // A splitable page declares no height, so its content settles how far it flows before
    // splitting.
    m_declaredSize = m_splitable ? QSizeF(paint.width(), 0) : paint;
    qDebug() << "page layout:" << m_pageLayout << paint << pageSize();
}

bool VPMLPage::hasPaperSize() const
{
    // Qt takes paper of zero width or height as valid.
    return m_pageLayout.isValid() && !m_pageLayout.fullRect().isEmpty();
}

void VPMLPage::setPaperSize(const QSizeF &size)
{
    // Margins come from the valid layout, or from the parsed ones while there is none; they are
    // reapplied after the size is set with zero minimum margins.
    const QMarginsF margins = hasPaperSize() ? m_pageLayout.margins() : m_paperMargins;
    m_pageLayout.setPageSize(QPageSize(size, QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch),
                             QMarginsF());
    m_pageLayout.setMargins(margins);
}

void VPMLPage::setPageLayout(const QPageLayout &pageLayout)
{
    m_pageLayout = pageLayout;
    qDebug() << "page layout:" << m_pageLayout;
}

void VPMLPage::setHeader(const std::shared_ptr<VPMLPageHeaderFooter> &header)
{
    m_header = header;
}

void VPMLPage::setFooter(const std::shared_ptr<VPMLPageHeaderFooter> &footer)
{
    m_footer = footer;
}

void VPMLPage::mergeLayout(VPMLLayout *root)
{
    QList<VPMLLayout *> placeholders;
    collectRefLayouts(placeholders);
    QHash<QString, VPMLLayout *> sources;
    root->collectIds(sources);
    for (VPMLLayout *placeholder : qAsConst(placeholders)) {
        // A ref naming no id leaves its placeholder untouched; a second placeholder with the same
        // ref absorbs nothing, because the first has emptied the source.
        VPMLLayout *source = sources.value(placeholder->ref());
        if (source)
            placeholder->absorb(source);
    }
}

QSizeF VPMLPage::pageSize() const
{
    return m_pageLayout.fullRect().size();
}

QSizeF VPMLPage::paintSize() const
{
    return m_pageLayout.paintRect().size();
}

int VPMLPage::orientation() const
{
    const QSizeF size = pageSize();
    // Square paper counts as portrait.
    return size.height() < size.width() ? QPageLayout::Landscape : QPageLayout::Portrait;
}

QVector<VPMLPage *> VPMLPage::layout(QPaintDevice *device)
{
    // The header and footer are arranged as well, because split and draw read their settled
    // heights.
    arrangeTree(device);
    if (m_header)
        m_header->arrangeTree(device);
    if (m_footer)
        m_footer->arrangeTree(device);

    if (!m_splitable || !hasPaperSize()) {
        // Paper follows the box: for a page without a size that is its
        // content plus the margins.
        const QMarginsF margins = hasPaperSize() ? m_pageLayout.margins() : m_paperMargins;
        // Example: content of 170 x 250 with 20 mm margins all round gives paper of 210 x 290.
        setPaperSize(QSizeF(margins.left() + m_declaredSize.width() + margins.right(),
                            margins.top() + m_declaredSize.height() + margins.bottom()));
    } else if (m_declaredSize.width() <= 0 || m_declaredSize.height() <= 0) {
        m_declaredSize = paintSize();
    }
    // Content shorter than the paint area is stretched to it, so a splitable page fills at least
    // one sheet.
    if (m_splitable && paintSize().height() > m_declaredSize.height())
        m_declaredSize.setHeight(paintSize().height());
    return split();
}

QVector<VPMLPage *> VPMLPage::split()
{
    // The body is what the header and footer leave of the paint area.
    double bodyHeight = paintSize().height();
    if (m_header)
        bodyHeight -= m_header->declaredSize().height();
    if (m_footer)
        bodyHeight -= m_footer->declaredSize().height();
    qDebug() << "arrange page size :" << m_pageLayout << paintSize() << pageSize() << m_declaredSize;

    // The negated comparisons also catch NaN; a page that does not flow, or that fits its body,
    // stays a single page: itself.
    if (!m_splitable || !(bodyHeight > 0) || !(m_declaredSize.height() > bodyHeight))
        return {this};

    // Every round cuts one window of the flowing page. Rounds that place
    // nothing are kept only while the window still moves down, and the
    // number of rounds is capped, so content at a hostile depth cannot keep
    // the split going.
    double offset = 0;
    for (int round = 0; !m_layouts.isEmpty(); ++round) {
        if (round == MaximumSplitPages) {
            qWarning() << "page split stopped after" << round << "pages;" << m_layouts.size()
                       << "layouts are left out";
            break;
        }
        auto *page = new VPMLPage;
        page->setPageLayout(m_pageLayout);
        // m_offset is the top of the body window this page shows, in the flowing page's
        // coordinates.
        page->m_offset = offset;
        page->m_header = m_header;
        page->m_footer = m_footer;
        qDebug() << "begin to split new page :" << m_pageLayout;

        double carry = 0;
        // Layouts that fit move from this page's list to the new page; straddling leaves raise
        // carry.
        splitLayouts(bodyHeight, page, offset, carry);
        // Only layouts are checked, because splitting hands content to the new page only as
        // layouts.
        const bool placed = !page->m_layouts.isEmpty();
        if (placed)
            m_splitPages.append(page);
        else
            delete page;

        // Example: with a body of 200 and a carry of 20 from a box starting at 180, the next
        // window begins at 180 rather than 200.
        const double next = offset + bodyHeight - carry;
        if (!placed && !(next > offset && std::isfinite(next))) {
            qWarning() << "page split makes no progress;" << m_layouts.size() << "layouts are left out";
            break;
        }
        offset = next;
    }

    qDebug() << "final page split page size :" << m_splitPages.size();
    // Page numbers are set only once the count is known, since every page shows both.
    for (int i = 0; i < m_splitPages.size(); ++i) {
        m_splitPages[i]->m_pageNumber = i + 1;
        m_splitPages[i]->m_pageCount = m_splitPages.size();
    }
    return m_splitPages;
}

void VPMLPage::draw(QPainter &painter, double scale)
{
    const QSizeF paint = paintSize();
    const QRectF paintArea(QPointF(0, 0), paint);
    const QString current = QString::number(m_pageNumber);
    const QString total = QString::number(m_pageCount);

    double headerHeight = 0;
    if (m_header) {
        headerHeight = m_header->declaredSize().height();
        m_header->paintNumbered(painter, m_header->position(), paintArea, scale, current, total);
    }
    if (m_footer) {
        // The footer is placed so that its bottom meets the bottom of the paint area.
        const QPointF origin(0, paint.height() - m_footer->declaredSize().height());
        m_footer->paintNumbered(painter, origin, paintArea, scale, current, total);
    }
    // The clip is the window in the body's coordinates, and the translation moves the window's top
    // just under the header: an offset of 180 with a 15 mm header gives -165, so y 180 is drawn at
    // 15.
    VPMLLayout::paint(painter, position(), QRectF(0, m_offset, paint.width(), paint.height()), scale,
                      QPointF(0, headerHeight - m_offset));
}
