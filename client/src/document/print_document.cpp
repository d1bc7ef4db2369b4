/*
 * Turns the content objects of a print request into template-and-data or ready-markup contents,
 * keeps the markup each content produced, and reads those markups into pages with the VPML parser.
 * Callers add contents, then one markup per content in the same order, then call loadPages.
 * loadPages copies the markups with markupsToRead, reads them with readPages, which can run away
 * from the document's thread, and hands the result to takePages. String values in template data
 * lose control characters first. Markup the parser refuses becomes code 15, with a detail naming
 * the first character XML does not allow and where it is.
 */
#include "print_document.h"

#include "data_content.h"
#include "dynamic_image.h"
#include "log_excerpt.h"
#include "template_url_converter.h"
#include "url_redaction.h"
#include "vpml_image.h"
#include "vpml_page.h"
#include "vpml_parser.h"

#include <QJsonArray>
#include <QXmlStreamReader>
#include <QtDebug>

#include <memory>
#include <vector>

namespace {

// Control characters other than tab, line feed and carriage return.
bool isStripped(QChar c)
{
    return c.unicode() < 32 && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r');
}

// Declared ahead because the object and value overloads call each other for nested objects.
QJsonValue withoutControlCharacters(const QJsonValue &value, bool *changed);

QJsonObject withoutControlCharacters(QJsonObject object)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool changed = false;
        const QJsonValue cleaned = withoutControlCharacters(it.value(), &changed);
        // Objects and arrays always report a change, so they are written back even when nothing in
        // them was stripped; only strings compare sizes.
        if (changed)
            it.value() = cleaned;
    }
    return object;
}

QJsonValue withoutControlCharacters(const QJsonValue &value, bool *changed)
{
    if (value.isString()) {
        QString text = value.toString();
        // Walking backwards keeps the indices still to visit valid after a removal.
        for (int i = text.size() - 1; i >= 0; --i) {
            if (isStripped(text.at(i)))
                text.remove(i, 1);
        }
        *changed = text.size() != value.toString().size();
        return text;
    }
    if (value.isObject()) {
        *changed = true;
        return withoutControlCharacters(value.toObject());
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (int i = 0; i < array.size(); ++i) {
            bool elementChanged = false;
            const QJsonValue cleaned = withoutControlCharacters(array.at(i), &elementChanged);
            if (elementChanged)
                array[i] = cleaned;
        }
        *changed = true;
        return array;
    }
    *changed = false;
    return value;
}

QUrl templateUrlOf(const QString &text)
{
    return TemplateUrlConverter::instance()->convert(QUrl(text, QUrl::TolerantMode));
}

// Characters XML 1.0 does not allow: control characters other than tab,
// line feed and carriage return, and U+FFFE and U+FFFF. The reader takes
// surrogates alone; they are not counted.
bool isRefusedByXml(uint code)
{
    return (code < 0x20 && code != 0x9 && code != 0xA && code != 0xD) || code == 0xFFFE || code == 0xFFFF;
}

// Code 15; the detail names the first character XML may not hold and
// where it is, or the template that wrote nothing.
Error unreadableMarkup(const QString &markup, const QUrl &templateUrl)
{
    Error error(Error::InvalidTemplate);
    int line = 1;
    int column = 1;
    for (int i = 0; i < markup.size(); ++i, ++column) {
        const uint code = markup.at(i).unicode();
        // A pair is one character.
        if (QChar::isHighSurrogate(code) && i + 1 < markup.size() && markup.at(i + 1).isLowSurrogate())
            ++i;
        // For a surrogate pair, code holds the high surrogate, which is never refused, and the
        // column advances once for both halves.
        if (isRefusedByXml(code)) {
            error.setDetail(QT_TRANSLATE_NOOP("QObject", "The markup holds %1, which XML does not allow, at line %2, column %3"),
                            {QStringLiteral("U+%1").arg(code, 4, 16, QLatin1Char('0')).toUpper(),
                             QString::number(line), QString::number(column)});
            return error;
        }
        if (code == '\n') {
            ++line;
            column = 0;
        }
    }
    // Reached only when nothing is refused: blank markup from a valid template URL gets its own
    // detail, anything else keeps code 15 with no detail.
    if (markup.trimmed().isEmpty() && templateUrl.isValid())
        error.setDetail(QT_TRANSLATE_NOOP("QObject", "Template %1 wrote nothing"), {redactedUrl(templateUrl)});
    return error;
}

// A reader of bytes follows the encoding an XML declaration names, where
// one of text reads it as the text it is: markup is UTF-8 whatever it
// declares. A declaration naming another encoding, or too long to tell,
// sends the markup the way of text.
bool declaresOtherEncoding(const QByteArray &utf8)
{
    static const QByteArray byteOrderMark("\xEF\xBB\xBF");
    const int start = utf8.startsWith(byteOrderMark) ? byteOrderMark.size() : 0;
    // Also false when "<?xml" appears only further in, so markup that does not open with a
    // declaration after the mark is read as bytes.
    if (utf8.indexOf("<?xml", start) != start)
        return false;
    constexpr int LongestDeclaration = 1024;
    // The search covers only the first 1024 bytes after the mark, and end stays an index into the
    // whole array, so end + 2 - start is the declaration's length.
    const int end = utf8.left(start + LongestDeclaration).indexOf("?>", start);
    if (end < 0)
        return true;
    QXmlStreamReader declaration(QString::fromUtf8(utf8.mid(start, end + 2 - start)));
    declaration.readNext();
    const QStringRef encoding = declaration.documentEncoding();
    // A declaration naming no encoding, or UTF-8 in any letter case, keeps the bytes path;
    // encoding="ISO-8859-1" returns true.
    return !encoding.isEmpty() && encoding.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) != 0;
}

} // namespace

DocumentPages::~DocumentPages()
{
    qDeleteAll(pages);
}

PrintDocument::PrintDocument(const QString &documentID)
    : m_documentID(documentID)
{
}

PrintDocument::~PrintDocument()
{
    clear();
}

bool PrintDocument::addContent(const QJsonObject &content)
{
    QJsonObject data;
    bool codeFound = false;
    if (content.contains(QLatin1String("data"))) {
        data = content.value(QLatin1String("data")).toObject();
        codeFound = readCodes(data);
    }

    if (content.contains(QLatin1String("templateURL"))) {
        const QString text = content.value(QLatin1String("templateURL")).toString();
        const QUrl url = templateUrlOf(text);
        // The template URL is recorded only for the content whose waybill code became the
        // document's, so it names where that code came from.
        if (codeFound)
            m_templateUrl = url.toString();
        m_templateIds.append(TemplateUrlConverter::templateIdOf(text));
        // Codes are read from the raw data above; the cleaned data goes to this content and to
        // every extra template URL below.
        data = withoutControlCharacters(data);
        m_contents.append(new DataContent(url, data));
    } else if (content.contains(QLatin1String("printXML"))) {
        m_contents.append(new DataContent(content.value(QLatin1String("printXML")).toString()));
    } else {
        qCritical() << "Failed to get data + templateURL or printXML";
        m_error = Error(Error::InvalidData);
        return false;
    }

    // Each extra URL becomes another content sharing the same data; after a printXML content that
    // data was never cleaned.
    const QJsonArray urls = content.value(QLatin1String("templateURLs")).toArray();
    for (const QJsonValue &element : urls) {
        const QString text = element.toString();
        m_contents.append(new DataContent(templateUrlOf(text), data));
        m_templateIds.append(TemplateUrlConverter::templateIdOf(text));
    }
    return true;
}

void PrintDocument::addMarkup(const Markup &markup)
{
    m_markups.append(markup);
}

bool PrintDocument::loadPages(QSet<QString> &fontFamilies, QByteArray &fallbackImage,
                              std::shared_ptr<ImageBudget> images)
{
    // The reading is built from the arguments and the dynamic image table, then reading and taking
    // run back to back on this thread.
    const PageReading reading{fallbackImage, std::move(images), DynamicImage::instance()->table()};
    return takePages(readPages(markupsToRead(), reading, fontFamilies));
}

PrintDocument::Markups PrintDocument::markupsToRead() const
{
    Markups markups{m_markups, {}};
    // Each content gave one markup, in order.
    for (const DataContent *content : m_contents)
        markups.templateUrls.append(content->url());
    return markups;
}

std::unique_ptr<DocumentPages> PrintDocument::readPages(const Markups &markups, const PageReading &reading,
                                                        QSet<QString> &fontFamilies)
{
    auto read = std::make_unique<DocumentPages>();
    VPMLParser parser;
    parser.setImageBudget(reading.images);
    parser.setDynamicImages(reading.dynamicImages);
    QByteArray fallbackImage = reading.fallbackImage;
    VPMLPage *current = nullptr;
    // Merged layouts keep what no placeholder took; they go when loading ends.
    std::vector<std::unique_ptr<VPMLLayout>> mergedRoots;
    for (int index = 0; index < markups.texts.size(); ++index) {
        const Markup &markup = markups.texts.at(index);
        QXmlStreamReader reader;
        // Text, or bytes whose declaration names another encoding, go in as a QString so the
        // reader does not follow that declaration; other markup goes in as UTF-8 bytes.
        if (!markup.text.isNull() || declaresOtherEncoding(markup.utf8))
            reader.addData(markup.toString());
        else
            reader.addData(markup.utf8);
        std::unique_ptr<VPMLLayout> root(parser.loadXml(reader, fontFamilies, fallbackImage));
        // On failure the pages read so far remain in read and are deleted with it unless takePages
        // takes them.
        if (!root) {
            const QString text = markup.toString();
            qCritical().noquote() << "Failed to parse xml :" << logExcerpt(text);
            // value() yields an empty URL when there are fewer template URLs than markups, which
            // drops the blank-template detail.
            read->error = unreadableMarkup(text, markups.templateUrls.value(index));
            return read;
        }
        // A page markup makes its page current; the root is released rather than deleted while the
        // page is kept in read->pages.
        if (parser.page()) {
            current = parser.page();
            root.release();
            read->pages.append(current);
        } else if (current) {
            current->mergeLayout(root.get());
            mergedRoots.push_back(std::move(root));
        } else {
            // A layout markup before any page fails with code 16, TemplateMissPage.
            qCritical().noquote() << "Failed to parse xml :" << logExcerpt(markup.toString());
            read->error = Error(Error::TemplateMissPage);
            return read;
        }
    }

    // Images left in the unmerged parts of a layout go with it: only those
    // the pages hold are downloaded.
    QSet<const VPMLImage *> reachable;
    for (VPMLPage *page : qAsConst(read->pages))
        reachable.unite(VPMLParser::reachableImages(page));
    for (RemoteResource *resource : parser.resources()) {
        // A resource is handed on only when, cast to an image, it is one the pages reach; other
        // resources are not added to read->resources.
        if (reachable.contains(dynamic_cast<const VPMLImage *>(resource)))
            read->resources.append(resource);
    }
    return read;
}

bool PrintDocument::takePages(std::unique_ptr<DocumentPages> read)
{
    m_pages += read->pages;
    // Clearing read's list keeps its destructor from deleting the pages the document now holds;
    // pages read before a failure are taken as well.
    read->pages.clear();
    m_resources += read->resources;
    if (read->error.code() == Error::NoError)
        return true;
    m_error = read->error;
    return false;
}

void PrintDocument::clear()
{
    qDeleteAll(m_contents);
    m_contents.clear();
    m_markups.clear();
    clearPages();
}

void PrintDocument::clearPages()
{
    qDeleteAll(m_pages);
    m_pages.clear();
    // The images belonged to the pages.
    m_resources.clear();
}

// The first waybill code wins; the carrier code of the data itself wins over
// that of its waybill list.
bool PrintDocument::readCodes(const QJsonObject &data)
{
    bool found = false;
    // A waybillCode key with an empty value takes this branch and leaves the code empty, so
    // wayBillVos is not consulted and a later content may still set the code.
    if (m_waybillCode.isEmpty() && data.contains(QLatin1String("waybillCode"))) {
        m_waybillCode = data.value(QLatin1String("waybillCode")).toString();
        found = !m_waybillCode.isEmpty();
    } else if (m_waybillCode.isEmpty() && data.contains(QLatin1String("wayBillVos"))) {
        const QJsonArray list = data.value(QLatin1String("wayBillVos")).toArray();
        if (!list.isEmpty()) {
            const QJsonObject first = list.first().toObject();
            if (first.contains(QLatin1String("waybillCode"))) {
                m_waybillCode = first.value(QLatin1String("waybillCode")).toString();
                // Counts as found even when the first entry's code is empty.
                found = true;
            }
            if (first.contains(QLatin1String("cpCode")))
                m_cpCode = first.value(QLatin1String("cpCode")).toString();
        }
    }
    // Read for every content, so the last content with a data-level cpCode sets the document's
    // carrier code.
    if (data.contains(QLatin1String("cpCode")))
        m_cpCode = data.value(QLatin1String("cpCode")).toString();
    return found;
}
