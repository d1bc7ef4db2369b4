/*
 * Pulls chosen keys out of a JSON object's top level without parsing the whole text. Scanner moves
 * one cursor forward: read takes each member's key with skipString, skips its value with
 * skipValue, which counts brackets rather than recursing, and cuts both out with between. Each
 * slice is then parsed alone by parseValue, so a deeply nested value elsewhere does not stop the
 * wanted keys from being found.
 */
#include "json_envelope_reader.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

class Scanner
{
public:
    explicit Scanner(const QByteArray &json)
        : m_json(json)
    {
    }

    bool atEnd() const { return m_at >= m_json.size(); }
    int position() const { return m_at; }
    char peek() const { return atEnd() ? '\0' : m_json.at(m_at); }

    static bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    void skipWhitespace()
    {
        while (!atEnd() && isWhitespace(peek()))
            ++m_at;
    }

    bool take(char c)
    {
        skipWhitespace();
        if (peek() != c)
            return false;
        ++m_at;
        return true;
    }

    // Past the string that starts here, escapes included.
    bool skipString()
    {
        if (peek() != '"')
            return false;
        for (++m_at; !atEnd(); ++m_at) {
            const char c = m_json.at(m_at);
            // A backslash steps over the next byte, so in "a\"b" the escaped quote does not end
            // the string.
            if (c == '\\')
                ++m_at;
            else if (c == '"') {
                ++m_at;
                return true;
            }
        }
        return false;
    }

    // Past the value that starts here; nesting is only counted.
    bool skipValue()
    {
        skipWhitespace();
        qint64 depth = 0;
        while (!atEnd()) {
            const char c = peek();
            if (c == '"') {
                if (!skipString())
                    return false;
                if (depth == 0)
                    return true;
                continue;
            }
            // Openers and closers are counted alike, whatever their kind. Quoted text is skipped
            // first, so brackets inside strings are not counted.
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                // At depth 0: the end of the enclosing object, after a scalar.
                if (depth == 0)
                    return true;
                if (--depth == 0) {
                    ++m_at;
                    return true;
                }
            } else if (depth == 0 && (c == ',' || isWhitespace(c))) {
                return true;
            }
            ++m_at;
        }
        return false;
    }

    QByteArray between(int from, int to) const { return m_json.mid(from, to - from); }

private:
    const QByteArray &m_json;
    int m_at = 0;
};

// The value of one JSON text, parsed on its own.
bool parseValue(const QByteArray &text, QJsonValue &value)
{
    QJsonParseError error;
    // Wrapping the text in brackets lets a scalar parse as a document. Text such as 1,2 gives two
    // elements and is refused.
    const QJsonDocument document = QJsonDocument::fromJson('[' + text + ']', &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1)
        return false;
    value = document.array().at(0);
    return true;
}

} // namespace

QJsonObject JsonEnvelopeReader::read(const QByteArray &json, const QStringList &keys)
{
    QJsonObject found;
    Scanner scanner(json);
    if (!scanner.take('{'))
        return {};
    if (scanner.take('}'))
        return found;
    do {
        scanner.skipWhitespace();
        const int keyStart = scanner.position();
        if (!scanner.skipString())
            return {};
        const QByteArray keyText = scanner.between(keyStart, scanner.position());
        if (!scanner.take(':'))
            return {};
        scanner.skipWhitespace();
        const int valueStart = scanner.position();
        if (!scanner.skipValue())
            return {};
        QJsonValue key;
        QJsonValue value;
        // The key text is parsed so that its escapes are decoded before it is matched against
        // keys. A value that fails to parse drops only its own key.
        if (parseValue(keyText, key) && keys.contains(key.toString())
            && parseValue(scanner.between(valueStart, scanner.position()), value))
            found.insert(key.toString(), value);
    } while (scanner.take(','));
    return scanner.take('}') ? found : QJsonObject();
}
