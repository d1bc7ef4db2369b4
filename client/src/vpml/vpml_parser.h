#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVector>
#include <QXmlStreamReader>

#include <memory>
#include <vector>

class ImageBudget;
class QXmlStreamReader;
class RemoteResource;
class VPMLBarcode;
class VPMLCircle;
class VPMLElement;
class VPMLImage;
class VPMLLayout;
class VPMLLine;
class VPMLPage;
class VPMLPageHeaderFooter;
class VPMLPageIndex;
class VPMLRect;
class VPMLRichText;
class VPMLRoundRect;
class VPMLTable;
class VPMLTableCell;
class VPMLTableHeader;
class VPMLText;

// Reads page markup into a tree of elements: a page with its header and
// footer, or a free-standing layout to be merged into the page before it.
// Collects the font families the text asks for and the images to download.
// One parser serves the markup texts of one document, in order.
class VPMLParser
{
public:
    // Markup (inline SVG included) nested deeper than this fails like bad XML.
    static constexpr int MaximumDepth = 256;

    VPMLParser();
    ~VPMLParser();
    VPMLParser(const VPMLParser &) = delete;
    VPMLParser &operator=(const VPMLParser &) = delete;

    // The root (the caller's from now on), or null when the markup is bad.
    // fallbackImage goes to every image that may fail.
    VPMLLayout *loadXml(QXmlStreamReader &reader, QSet<QString> &fontFamilies, QByteArray &fallbackImage);
    // The budget the pictures of every image and rich text read from now on
    // are decoded within; none by default.
    void setImageBudget(std::shared_ptr<ImageBudget> budget) { m_imageBudget = std::move(budget); }
    // The addresses dynamic images name by bind code; none by default. A
    // copy, so markup can be read on any thread.
    void setDynamicImages(const QMap<QString, QString> &images) { m_dynamicImages = images; }
    // The page the last call read; null when its root was a layout.
    VPMLPage *page() const { return m_page; }
    // The images of every tree returned so far, in reading order; each lives
    // as long as that tree.
    QList<RemoteResource *> resources() const { return m_resources; }

    VPMLPage *readPage(const QXmlStreamAttributes &attributes);
    std::shared_ptr<VPMLPageHeaderFooter> readHeaderFooter(const QXmlStreamAttributes &attributes);
    VPMLLayout *readLayout(const QXmlStreamAttributes &attributes);
    VPMLText *readText(const QXmlStreamAttributes &attributes);
    VPMLRichText *readRichText(const QXmlStreamAttributes &attributes);
    VPMLPageIndex *readPageIndex(const QXmlStreamAttributes &attributes);
    VPMLLine *readLine(const QXmlStreamAttributes &attributes);
    VPMLBarcode *readBarcode(const QXmlStreamAttributes &attributes);
    VPMLImage *readImage(const QXmlStreamAttributes &attributes, const QByteArray &fallbackImage);
    VPMLRect *readRect(const QXmlStreamAttributes &attributes);
    VPMLCircle *readCircle(const QXmlStreamAttributes &attributes);
    VPMLRoundRect *readRoundRect(const QXmlStreamAttributes &attributes);
    VPMLTable *readTable(const QXmlStreamAttributes &attributes);
    VPMLTableHeader *readTableHeader(const QXmlStreamAttributes &attributes);
    VPMLTableCell *readTableCell(const QXmlStreamAttributes &attributes);

    // Hands each "key:value" of the style attribute to the element, as written.
    void applyStyle(VPMLElement *element, const QXmlStreamAttributes &attributes);
    // What lies between an image's tags: inline SVG as text, or the content
    // of a CDATA section. Reads up to the first end tag named elementName.
    QString readImageContent(QXmlStreamReader &reader, const QString &elementName);

    // The images of the tree that may be fetched, in no particular order.
    static QSet<const VPMLImage *> reachableImages(VPMLLayout *root);

private:
    struct TableState {
        VPMLTable *table = nullptr;
        int row = 0;
        bool rowHasCells = false;
    };
    // What an open element's end tag has to undo.
    struct OpenElement {
        enum Action { Nothing, PopContainer, EndHeaderFooter, EndTable };
        Action action = Nothing;
        std::shared_ptr<VPMLPageHeaderFooter> outerHeaderFooter;
        TableState outerTable;
    };

    // False when the element cannot start the markup.
    bool startElement(QXmlStreamReader &reader, QSet<QString> &fontFamilies, const QByteArray &fallbackImage);
    void endElement(const QStringRef &name);
    void startPage(const QXmlStreamAttributes &attributes);
    void startHeaderFooter(const QXmlStreamAttributes &attributes, bool header);
    void startTablePart(const QStringRef &name, const QXmlStreamAttributes &attributes);
    void push(VPMLLayout *container);
    void pop();
    QStringRef attribute(const QXmlStreamAttributes &attributes, const QString &name) const;
    // Forgets the reading state; what was read stays alive until the call ends.
    void startOver();
    void discard();
    void reset();

    QString m_namespace;
    std::shared_ptr<ImageBudget> m_imageBudget;
    QMap<QString, QString> m_dynamicImages;
    VPMLPage *m_page = nullptr;
    QList<RemoteResource *> m_resources;

    // One call's state.
    VPMLLayout *m_root = nullptr; // a root layout when there is no page
    VPMLLayout *m_current = nullptr;
    QVector<VPMLLayout *> m_stack;
    std::vector<OpenElement> m_open;
    TableState m_table;
    std::shared_ptr<VPMLPageHeaderFooter> m_headerFooter;
    VPMLElement *m_characterElement = nullptr;
    QString m_characters;
    QList<VPMLImage *> m_images;
    // Trees dropped while reading; the reader may still point into them, so
    // they go only when the call ends.
    std::vector<std::unique_ptr<VPMLLayout>> m_droppedTrees;
    QVector<std::shared_ptr<VPMLPageHeaderFooter>> m_droppedBands;
};
