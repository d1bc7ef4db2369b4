/*
 * Holds one print content and fills in the members its data lacks along dotted paths.
 * createAllVariables rewrites each path's ["key"] parts into dotted ones, splits the path and
 * hands the parts to createVariables. createVariables walks or creates objects and arrays one part
 * at a time: it copies each child out of its parent, recurses, and writes the child back, because
 * QJsonObject members are held as values. Arrays grown for an index are padded with nulls, bounded
 * by MaximumPaddedIndex.
 */
#include "data_content.h"

#include "log_excerpt.h"
#include "template_resource.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QtDebug>

#include <limits>

namespace {

// A part "name[index]".
struct PathPart {
    QString name;
    bool indexed = false;
    // Saturated: an index too long for the type reads as the largest.
    qint64 index = 0;
};

PathPart readPart(const QString &text)
{
    // Only a whole "name[digits]" part is indexed. "items[3]" gives items and 3, while "items[x]"
    // and "a[1][2]" stay plain names as written.
    static const QRegularExpression indexPattern(QRegularExpression::anchoredPattern(QStringLiteral("(\\w+)\\[(\\d+)\\]")));
    PathPart part;
    const QRegularExpressionMatch match = indexPattern.match(text);
    if (!match.hasMatch()) {
        part.name = text;
        return part;
    }
    part.name = match.captured(1);
    part.indexed = true;
    bool ok = false;
    part.index = match.capturedRef(2).toLongLong(&ok);
    // Digits that overflow qint64 fail the conversion and become the largest value, which
    // padsTooFar then refuses.
    if (!ok)
        part.index = std::numeric_limits<qint64>::max();
    return part;
}

// Padding an array of size up to index would allocate beyond the limit.
bool padsTooFar(int size, qint64 index)
{
    // For example, size 3 with index 20000 is refused, size 30000 with index 20000 lies inside the
    // array and passes, and size 3 with index 10000 pads and passes.
    return index >= size && index > DataContent::MaximumPaddedIndex;
}

// The array grown with nulls up to index, object at index.
QJsonArray paddedArray(QJsonArray array, int index, const QJsonObject &object)
{
    // The array arrives by value, so the caller's copy is not changed.
    while (index >= array.size())
        array.append(QJsonValue::Null);
    array[index] = object;
    return array;
}

} // namespace

DataContent::DataContent(const QString &printXml)
    : m_printXml(printXml)
{
}

DataContent::DataContent(const QUrl &url, const QJsonObject &data)
    : m_template(new TemplateResource(url))
    , m_data(data)
{
}

DataContent::~DataContent()
{
    delete m_template;
}

QUrl DataContent::url() const
{
    return m_template ? m_template->url() : QUrl();
}

bool DataContent::createAllVariables(const QSet<QString> &variables)
{
    // ["key"] parts become dotted parts, so data["a-b"].c becomes data.a-b.c.
    static const QRegularExpression quotedKey(QStringLiteral("\\[\"([\\w|-]+)\"\\]"));
    bool allPadded = true;
    for (QString path : variables) {
        path.replace(quotedKey, QStringLiteral(".\\1"));
        QStringList parts = path.split(QLatin1Char('.'));
        // When a path is refused, members made before the refused part stay in m_data, and the
        // loop goes on with the next path.
        if (!parts.isEmpty() && !createVariables(parts, m_data)) {
            qWarning() << "Index too large in data path:" << logExcerpt(path);
            allPadded = false;
        }
    }
    return allPadded;
}

bool DataContent::createVariables(QStringList &parts, QJsonObject &object) const
{
    const PathPart part = readPart(parts.takeFirst());

    // The last part pads nothing: an indexed one is an empty array.
    if (parts.isEmpty()) {
        // An existing member is kept. An absent "items[2]" becomes an empty array, and an absent
        // "name" becomes null.
        if (!object.contains(part.name))
            object.insert(part.name, part.indexed ? QJsonValue(QJsonArray()) : QJsonValue(QJsonValue::Null));
        return true;
    }

    const QJsonValue member = object.value(part.name);
    if (member.isObject()) {
        QJsonObject child = member.toObject();
        const bool ok = createVariables(parts, child);
        object.insert(part.name, child);
        return ok;
    }
    if (member.isArray()) {
        // An array reached without an index creates nothing below it.
        if (!part.indexed)
            return true;
        const QJsonArray array = member.toArray();
        if (padsTooFar(array.size(), part.index))
            return false;
        const int index = int(part.index);
        // An element that is not an object is replaced by one.
        QJsonObject element = index < array.size() ? array.at(index).toObject() : QJsonObject();
        const bool ok = createVariables(parts, element);
        object.insert(part.name, paddedArray(array, index, element));
        return ok;
    }
    if (member.isNull() || member.isUndefined()) {
        // For example, "list[2].x" on an absent list gives [null, null, {"x": null}].
        if (part.indexed && padsTooFar(0, part.index))
            return false;
        QJsonObject child;
        const bool ok = createVariables(parts, child);
        object.insert(part.name, part.indexed ? QJsonValue(paddedArray({}, int(part.index), child)) : QJsonValue(child));
        return ok;
    }
    // Strings, numbers and booleans stay as they are; the path stops here and still counts as
    // done.
    qInfo() << "Found a property already with value:" << logExcerpt(part.name);
    return true;
}
