/*
 * Lays out, splits and paints a tree of boxes that own their child boxes and leaf elements.
 * Arranging comes first: arrangeTree and contentRect share each box's length among its auto-placed
 * children, then settle any undeclared width or height from the union of the children, and measure
 * caches the result as the margin box. Splitting then walks the settled tree against a page
 * window. It hands whole boxes, or a new part holding a box's leaf elements, to a target page, and
 * reports through carry where the next window must begin. Painting recurses with the parent's
 * content corner and clip, drawing child layouts before leaf elements and borders last.
 */
#include "vpml_layout.h"

#include <QDebug>
#include <QPainter>

#include <algorithm>
#include <cmath>

VPMLLayout::VPMLLayout() = default;

VPMLLayout::VPMLLayout(const QString &id)
    : m_id(id)
{
}

// Children are owned here; absorb and split empty these lists when they hand children on, so each
// child is deleted by exactly one owner.
VPMLLayout::~VPMLLayout()
{
    qDeleteAll(m_layouts);
    qDeleteAll(m_elements);
}

void VPMLLayout::setStyle(const QStringRef &key, const QStringRef &value)
{
    // Only the start of margin, padding and border keys matters: a key that
    // names one side still sets all four from the value.
    if (key.startsWith(QLatin1String("margin")))
        parseMargins(value, m_margins);
    else if (key.startsWith(QLatin1String("padding")))
        parseMargins(value, m_paddings);
    else if (key.startsWith(QLatin1String("border")))
        m_borders.setStyle(key, value);
    else if (key == QLatin1String("overflow"))
        m_overflowVisible = value == QLatin1String("visible");
    else if (key == QLatin1String("backgroundColor"))
        m_backgroundColor = parseColor(value);
    else if (key == QLatin1String("zIndex"))
        m_zIndex = value.toInt();
}

QSizeF VPMLLayout::measure(QPaintDevice *device, const QSizeF &offered)
{
    // A box may be empty along one side (a table of columns without width):
    // a size once known is kept all the same, or every measure would arrange
    // the box again.
    if (m_size.width() >= 0 && m_size.height() >= 0)
        return m_size;
    // Either declared side counts: a box declared 80 wide with no height is settled with 80
    // offered, not with the parent's offer.
    const bool declared = m_declaredSize.width() > 0 || m_declaredSize.height() > 0;
    const QRectF box = contentRect(device, declared ? m_declaredSize : offered);
    // Margins lie outside the border box: a 50 x 20 box with 5 mm margins all round reports 60 x
    // 30.
    m_size = QSizeF(box.width() + m_margins.left() + m_margins.right(),
                    box.height() + m_margins.top() + m_margins.bottom());
    return m_size;
}

void VPMLLayout::setPosition(const QPointF &position)
{
    // position holds the border-box corner, so the margin is added to the margin-box corner an
    // arranger gives: (10, 0) with a left margin of 2 and a top margin of 3 is stored as (12, 3).
    m_position = position + QPointF(m_margins.left(), m_margins.top());
    m_autoPlaced = false;
}

VPMLLayout::SplitStatus VPMLLayout::split(double pageHeight, VPMLLayout *target, double windowTop,
                                          double &carry)
{
    qDebug() << "split :" << m_position << m_declaredSize << windowTop << pageHeight << carry;
    // bottom is the window's lower edge in the same coordinates as m_position; a box ending at or
    // above it goes whole to target, which takes it over, and splitLayouts then unlinks it without
    // deleting it.
    const double bottom = pageHeight + windowTop;
    if (bottom >= m_position.y() + m_declaredSize.height()) {
        qDebug() << "current page.";
        target->addLayout(this);
        return CurrentPage;
    }
    // A box starting at or below the window's bottom is left untouched and waits for a later
    // window.
    if (m_position.y() >= bottom) {
        qDebug() << "next page." << m_position;
        return NextPage;
    }

    // A box without child layouts cannot be cut: its own elements decide whether it is spent, goes
    // to this page, or pulls the next window up.
    if (m_layouts.isEmpty()) {
        qDebug() << "can't split layout.";
        if (m_elements.isEmpty())
            return NothingLeft;
        // Taller than any page: cutting it off here is the best there is.
        if (m_declaredSize.height() > pageHeight) {
            target->addLayout(this);
            return CurrentPage;
        }
        // carry makes the next window begin at this box's top: a window of 0..200 and a box at y
        // 180 give carry 20, so the next page starts at 180. The largest carry among straddling
        // boxes wins.
        carry = std::max(carry, bottom - m_position.y());
        return NextPage;
    }

    qDebug() << "need to split layout.";
    // A straddling box with children is split. A new part with the same z order and declared size,
    // placed at this box's position, takes every leaf element of this box to the current page, and
    // the child layouts are split against the window shifted into this box's coordinates.
    auto *part = new VPMLLayout;
    part->m_zIndex = m_zIndex;
    part->m_declaredSize = m_declaredSize;
    part->placeAt(m_position);
    for (VPMLElement *element : qAsConst(m_elements)) {
        // Moved elements leave the arranging queue, so this box never positions elements it no
        // longer holds.
        m_autoPlacedChildren.removeAll(element);
        part->addElement(element);
    }
    m_elements.clear();
    // Shifting windowTop by this box's y keeps carry comparable, because carry is a distance above
    // the window bottom and that distance is the same in every coordinate system.
    splitLayouts(pageHeight, part, windowTop - m_position.y(), carry);
    // An empty part is dropped rather than adding an empty box to the page.
    if (part->m_layouts.isEmpty() && part->m_elements.isEmpty())
        delete part;
    else
        target->addLayout(part);
    // With every child layout placed, this box is spent and the caller deletes it; otherwise it
    // stays for later pages, holding only the layouts still to come.
    return m_layouts.isEmpty() ? NothingLeft : Split;
}

void VPMLLayout::splitLayouts(double pageHeight, VPMLLayout *target, double windowTop, double &carry)
{
    // i advances only past children that stay; removing a child shifts the next one into slot i.
    for (int i = 0; i < m_layouts.size();) {
        VPMLLayout *child = m_layouts.at(i);
        const SplitStatus status = child->split(pageHeight, target, windowTop, carry);
        if (status == NextPage || status == Split) {
            ++i;
            continue;
        }
        // CurrentPage children now belong to target, so they are only unlinked; NothingLeft ones
        // are also deleted.
        m_layouts.removeAt(i);
        m_autoPlacedChildren.removeAll(child);
        if (status == NothingLeft)
            delete child;
    }
}

void VPMLLayout::arrangeObjects(QPaintDevice *device)
{
    // Only children queued when added as auto-placed are arranged here; the others keep their
    // positions.
    if (m_autoPlacedChildren.isEmpty())
        return;

    // A lone child sits at the content corner and, when its own size is unknown, fills the whole
    // declared box.
    if (m_autoPlacedChildren.size() == 1) {
        VPMLElement *child = m_autoPlacedChildren.first();
        child->placeAt(QPointF(0, 0));
        if (isMeasured(m_declaredSize) && !isMeasured(child->declaredSize()))
            child->setSize(m_declaredSize);
        return;
    }

    // along reads a size in the arranging direction and across reads the other one, so one loop
    // serves both orientations.
    const bool horizontal = m_orientation == Qt::Horizontal;
    const auto along = [horizontal](const QSizeF &s) { return horizontal ? s.width() : s.height(); };
    const auto across = [horizontal](const QSizeF &s) { return horizontal ? s.height() : s.width(); };

    // A child that cannot tell its length (a text of automatic size
    // measures -1) takes the room its siblings leave, never less than none.
    double total = 0;
    double crossMax = 0;
    int automatic = 0;
    for (VPMLElement *child : qAsConst(m_autoPlacedChildren)) {
        const QSizeF measured = child->measure(device, m_declaredSize);
        if (along(measured) >= 0)
            total += along(measured);
        else
            ++automatic;
        crossMax = std::max(crossMax, across(measured));
    }
    // With nothing to share, the queue is left as it is, so a later call can arrange the children
    // again.
    if (total == 0 && automatic == 0) {
        qInfo() << (horizontal ? "zero total width" : "zero total height");
        return;
    }

    // The length shared out is the declared box, else the cached margin box, else just what the
    // children need side by side.
    QSizeF box;
    if (isMeasured(m_declaredSize))
        box = m_declaredSize;
    else if (isMeasured(m_size))
        box = m_size;
    else
        box = horizontal ? QSizeF(total, crossMax) : QSizeF(crossMax, total);

    // left is the room beyond the measured lengths; it is split equally among the automatic
    // children, and std::max keeps the division defined when there are none.
    const double left = std::max(0.0, along(box) - total);
    // Measured children share the whole length, or what the automatic ones
    // leave of it.
    const double measuredRoom = automatic > 0 ? std::min(total, along(box)) : along(box);
    // Example, horizontal, in a box 100 wide with children of 20 and 30 plus one automatic child:
    // total 50, left 50 and measuredRoom 50 give shares of 20, 30 and 50. Without the automatic
    // child the measured ones stretch to 100 * 20 / 50 = 40 and 60.
    double offset = 0;
    for (VPMLElement *child : qAsConst(m_autoPlacedChildren)) {
        // The child is measured again with no room offered; a negative length marks an automatic
        // child.
        const double length = along(child->measure(device, QSizeF(-1, -1)));
        double share = left / std::max(automatic, 1);
        if (length >= 0)
            share = total > 0 ? measuredRoom * length / total : 0;
        // Each child spans the full cross extent of the box and starts where the previous share
        // ended; for layout children, setPosition adds their margins on top of this point.
        if (horizontal) {
            child->setPosition(QPointF(offset, 0));
            child->setSize(QSizeF(share, box.height()));
        } else {
            child->setPosition(QPointF(0, offset));
            child->setSize(QSizeF(box.width(), share));
        }
        offset += share;
    }
    // Cleared after a full arrangement, so later contentRect calls do not arrange these children
    // again.
    m_autoPlacedChildren.clear();
}

void VPMLLayout::paint(QPainter &painter, const QPointF &origin, const QRectF &clip, double scale,
                       const QPointF &translation)
{
    painter.save();
    painter.translate(translation * scale);

    QPaintDevice *device = painter.device();
    // Offered nothing, contentRect returns the size already settled during arranging, or settles
    // it now from the children.
    const QRectF box = contentRect(device, QSizeF(-1, -1)).translated(origin);
    // Visible overflow hands the parent's clip down unchanged; otherwise the children are also
    // kept inside this border box.
    const QRectF clipBox = m_overflowVisible ? clip : clip.intersected(box);

    if (m_backgroundColor.isValid())
        painter.fillRect(scaledRect(box, scale), m_backgroundColor);

    // Paddings shrink the box from each side: a 50 mm wide box with 2 mm paddings gives 46 mm of
    // content starting 2 mm in.
    const QRectF content(box.left() + m_paddings.left(), box.top() + m_paddings.top(),
                         box.width() - m_paddings.left() - m_paddings.right(),
                         box.height() - m_paddings.top() - m_paddings.bottom());

    // zIndex orders sibling layouts only; equal ones keep document order.
    QList<VPMLLayout *> layouts = m_layouts;
    std::stable_sort(layouts.begin(), layouts.end(),
                     [](const VPMLLayout *a, const VPMLLayout *b) { return a->m_zIndex < b->m_zIndex; });
    for (VPMLLayout *layout : qAsConst(layouts))
        layout->paint(painter, content.topLeft(), clipBox, scale, QPointF(0, 0));

    // Set after the children painted, so overflow clips leaves only (ours and,
    // through the clip passed down, those of nested layouts).
    painter.setClipRect(scaledRect(clipBox, scale), Qt::ReplaceClip);
    const bool padded = hasPadding(m_paddings);
    for (VPMLElement *element : qAsConst(m_elements)) {
        QRectF rect = element->geometry(device);
        // With paddings, each element's rect loses the horizontal and vertical padding totals, so
        // a 40 x 10 element in a box padded 2 mm all round draws at 36 x 6.
        if (padded) {
            rect.setWidth(rect.width() - m_paddings.left() - m_paddings.right());
            rect.setHeight(rect.height() - m_paddings.top() - m_paddings.bottom());
        }
        element->draw(painter, rect.translated(content.topLeft()), scale);
    }

    // Clipping is switched off so the borders, drawn on the border box edge, are never cut by the
    // content clip.
    painter.setClipping(false);
    m_borders.draw(painter, box, scale);
    painter.restore();
}

// Every added child is owned and deleted with this box; auto-placed ones also join the queue that
// arrangeObjects consumes.
void VPMLLayout::addElement(VPMLElement *element)
{
    m_elements.append(element);
    if (element->isAutoPlaced())
        m_autoPlacedChildren.append(element);
}

void VPMLLayout::addLayout(VPMLLayout *layout)
{
    m_layouts.append(layout);
    if (layout->isAutoPlaced())
        m_autoPlacedChildren.append(layout);
}

void VPMLLayout::setOrientation(const QStringRef &text)
{
    m_orientation = parseOrientation(text);
}

void VPMLLayout::setSplitable(const QStringRef &text)
{
    // Only the exact text true enables splitting; anything else, True included, disables it.
    m_splitable = text == QLatin1String("true");
}

void VPMLLayout::setRef(const QString &ref)
{
    m_ref = ref;
}

QRectF VPMLLayout::contentRect(QPaintDevice *device, QSizeF offered)
{
    // A measured declared size is final: the children are neither arranged nor measured again.
    if (isMeasured(m_declaredSize))
        return QRectF(m_position, m_declaredSize);

    arrangeObjects(device);

    // room is what remains of the offer to the right of and below this box's corner, less the
    // paddings.
    QSizeF room = offered - QSizeF(m_position.x(), m_position.y());
    if (hasPadding(m_paddings))
        room -= QSizeF(m_paddings.left() + m_paddings.right(), m_paddings.top() + m_paddings.bottom());

    QRectF content;
    // United with an empty rect, the first child's rect is taken as it is, so content spans from
    // the leftmost and topmost child to the farthest edges.
    for (VPMLLayout *layout : qAsConst(m_layouts))
        content = content.united(QRectF(layout->position(), layout->measure(device, room)));
    for (VPMLElement *element : qAsConst(m_elements))
        content = content.united(QRectF(element->position(), element->measure(device, room)));

    // Only undeclared sides are settled, measured from the origin to the far child edge plus
    // paddings: a child at x 5 that is 40 wide, with 2 mm paddings, gives 2 + 5 + 40 + 2 = 49.
    if (m_declaredSize.width() <= 0)
        m_declaredSize.setWidth(m_paddings.left() + content.x() + content.width() + m_paddings.right());
    if (m_declaredSize.height() <= 0)
        m_declaredSize.setHeight(m_paddings.top() + content.y() + content.height() + m_paddings.bottom());
    return QRectF(m_position, m_declaredSize);
}

void VPMLLayout::arrangeTree(QPaintDevice *device)
{
    // Arranging first gives the children their positions and shares before contentRect unites
    // them; descendants follow once this box is settled.
    arrangeObjects(device);
    contentRect(device, m_declaredSize);
    for (VPMLLayout *layout : qAsConst(m_layouts))
        layout->arrangeTree(device);
}

void VPMLLayout::collectIds(QHash<QString, VPMLLayout *> &ids)
{
    // Layouts without an id are skipped but still searched below.
    if (!m_id.isEmpty())
        ids.insert(m_id, this);
    for (VPMLLayout *layout : qAsConst(m_layouts))
        layout->collectIds(ids);
}

void VPMLLayout::collectRefLayouts(QList<VPMLLayout *> &refLayouts)
{
    for (VPMLLayout *layout : qAsConst(m_layouts)) {
        // The search stops at a placeholder, so refs nested inside it are not collected, and this
        // box itself is never included.
        if (layout->m_ref.isEmpty())
            layout->collectRefLayouts(refLayouts);
        else
            refLayouts.append(layout);
    }
}

void VPMLLayout::absorb(VPMLLayout *other)
{
    // other's lists are cleared after the copy so that its destructor does not delete the children
    // now owned here; the moved children are not queued for arranging.
    m_layouts.append(other->m_layouts);
    m_elements.append(other->m_elements);
    other->m_layouts.clear();
    other->m_elements.clear();
    other->m_autoPlacedChildren.clear();
    // A splitable source zeroes the declared height, which contentRect's settling treats as an
    // undeclared side.
    if (other->m_splitable)
        m_declaredSize.setHeight(0);
    // Clearing the ref stops this box from counting as a placeholder in collectRefLayouts.
    m_ref.clear();
}

void VPMLLayout::parseMargins(const QStringRef &value, QMarginsF &margins)
{
    const QVector<QStringRef> pieces = expandEdgeValues(value);
    if (pieces.isEmpty())
        return;
    // QMarginsF takes left, top, right, bottom while the pieces come as top, right, bottom, left,
    // hence the reordering: pieces[3] is the left side.
    margins = QMarginsF(parseLength(pieces[3], Millimetre), parseLength(pieces[0], Millimetre),
                        parseLength(pieces[1], Millimetre), parseLength(pieces[2], Millimetre));
}

bool VPMLLayout::hasPadding(const QMarginsF &paddings)
{
    // Paddings within 1e-12 of zero count as none, so rounding noise does not shrink element rects
    // when painting.
    const double limit = 1e-12;
    return std::abs(paddings.left()) > limit || std::abs(paddings.top()) > limit
        || std::abs(paddings.right()) > limit || std::abs(paddings.bottom()) > limit;
}
