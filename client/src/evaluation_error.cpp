/*
 * Renders an evaluation error as a standalone HTML page. A style block numbers every code line
 * through CSS counters. Then come the error's code, its escaped message and its optional detail,
 * followed by the script and template listings.
 */
#include "evaluation_error.h"

#include <QTextStream>

namespace {

void writeListing(QTextStream &stream, const QString &title, const QStringList &lines)
{
    // An empty list writes nothing, not even its title.
    if (lines.isEmpty())
        return;
    stream << "<p><b>" << title << "</b></p>" << Qt::endl;
    stream << "<div class=\"codeblock\"><pre>" << Qt::endl;
    for (const QString &line : lines)
        stream << "<code>" << line.toHtmlEscaped() << "</code>" << Qt::endl;
    stream << "</pre></div>" << Qt::endl;
}

} // namespace

EvaluationError::EvaluationError(Error::Code code)
    : m_error(code)
{
}

void EvaluationError::writeHtml(QTextStream &stream) const
{
    stream << "<html><head><style type=\"text/css\">pre{ counter-reset: line;}code{ counter-increment: line;}"
              "code:before{ content: counter(line)  \" \"; webkit-user-select: none; }"
              ".codeblock {background-color : #f8f8f8; }</style></head><body>"
           << Qt::endl;
    // The message is a translation and may hold markup characters too.
    stream << "<div><b>code</b> :" << int(m_error.code()) << "<br/><b>message</b> :"
           << m_error.message().toHtmlEscaped();
    if (!m_error.detail().isEmpty())
        stream << "<br/><b>error message</b> : " << m_error.detail().toHtmlEscaped();
    stream << "</div>";
    writeListing(stream, QStringLiteral("script"), m_scriptLines);
    writeListing(stream, QStringLiteral("template"), m_templateLines);
    stream << "</body></html>";
}
