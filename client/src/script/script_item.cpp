/*
 * Turns each piece of a parsed template into one line of script. Literal text becomes an
 * _out.append call on a double-quoted literal, an expression's value is appended just as it is
 * written, and a script line passes through unchanged. Expressions and script lines record the
 * "_data" paths they mention when they are built; literal text records none.
 */
#include "script_item.h"

#include <QRegularExpression>

ScriptItem::ScriptItem(int lineNumber)
    : m_lineNumber(lineNumber)
{
}

void ScriptItem::collectVariables(const QString &text)
{
    // Matches "_data" and one or more ".name" steps, each with optional bracketed keys. For
    // example, "_data.rows[0].title" gives "rows[0].title", while "_data" alone gives nothing.
    static const QRegularExpression path(QStringLiteral("_data(?:\\.\\w+(?:\\[\"?[\\w|-]+\"?\\])*)+"));
    const int prefixLength = 6; // "_data" and the dot after it
    auto matches = path.globalMatch(text);
    while (matches.hasNext())
        m_variables.append(matches.next().captured(0).mid(prefixLength));
}

PlainText::PlainText(int lineNumber, const QString &text)
    : ScriptItem(lineNumber)
    , m_text(text)
{
}

QString PlainText::toScript() const
{
    return QStringLiteral("_out.append(\"") + escape(m_text) + QStringLiteral("\");");
}

QString PlainText::escape(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    const QChar backslash(QLatin1Char('\\'));
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        switch (c.unicode()) {
        case '"':
            out += QStringLiteral("\\\"");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        // The other line terminators would end the string literal too.
        case '\r':
            out += QStringLiteral("\\r");
            break;
        case 0x2028:
            out += QStringLiteral("\\u2028");
            break;
        case 0x2029:
            out += QStringLiteral("\\u2029");
            break;
        // A doubled backslash becomes one escaped backslash, so "<\\%" prints "<\%". A lone
        // backslash between "<" and "%", or between "%" and ">", is dropped, so "<\%" prints "<%".
        // Any other lone backslash is kept as one.
        case '\\': {
            if (i + 1 < text.size() && text.at(i + 1) == backslash) {
                ++i;
                out += QStringLiteral("\\\\");
                break;
            }
            if (i > 0) {
                const QStringRef around = text.midRef(i - 1, 3);
                if (around == QLatin1String("<\\%") || around == QLatin1String("%\\>"))
                    break;
            }
            out += QStringLiteral("\\\\");
            break;
        }
        default:
            out += c;
        }
    }
    return out;
}

PlainExpression::PlainExpression(int lineNumber, const QString &text)
    : ScriptItem(lineNumber)
    , m_text(text)
{
    collectVariables(m_text);
}

QString PlainExpression::toScript() const
{
    return QStringLiteral("_out.append(") + m_text + QStringLiteral(");");
}

ScriptText::ScriptText(int lineNumber, const QString &text)
    : ScriptItem(lineNumber)
    , m_text(text)
{
    collectVariables(m_text);
}

QString ScriptText::toScript() const
{
    return m_text;
}
