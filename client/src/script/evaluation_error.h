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
    void setError(const Error &error);
    void setCode(Error::Code code) { m_error.setCode(code); }
    void setDetail(const QString &detail);
    void setDetail(const char *sourceText, const QStringList &arguments);
    // A script failure: the detail quotes the program and the source, the
    // summary names only the kind of error and the line.
    void setScriptDetail(const QString &detail, const QString &summary);
    QStringList templateLines() const { return m_templateLines; }
    void setTemplateLines(const QStringList &lines) { m_templateLines = lines; }
    QStringList scriptLines() const { return m_scriptLines; }
    void setScriptLines(const QStringList &lines) { m_scriptLines = lines; }

    // What may leave the template debugger: templates and the scripts they
    // include are fetched from URLs the page names, so text quoted from them
    // would hand the page whatever those URLs answer on this machine. The
    // copy keeps the code, the program's own detail texts and a script
    // failure's summary; it holds no lines.
    EvaluationError withoutSource() const;

    // A page a preview shows instead of the label: code, message and detail,
    // all escaped.
    void writeHtml(QTextStream &stream) const;

private:
    Error m_error;
    QString m_summary;
    QStringList m_templateLines;
    QStringList m_scriptLines;
};
