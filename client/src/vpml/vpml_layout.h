#pragma once

#include "vpml_borders.h"
#include "vpml_element.h"

#include <QHash>
#include <QList>
#include <QMarginsF>

// The container box of the page markup. position is the top-left corner of
// the border box in the parent's content coordinates, declaredSize the border
// box (content plus paddings, settled from the content when not declared),
// size the margin box reported to the parent. Children are positioned
// relative to the content box. Owns its children.
class VPMLLayout : public VPMLElement
{
public:
    enum SplitStatus {
        NothingLeft = 0, // nothing remains for later pages
        CurrentPage = 1, // the whole layout went to the current page
        NextPage = 2,    // the whole layout waits for a later page
        Split = 3,       // a part went to the current page, the rest remains
    };

    VPMLLayout();
    explicit VPMLLayout(const QString &id);
    VPMLLayout(const VPMLLayout &) = delete;
    VPMLLayout &operator=(const VPMLLayout &) = delete;
    ~VPMLLayout() override;

    void setStyle(const QStringRef &key, const QStringRef &value) override;
    QSizeF measure(QPaintDevice *device, const QSizeF &offered) override;
    // Used by arranging containers: adds the margins to the point.
    void setPosition(const QPointF &position) override;

    // Positions are in the parent's content coordinates; the current page
    // shows windowTop .. windowTop + pageHeight. What fits goes to target;
    // carry is raised to how far the next page must start above this bottom.
    virtual SplitStatus split(double pageHeight, VPMLLayout *target, double windowTop, double &carry);
    // Shares this box's length among the auto-placed children.
    virtual void arrangeObjects(QPaintDevice *device);
    // origin: the parent's content-box corner (mm, page coordinates); clip:
    // the parent's clip (mm); translation: an extra offset for the outermost
    // call only.
    virtual void paint(QPainter &painter, const QPointF &origin, const QRectF &clip, double scale,
                       const QPointF &translation);

    // Take ownership; children that have no position yet are arranged.
    void addElement(VPMLElement *element);
    void addLayout(VPMLLayout *layout);

    void setOrientation(const QStringRef &text);
    void setSplitable(const QStringRef &text);
    void setRef(const QString &ref);

    QString id() const { return m_id; }
    QString ref() const { return m_ref; }
    int zIndex() const { return m_zIndex; }
    bool isSplitable() const { return m_splitable; }
    int orientation() const { return m_orientation; }
    QMarginsF margins() const { return m_margins; }
    QMarginsF paddings() const { return m_paddings; }
    const VPMLBorders &borders() const { return m_borders; }
    bool isOverflowVisible() const { return m_overflowVisible; }
    QColor backgroundColor() const { return m_backgroundColor; }
    QList<VPMLElement *> elements() const { return m_elements; }
    QList<VPMLLayout *> layouts() const { return m_layouts; }
    QList<VPMLElement *> autoPlacedChildren() const { return m_autoPlacedChildren; }

    // The border box, settling the declared size from the content first.
    QRectF contentRect(QPaintDevice *device, QSizeF offered);
    // Arranges this layout and every descendant, settling their sizes.
    void arrangeTree(QPaintDevice *device);

    // Pre-order; a later layout with the same id replaces an earlier one.
    void collectIds(QHash<QString, VPMLLayout *> &ids);
    // Layouts with a ref below this one, not searched further below them.
    void collectRefLayouts(QList<VPMLLayout *> &refLayouts);
    // Takes over other's children (other is left empty) and clears the ref.
    void absorb(VPMLLayout *other);

    // "a [b [c [d]]]" lengths in mm as top, right, bottom, left; a value
    // without any length leaves margins as they are.
    static void parseMargins(const QStringRef &value, QMarginsF &margins);

protected:
    // Splits every child layout against the window: those placed whole or
    // left with nothing leave the list (the latter are deleted), the others
    // stay for later pages.
    void splitLayouts(double pageHeight, VPMLLayout *target, double windowTop, double &carry);
    static bool hasPadding(const QMarginsF &paddings);

    QList<VPMLElement *> m_elements;
    QList<VPMLLayout *> m_layouts;
    QList<VPMLElement *> m_autoPlacedChildren;
    QString m_id;
    QString m_ref;
    int m_zIndex = 0;
    QMarginsF m_margins;
    QMarginsF m_paddings;
    VPMLBorders m_borders;
    bool m_overflowVisible = true;
    QColor m_backgroundColor;
    int m_orientation = Qt::Horizontal;
    bool m_splitable = false;
};
