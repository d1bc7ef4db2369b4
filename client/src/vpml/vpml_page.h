#pragma once

#include "vpml_layout.h"

#include <QPageLayout>
#include <QVector>

#include <memory>

class VPMLPageHeaderFooter;

// One "page" of the markup: a box with its paper, an optional header and
// footer, and the cutting of a flowing (splitable) page into as many printed
// pages as its content needs. Lengths are millimetres.
class VPMLPage : public VPMLLayout
{
public:
    // A split stops after cutting this many windows, printed or empty.
    static constexpr int MaximumSplitPages = 1000;

    VPMLPage();
    ~VPMLPage() override;

    // A page is also a box inside its own split and may be drawn as one.
    using VPMLLayout::draw;
    using VPMLLayout::split;

    // The "width", "height", "margins" and "splitable" texts of the element.
    void setPageLayout(const QStringRef &width, const QStringRef &height, const QStringRef &margins,
                       const QStringRef &splitable);
    void setPageLayout(const QPageLayout &pageLayout);
    void setHeader(const std::shared_ptr<VPMLPageHeaderFooter> &header);
    void setFooter(const std::shared_ptr<VPMLPageHeaderFooter> &footer);
    // Fills this page's placeholders (layouts with a ref) from root's tree,
    // which stays the caller's.
    void mergeLayout(VPMLLayout *root);

    // The printable pages: this page, or the pages it was cut into (owned by
    // this page).
    QVector<VPMLPage *> layout(QPaintDevice *device);
    // The painter is set up for this page; scale is device units per mm.
    void draw(QPainter &painter, double scale);

    QPageLayout pageLayout() const { return m_pageLayout; }
    QSizeF pageSize() const;
    QSizeF paintSize() const;
    // 1 (landscape) when the paper is less tall than wide, else 0.
    int orientation() const;
    double offset() const { return m_offset; }
    int pageNumber() const { return m_pageNumber; }
    int pageCount() const { return m_pageCount; }
    std::shared_ptr<VPMLPageHeaderFooter> header() const { return m_header; }
    std::shared_ptr<VPMLPageHeaderFooter> footer() const { return m_footer; }

private:
    QVector<VPMLPage *> split();
    bool hasPaperSize() const;
    void setPaperSize(const QSizeF &size);

    QPageLayout m_pageLayout;
    QVector<VPMLPage *> m_splitPages;
    double m_offset = 0;
    int m_pageNumber = 1;
    int m_pageCount = 1;
    std::shared_ptr<VPMLPageHeaderFooter> m_header;
    std::shared_ptr<VPMLPageHeaderFooter> m_footer;
    // Qt drops margins given to paper without a size; a page sized by its
    // content gets them once its size is known.
    QMarginsF m_paperMargins;
};
