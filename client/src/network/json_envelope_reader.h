#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>

// Finds the values of a few keys of a JSON object's outermost level in text
// that does not parse as a whole (nested too deep, say), so that a reply can
// still echo them. One pass over the text without recursion; each value
// found is parsed on its own, and one that does not parse is left out.
class JsonEnvelopeReader
{
public:
    // The keys found with their values; the last of a key given twice wins.
    // Empty when the text is not an object or breaks off before its end.
    static QJsonObject read(const QByteArray &json, const QStringList &keys);
};
