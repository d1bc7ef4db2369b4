/*
 * Builds an element tree from markup in one streaming pass: loadXml dispatches start, end and
 * character tokens, startElement makes elements through the read methods and attaches them to
 * m_current, and each start tag records in m_open what its end tag must undo (pop the container
 * stack, restore the outer band or table state). A later page or root layout replaces what came
 * before, and the replaced trees and bands are parked in m_droppedTrees and m_droppedBands until
 * the call ends, since the reading state may still point into them. On success the page or root
 * layout is returned and the images reachable from it join the resources; on failure everything
 * read in the call is deleted.
 */
#include "vpml_parser.h"

#include "log_excerpt.h"
#include "vpml_barcode.h"
#include "vpml_circle.h"
#include "vpml_image.h"
#include "vpml_line.h"
#include "vpml_page.h"
#include "vpml_page_header_footer.h"
#include "vpml_page_index.h"
#include "vpml_rect.h"
#include "vpml_rich_text.h"
#include "vpml_round_rect.h"
#include "vpml_table.h"
#include "vpml_table_cell.h"
#include "vpml_table_header.h"
#include "vpml_text.h"

#include <QDebug>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// The imageType value whose source is looked up by bind code in m_dynamicImages instead of taken
// from src.
const int kDynamicImageType = 2;

QString depthError()
{
    return QStringLiteral("Markup nested deeper than %1 levels").arg(VPMLParser::MaximumDepth);
}

// Walks elements and child layouts depth first, keeping only images whose url is valid; a page's
// header and footer are visited by the caller.
void collectImages(VPMLLayout *layout, QSet<const VPMLImage *> &images)
{
    for (VPMLElement *element : layout->elements()) {
        const auto *image = dynamic_cast<const VPMLImage *>(element);
        if (image && image->url().isValid())
            images.insert(image);
    }
    for (VPMLLayout *child : layout->layouts())
        collectImages(child, images);
}

} // namespace

VPMLParser::VPMLParser() = default;

VPMLParser::~VPMLParser() = default;

QStringRef VPMLParser::attribute(const QXmlStreamAttributes &attributes, const QString &name) const
{
    // Attributes in a namespace are not looked up.
    return attributes.value(m_namespace, name);
}

VPMLLayout *VPMLParser::loadXml(QXmlStreamReader &reader, QSet<QString> &fontFamilies, QByteArray &fallbackImage)
{
    reset();
    // The previous page now belongs to the caller; clearing it keeps discard and startPage from
    // deleting or parking it.
    m_page = nullptr;

    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            // Depth is the number of open elements: with 256 open, the 257th nested start tag
            // fails. After raiseError the reader is at its end, so the loop stops and the error
            // path below runs.
            if (int(m_open.size()) >= MaximumDepth) {
                reader.raiseError(depthError());
                break;
            }
            // False only when content comes before any page or layout; the partial tree is freed
            // before returning.
            if (!startElement(reader, fontFamilies, fallbackImage)) {
                discard();
                return nullptr;
            }
            break;
        case QXmlStreamReader::EndElement:
            endElement(reader.name());
            break;
        case QXmlStreamReader::Characters:
            // Characters are gathered only while a text, rich text or barcode is pending; the next
            // end tag hands them over.
            if (m_characterElement)
                m_characters += reader.text();
            break;
        default:
            break;
        }
    }

    if (reader.hasError()) {
        qWarning().noquote() << "Error occurs while parsing XML:" << int(reader.error()) << logExcerpt(reader.errorString())
                             << "at line" << reader.lineNumber() << "column" << reader.columnNumber();
        // Frees the page or root read so far along with the parked trees.
        discard();
        return nullptr;
    }

    VPMLLayout *result = m_page ? m_page : m_root;
    // Parked rather than deleted now, so it goes in reset after the image filtering below.
    if (m_page && m_root)
        m_droppedTrees.emplace_back(m_root);
    m_root = nullptr;
    if (result) {
        // Images of dropped headers, footers and pages are gone with them.
        const QSet<const VPMLImage *> reachable = reachableImages(result);
        // Images under parked trees and bands are about to be freed by reset, so only those the
        // result still reaches are kept.
        for (VPMLImage *image : qAsConst(m_images)) {
            if (reachable.contains(image))
                m_resources.append(image);
        }
    }
    // Clears the per-call state, which frees the parked trees and releases the parked bands.
    reset();
    return result;
}

QSet<const VPMLImage *> VPMLParser::reachableImages(VPMLLayout *root)
{
    QSet<const VPMLImage *> images;
    // Only a page has a header and footer to search; any other root is searched as a plain tree.
    if (auto *page = dynamic_cast<VPMLPage *>(root)) {
        if (page->header())
            collectImages(page->header().get(), images);
        if (page->footer())
            collectImages(page->footer().get(), images);
    }
    collectImages(root, images);
    return images;
}

void VPMLParser::startOver()
{
    m_current = nullptr;
    m_stack.clear();
    m_table = TableState();
    // The open band is parked rather than released, since elements being read may still live under
    // it.
    if (m_headerFooter)
        m_droppedBands.append(m_headerFooter);
    m_headerFooter.reset();
    m_characterElement = nullptr;
    m_characters.clear();
    // The elements still open belong to what was dropped: their end tags
    // undo nothing.
    for (OpenElement &open : m_open)
        open = OpenElement();
}

void VPMLParser::reset()
{
    // startOver first, so the open band is parked before the parked lists are cleared with
    // everything else.
    startOver();
    m_open.clear();
    m_images.clear();
    m_droppedBands.clear();
    m_droppedTrees.clear();
}

// Deletes only what this call read, since loadXml cleared m_page at its start; startOver first so
// no state still points into the deleted trees.
void VPMLParser::discard()
{
    startOver();
    delete m_page;
    m_page = nullptr;
    delete m_root;
    m_root = nullptr;
    reset();
}

// The previous container is saved so the matching end tag can restore it through PopContainer,
// EndHeaderFooter or EndTable.
void VPMLParser::push(VPMLLayout *container)
{
    m_stack.append(m_current);
    m_current = container;
}

void VPMLParser::pop()
{
    if (!m_stack.isEmpty())
        m_current = m_stack.takeLast();
}

bool VPMLParser::startElement(QXmlStreamReader &reader, QSet<QString> &fontFamilies,
                              const QByteArray &fallbackImage)
{
    const QStringRef name = reader.name();
    const QXmlStreamAttributes attributes = reader.attributes();
    // Every start tag gets an entry, Nothing by default, so each end tag pops one; the branches
    // below set its action, and image removes its own.
    m_open.emplace_back();

    if (name == QLatin1String("page")) {
        startPage(attributes);
        return true;
    }
    if (name == QLatin1String("header") || name == QLatin1String("footer")) {
        startHeaderFooter(attributes, name == QLatin1String("header"));
        return true;
    }
    if (name == QLatin1String("layout")) {
        VPMLLayout *layout = readLayout(attributes);
        // A nested layout becomes a child and is popped at its end tag. A layout with no container
        // becomes the root, replacing and parking an earlier root; its action stays Nothing, so
        // m_current stays on it after it closes.
        if (m_current) {
            m_current->addLayout(layout);
            m_open.back().action = OpenElement::PopContainer;
            push(layout);
        } else {
            if (m_root)
                m_droppedTrees.emplace_back(m_root);
            m_root = layout;
            m_current = layout;
        }
        return true;
    }
    if (!m_current) {
        // Anything else needs a container, so markup that starts with, say, a text fails the whole
        // call.
        qWarning().noquote() << "Top element is not page or layout:" << logExcerpt(name.toString());
        return false;
    }

    if (name == QLatin1String("text")) {
        VPMLText *text = readText(attributes);
        m_current->addElement(text);
        m_characterElement = text;
        // The font family is reported so the caller can make it available before drawing.
        if (!text->fontFamily().isEmpty())
            fontFamilies.insert(text->fontFamily());
    } else if (name == QLatin1String("richtext")) {
        VPMLRichText *richText = readRichText(attributes);
        m_current->addElement(richText);
        m_characterElement = richText;
    } else if (name == QLatin1String("pageIndex")) {
        VPMLPageIndex *pageIndex = readPageIndex(attributes);
        // Registered with the enclosing band, including through layouts nested in it, so the band
        // can number it for each page; outside a band it is a plain element.
        if (m_headerFooter)
            m_headerFooter->addPageIndex(pageIndex);
        m_current->addElement(pageIndex);
    } else if (name == QLatin1String("line")) {
        m_current->addElement(readLine(attributes));
    } else if (name == QLatin1String("rect")) {
        m_current->addElement(readRect(attributes));
    } else if (name == QLatin1String("circle")) {
        m_current->addElement(readCircle(attributes));
    } else if (name == QLatin1String("roundrect")) {
        m_current->addElement(readRoundRect(attributes));
    } else if (name == QLatin1String("barcode")) {
        VPMLBarcode *barcode = readBarcode(attributes);
        m_current->addElement(barcode);
        m_characterElement = barcode;
    } else if (name == QLatin1String("image")) {
        VPMLImage *image = readImage(attributes, fallbackImage);
        // Owned by the tree before its content is read, so bad markup there
        // leaves nothing behind.
        m_current->addElement(image);
        // readImageContent consumes the image's end tag, so loadXml never sees it and the entry is
        // removed here.
        m_open.pop_back();
        image->setContent(readImageContent(reader, QStringLiteral("image")));
        // Only images with a valid url are listed; loadXml later keeps those the returned tree
        // still reaches.
        if (image->url().isValid())
            m_images.append(image);
    } else if (name == QLatin1String("table")) {
        OpenElement &open = m_open.back();
        open.action = OpenElement::EndTable;
        // The outer table state is saved in this entry and restored at the end tag, so a nested
        // table keeps its own row count and the outer one resumes where it was.
        open.outerTable = m_table;
        VPMLTable *table = readTable(attributes);
        m_current->addLayout(table);
        push(table);
        m_table = TableState();
        m_table.table = table;
    } else if (name == QLatin1String("th") || name == QLatin1String("td")) {
        startTablePart(name, attributes);
    }
    // "tr" and unknown names: their content is read as if they were absent.
    return true;
}

void VPMLParser::startPage(const QXmlStreamAttributes &attributes)
{
    // A later page starts over; the earlier one is dropped with its content.
    if (m_page || m_root) {
        qWarning() << "A later page replaces the markup read before it";
        // startOver runs before parking, so the blanked open entries of the old tree will not pop
        // into the new page.
        startOver();
        if (m_page)
            m_droppedTrees.emplace_back(m_page);
        if (m_root)
            m_droppedTrees.emplace_back(m_root);
        // m_page is overwritten below, so the old trees now live only in m_droppedTrees.
        m_root = nullptr;
    }
    m_page = readPage(attributes);
    m_current = m_page;
}

void VPMLParser::startHeaderFooter(const QXmlStreamAttributes &attributes, bool header)
{
    OpenElement &open = m_open.back();
    open.action = OpenElement::EndHeaderFooter;
    // Saved so the end tag restores it, which keeps a band inside a band from losing the outer
    // one.
    open.outerHeaderFooter = m_headerFooter;
    m_headerFooter = readHeaderFooter(attributes);
    if (m_page) {
        const std::shared_ptr<VPMLPageHeaderFooter> earlier = header ? m_page->header() : m_page->footer();
        // The replaced band is parked, since elements being read may still sit under it.
        if (earlier)
            m_droppedBands.append(earlier);
        if (header)
            m_page->setHeader(m_headerFooter);
        else
            m_page->setFooter(m_headerFooter);
    }
    // The band stays alive through m_headerFooter while it is current, even with no page to hold
    // it.
    push(m_headerFooter.get());
}

void VPMLParser::startTablePart(const QStringRef &name, const QXmlStreamAttributes &attributes)
{
    // Without an open table the tag gets no action, so its content goes into the current
    // container.
    if (!m_table.table) {
        qWarning().noquote() << "Table cell outside a table skipped:" << logExcerpt(name.toString());
        return;
    }
    VPMLLayout *part = nullptr;
    if (name == QLatin1String("th")) {
        VPMLTableHeader *header = readTableHeader(attributes);
        m_table.table->addHeader(header);
        part = header;
    } else {
        VPMLTableCell *cell = readTableCell(attributes);
        // Cells go into row m_table.row, which tr end tags advance.
        m_table.table->addCell(m_table.row, cell);
        part = cell;
    }
    m_open.back().action = OpenElement::PopContainer;
    push(part);
}

void VPMLParser::endElement(const QStringRef &name)
{
    OpenElement open;
    if (!m_open.empty()) {
        // A stray end tag with no entry runs as Nothing.
        open = std::move(m_open.back());
        m_open.pop_back();
    }
    switch (open.action) {
    case OpenElement::PopContainer:
        // A closed td lets the tr end tag advance the row: two cells in the first tr land in row 0
        // and a cell in the second tr in row 1. rowHasCells is never set back, so after the first
        // cell every tr end advances.
        if (name == QLatin1String("td"))
            m_table.rowHasCells = true;
        pop();
        break;
    case OpenElement::EndHeaderFooter:
        // Without a page nothing holds it: it goes with its content.
        if (!m_page)
            m_droppedBands.append(m_headerFooter);
        // Restores the enclosing band, so later page indexes register with it.
        m_headerFooter = open.outerHeaderFooter;
        pop();
        break;
    case OpenElement::EndTable:
        // The table is finished before the outer table state comes back.
        m_table.table->finish();
        m_table = open.outerTable;
        pop();
        break;
    case OpenElement::Nothing:
        if (name == QLatin1String("tr") && m_table.rowHasCells)
            ++m_table.row;
        break;
    }

    // Any end tag, not only the pending element's own, hands over the characters gathered so far
    // and stops gathering.
    if (m_characterElement) {
        m_characterElement->setText(m_characters);
        m_characterElement = nullptr;
    }
    m_characters.clear();
}

QString VPMLParser::readImageContent(QXmlStreamReader &reader, const QString &elementName)
{
    // The writer appends to captured, so copied tokens build the returned text.
    QString captured;
    QXmlStreamWriter writer(&captured);
    writer.setCodec("UTF-8");
    bool inSvg = false;
    int open = 0; // elements started inside the image and not yet ended
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // The first end tag with this name ends the capture, even one nested inside the drawing.
        if (token == QXmlStreamReader::EndElement && reader.name() == elementName)
            break;
        switch (token) {
        case QXmlStreamReader::StartElement:
            // The 1 counts the image itself, whose entry was already removed. With 250 elements
            // open outside the image, 250 + 1 + open reaches 256 at open 5, so the sixth nested
            // start tag fails.
            if (int(m_open.size()) + 1 + open >= MaximumDepth) {
                reader.raiseError(depthError());
                return QString();
            }
            ++open;
            if (reader.name() == QLatin1String("svg"))
                inSvg = true;
            VPMLImage::copyXmlToken(reader, writer);
            break;
        case QXmlStreamReader::EndElement:
            --open;
            VPMLImage::copyXmlToken(reader, writer);
            break;
        case QXmlStreamReader::Characters:
            if (reader.isWhitespace())
                break;
            // Before any drawing, a CDATA section carries the whole content.
            if (reader.isCDATA() && !inSvg)
                captured = reader.text().toString();
            else
                VPMLImage::copyXmlToken(reader, writer);
            break;
        case QXmlStreamReader::Invalid:
            return QString();
        default:
            VPMLImage::copyXmlToken(reader, writer);
            break;
        }
    }
    // An error raised here or by the reader leaves the image empty; loadXml then sees hasError and
    // discards the tree.
    if (reader.hasError())
        return QString();
    // An image element inside the drawing ended the capture early: the
    // image and the drawing's elements around it are still open.
    if (open > 0)
        m_open.resize(m_open.size() + size_t(open));
    return captured;
}

void VPMLParser::applyStyle(VPMLElement *element, const QXmlStreamAttributes &attributes)
{
    const QStringRef style = attribute(attributes, QStringLiteral("style"));
    // Each piece is split at its first colon: "color:red;bold" gives color with red and bold with
    // a null value; a piece starting with a colon also gets a null value.
    for (const QStringRef &piece : style.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int colon = piece.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            element->setStyle(piece, QStringRef());
        else
            element->setStyle(piece.left(colon), piece.mid(colon + 1));
    }
}

VPMLPage *VPMLParser::readPage(const QXmlStreamAttributes &attributes)
{
    // The four texts go to the page as written; parsing them is the page's work.
    auto *page = new VPMLPage;
    page->setPageLayout(attribute(attributes, QStringLiteral("width")), attribute(attributes, QStringLiteral("height")),
                        attribute(attributes, QStringLiteral("margins")),
                        attribute(attributes, QStringLiteral("splitable")));
    return page;
}

std::shared_ptr<VPMLPageHeaderFooter> VPMLParser::readHeaderFooter(const QXmlStreamAttributes &attributes)
{
    // Shared, since one band serves every page cut from its page.
    auto band = std::make_shared<VPMLPageHeaderFooter>();
    band->setDeclaredSize(attribute(attributes, QStringLiteral("width")), attribute(attributes, QStringLiteral("height")));
    band->setOrientation(attribute(attributes, QStringLiteral("orientation")));
    applyStyle(band.get(), attributes);
    return band;
}

VPMLLayout *VPMLParser::readLayout(const QXmlStreamAttributes &attributes)
{
    auto *layout = new VPMLLayout(attribute(attributes, QStringLiteral("id")).toString());
    // A layout with a ref is a placeholder that VPMLPage::mergeLayout later fills.
    layout->setRef(attribute(attributes, QStringLiteral("ref")).toString());
    layout->setPositionText(attribute(attributes, QStringLiteral("left")), attribute(attributes, QStringLiteral("top")));
    layout->setDeclaredSize(attribute(attributes, QStringLiteral("width")), attribute(attributes, QStringLiteral("height")));
    layout->setOrientation(attribute(attributes, QStringLiteral("orientation")));
    layout->setSplitable(attribute(attributes, QStringLiteral("splitable")));
    applyStyle(layout, attributes);
    return layout;
}

VPMLText *VPMLParser::readText(const QXmlStreamAttributes &attributes)
{
    auto *text = new VPMLText;
    text->setValue(attribute(attributes, QStringLiteral("value")).toString());
    text->setDeclaredSize(attribute(attributes, QStringLiteral("width")), attribute(attributes, QStringLiteral("height")));
    applyStyle(text, attributes);
    return text;
}

VPMLRichText *VPMLParser::readRichText(const QXmlStreamAttributes &attributes)
{
    auto *richText = new VPMLRichText;
    // Every rich text and image read by this parser decodes within the same budget.
    richText->setBudget(m_imageBudget);
    richText->setDeclaredSize(attribute(attributes, QStringLiteral("width")),
                              attribute(attributes, QStringLiteral("height")));
    applyStyle(richText, attributes);
    return richText;
}

VPMLPageIndex *VPMLParser::readPageIndex(const QXmlStreamAttributes &attributes)
{
    auto *pageIndex = new VPMLPageIndex;
    pageIndex->setFormat(attribute(attributes, QStringLiteral("format")).toString());
    pageIndex->setDeclaredSize(attribute(attributes, QStringLiteral("width")),
                               attribute(attributes, QStringLiteral("height")));
    applyStyle(pageIndex, attributes);
    return pageIndex;
}

VPMLLine *VPMLParser::readLine(const QXmlStreamAttributes &attributes)
{
    auto *line = new VPMLLine;
    line->setPoints(attribute(attributes, QStringLiteral("startX")), attribute(attributes, QStringLiteral("startY")),
                    attribute(attributes, QStringLiteral("endX")), attribute(attributes, QStringLiteral("endY")));
    applyStyle(line, attributes);
    return line;
}

VPMLBarcode *VPMLParser::readBarcode(const QXmlStreamAttributes &attributes)
{
    auto *barcode = new VPMLBarcode;
    barcode->setType(attribute(attributes, QStringLiteral("type")));
    barcode->setValue(attribute(attributes, QStringLiteral("value")));
    barcode->setDeclaredSize(attribute(attributes, QStringLiteral("width")),
                             attribute(attributes, QStringLiteral("height")));
    barcode->setMode(attribute(attributes, QStringLiteral("mode")));
    barcode->setPrimary(attribute(attributes, QStringLiteral("primary")));
    barcode->setRatioMode(attribute(attributes, QStringLiteral("ratioMode")));
    barcode->setErrorCorrection(attribute(attributes, QStringLiteral("errorCorrection")));
    barcode->setSymbolSize(attribute(attributes, QStringLiteral("symbolSize")));
    barcode->setHex(attribute(attributes, QStringLiteral("isHex")));
    applyStyle(barcode, attributes);
    return barcode;
}

VPMLImage *VPMLParser::readImage(const QXmlStreamAttributes &attributes, const QByteArray &fallbackImage)
{
    QString source = attribute(attributes, QStringLiteral("src")).toString();
    QString allowFailure = attribute(attributes, QStringLiteral("allowFailure")).toString();
    // toInt gives 0 for a missing or unreadable attribute, so such an image is not dynamic.
    const int imageType = attribute(attributes, QStringLiteral("imageType")).toInt();
    if (imageType == kDynamicImageType) {
        const QString bindCode = attribute(attributes, QStringLiteral("imageCode")).toString();
        qInfo().noquote() << "getDynamic image bindCode" << logExcerpt(bindCode);
        // An unknown bind code gives an empty source; a dynamic image may always fail, so it gets
        // the fallback.
        source = m_dynamicImages.value(bindCode);
        allowFailure = QStringLiteral("true");
    }

    auto *image = new VPMLImage;
    image->setBudget(m_imageBudget);
    image->setSource(source);
    // Only the exact text "true" lets the image fail and use the fallback.
    if (allowFailure == QLatin1String("true")) {
        image->setFallback(fallbackImage);
        image->optional = true;
    }
    image->setDeclaredSize(attribute(attributes, QStringLiteral("width")), attribute(attributes, QStringLiteral("height")));
    applyStyle(image, attributes);
    return image;
}

VPMLRect *VPMLParser::readRect(const QXmlStreamAttributes &attributes)
{
    auto *rect = new VPMLRect;
    rect->setPositionText(attribute(attributes, QStringLiteral("left")), attribute(attributes, QStringLiteral("top")));
    rect->setDeclaredSize(attribute(attributes, QStringLiteral("width")), attribute(attributes, QStringLiteral("height")));
    applyStyle(rect, attributes);
    return rect;
}

VPMLCircle *VPMLParser::readCircle(const QXmlStreamAttributes &attributes)
{
    auto *circle = new VPMLCircle;
    circle->setCircle(attribute(attributes, QStringLiteral("centerX")), attribute(attributes, QStringLiteral("centerY")),
                      attribute(attributes, QStringLiteral("radius")));
    applyStyle(circle, attributes);
    return circle;
}

VPMLRoundRect *VPMLParser::readRoundRect(const QXmlStreamAttributes &attributes)
{
    auto *roundRect = new VPMLRoundRect;
    roundRect->setPositionText(attribute(attributes, QStringLiteral("left")),
                               attribute(attributes, QStringLiteral("top")));
    roundRect->setDeclaredSize(attribute(attributes, QStringLiteral("width")),
                               attribute(attributes, QStringLiteral("height")));
    roundRect->setRadius(attribute(attributes, QStringLiteral("radius")));
    applyStyle(roundRect, attributes);
    return roundRect;
}

VPMLTable *VPMLParser::readTable(const QXmlStreamAttributes &attributes)
{
    auto *table = new VPMLTable;
    table->setPositionText(attribute(attributes, QStringLiteral("left")), attribute(attributes, QStringLiteral("top")));
    table->setDeclaredSize(attribute(attributes, QStringLiteral("width")), attribute(attributes, QStringLiteral("height")));
    applyStyle(table, attributes);
    return table;
}

VPMLTableHeader *VPMLParser::readTableHeader(const QXmlStreamAttributes &attributes)
{
    auto *header = new VPMLTableHeader;
    header->setDeclaredSize(attribute(attributes, QStringLiteral("width")),
                            attribute(attributes, QStringLiteral("height")));
    applyStyle(header, attributes);
    return header;
}

VPMLTableCell *VPMLParser::readTableCell(const QXmlStreamAttributes &attributes)
{
    auto *cell = new VPMLTableCell;
    // rowspan and colspan are handed over as written.
    cell->setSpan(attribute(attributes, QStringLiteral("rowspan")), attribute(attributes, QStringLiteral("colspan")));
    cell->setDeclaredSize(attribute(attributes, QStringLiteral("width")), attribute(attributes, QStringLiteral("height")));
    applyStyle(cell, attributes);
    return cell;
}
