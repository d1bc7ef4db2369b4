/*
 * Keeps an Error together with a script failure's short summary and the template and script lines
 * it quotes. Every detail setter other than setScriptDetail clears the summary, so withoutSource
 * substitutes only a summary that belongs to the current detail.
 */
#include "evaluation_error.h"

#include <QTextStream>

EvaluationError::EvaluationError(Error::Code code)
    : m_error(code)
{
}

void EvaluationError::setError(const Error &error)
{
    m_error = error;
    m_summary.clear();
}

void EvaluationError::setDetail(const QString &detail)
{
    m_error.setDetail(detail);
    m_summary.clear();
}

void EvaluationError::setDetail(const char *sourceText, const QStringList &arguments)
{
    m_error.setDetail(sourceText, arguments);
    m_summary.clear();
}

void EvaluationError::setScriptDetail(const QString &detail, const QString &summary)
{
    m_error.setDetail(detail);
    m_summary = summary;
}

EvaluationError EvaluationError::withoutSource() const
{
    EvaluationError copy(*this);
    // The test is isNull rather than isEmpty, so an empty summary given to setScriptDetail still
    // replaces the detail, leaving it blank.
    if (!m_summary.isNull())
        copy.m_error.setDetail(m_summary);
    // Both line lists are emptied, whatever the summary.
    copy.m_templateLines.clear();
    copy.m_scriptLines.clear();
    return copy;
}

void EvaluationError::writeHtml(QTextStream &stream) const
{
    // Only the code, the message and the detail are written, each text escaped; the template and
    // script lines are not part of the page.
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
    stream << "</body></html>";
}
