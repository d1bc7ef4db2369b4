#pragma once

#include "error.h"

#include <QStringList>

class QTextStream;

// A failed template step: the error (code 15, the readable detail) and, when
// the template was not encrypted, its generated program and its source.
class EvaluationError
{
public:
    explicit EvaluationError(Error::Code code = Error::NoError);

    Error error() const { return m_error; }
    void setError(const Error &error) { m_error = error; }
    void setCode(Error::Code code) { m_error.setCode(code); }
    void setDetail(const QString &detail) { m_error.setDetail(detail); }
    void setDetail(const char *sourceText, const QStringList &arguments) { m_error.setDetail(sourceText, arguments); }
    QStringList templateLines() const { return m_templateLines; }
    void setTemplateLines(const QStringList &lines) { m_templateLines = lines; }
    QStringList scriptLines() const { return m_scriptLines; }
    void setScriptLines(const QStringList &lines) { m_scriptLines = lines; }

    // A page a preview shows instead of the label: code, message, detail and
    // the numbered listings.
    void writeHtml(QTextStream &stream) const;

private:
    Error m_error;
    QStringList m_templateLines;
    QStringList m_scriptLines;
};
