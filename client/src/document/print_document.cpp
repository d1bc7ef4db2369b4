#include "print_document.h"

#include "data_content.h"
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

QJsonValue withoutControlCharacters(const QJsonValue &value, bool *changed);

QJsonObject withoutControlCharacters(QJsonObject object)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool changed = false;
        const QJsonValue cleaned = withoutControlCharacters(it.value(), &changed);
        if (changed)
            it.value() = cleaned;
    }
    return object;
}

QJsonValue withoutControlCharacters(const QJsonValue &value, bool *changed)
{
    if (value.isString()) {
        QString text = value.toString();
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

} // namespace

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
        if (codeFound)
            m_templateUrl = url.toString();
        m_templateIds.append(TemplateUrlConverter::templateIdOf(text));
        data = withoutControlCharacters(data);
        m_contents.append(new DataContent(url, data));
    } else if (content.contains(QLatin1String("printXML"))) {
        m_contents.append(new DataContent(content.value(QLatin1String("printXML")).toString()));
    } else {
        qCritical() << "Failed to get data + templateURL or printXML";
        m_error = Error(Error::InvalidData);
        return false;
    }

    const QJsonArray urls = content.value(QLatin1String("templateURLs")).toArray();
    for (const QJsonValue &element : urls) {
        const QString text = element.toString();
        m_contents.append(new DataContent(templateUrlOf(text), data));
        m_templateIds.append(TemplateUrlConverter::templateIdOf(text));
    }
    return true;
}

void PrintDocument::addMarkup(const QString &markup)
{
    m_markups.append(markup);
}

bool PrintDocument::loadPages(QSet<QString> &fontFamilies, QByteArray &fallbackImage,
                              std::shared_ptr<ImageBudget> images)
{
    VPMLParser parser;
    parser.setImageBudget(std::move(images));
    VPMLPage *current = nullptr;
    // Merged layouts keep what no placeholder took; they go when loading ends.
    std::vector<std::unique_ptr<VPMLLayout>> mergedRoots;
    for (int index = 0; index < m_markups.size(); ++index) {
        const QString &markup = m_markups.at(index);
        QXmlStreamReader reader(markup);
        std::unique_ptr<VPMLLayout> root(parser.loadXml(reader, fontFamilies, fallbackImage));
        if (!root) {
            qCritical().noquote() << "Failed to parse xml :" << logExcerpt(markup);
            m_error = Error(Error::InvalidTemplate);
            // Each content gave one markup, in order.
            const QUrl templateUrl = index < m_contents.size() ? m_contents.at(index)->url() : QUrl();
            if (markup.trimmed().isEmpty() && templateUrl.isValid())
                m_error.setDetail(QT_TRANSLATE_NOOP("QObject", "Template %1 wrote nothing"), {redactedUrl(templateUrl)});
            return false;
        }
        if (parser.page()) {
            current = parser.page();
            root.release();
            m_pages.append(current);
        } else if (current) {
            current->mergeLayout(root.get());
            mergedRoots.push_back(std::move(root));
        } else {
            qCritical().noquote() << "Failed to parse xml :" << logExcerpt(markup);
            m_error = Error(Error::TemplateMissPage);
            return false;
        }
    }

    // Images left in the unmerged parts of a layout go with it: only those
    // the pages hold are downloaded.
    QSet<const VPMLImage *> reachable;
    for (VPMLPage *page : qAsConst(m_pages))
        reachable.unite(VPMLParser::reachableImages(page));
    for (RemoteResource *resource : parser.resources()) {
        if (reachable.contains(dynamic_cast<const VPMLImage *>(resource)))
            m_resources.append(resource);
    }
    return true;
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
    if (m_waybillCode.isEmpty() && data.contains(QLatin1String("waybillCode"))) {
        m_waybillCode = data.value(QLatin1String("waybillCode")).toString();
        found = !m_waybillCode.isEmpty();
    } else if (m_waybillCode.isEmpty() && data.contains(QLatin1String("wayBillVos"))) {
        const QJsonArray list = data.value(QLatin1String("wayBillVos")).toArray();
        if (!list.isEmpty()) {
            const QJsonObject first = list.first().toObject();
            if (first.contains(QLatin1String("waybillCode"))) {
                m_waybillCode = first.value(QLatin1String("waybillCode")).toString();
                found = true;
            }
            if (first.contains(QLatin1String("cpCode")))
                m_cpCode = first.value(QLatin1String("cpCode")).toString();
        }
    }
    if (data.contains(QLatin1String("cpCode")))
        m_cpCode = data.value(QLatin1String("cpCode")).toString();
    return found;
}
