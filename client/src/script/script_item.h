#pragma once

#include <QString>
#include <QStringList>

// One piece of a compiled template: literal text, an expression whose value
// is written out, a line of script or an included script. Each gives one
// line of the template's program.
class ScriptItem
{
public:
    explicit ScriptItem(int lineNumber);
    virtual ~ScriptItem() = default;

    virtual QString toScript() const = 0;
    // The "_data" member paths the item reads, in order, repeats kept.
    virtual QStringList variables() const { return m_variables; }

    int lineNumber() const { return m_lineNumber; }

protected:
    void collectVariables(const QString &text);

private:
    int m_lineNumber;
    QStringList m_variables;
};

// Literal output text, written out as a string literal.
class PlainText : public ScriptItem
{
public:
    PlainText(int lineNumber, const QString &text);

    QString toScript() const override;
    QString text() const { return m_text; }

    // The text as the inside of a double-quoted script string; a template
    // writes a literal "<%" as "<\%" and "%>" as "%\>".
    static QString escape(const QString &text);

private:
    QString m_text;
};

// An expression whose value is written out.
class PlainExpression : public ScriptItem
{
public:
    PlainExpression(int lineNumber, const QString &text);

    QString toScript() const override;
    QString text() const { return m_text; }

private:
    QString m_text;
};

// One line of script, taken as it is.
class ScriptText : public ScriptItem
{
public:
    ScriptText(int lineNumber, const QString &text);

    QString toScript() const override;
    QString text() const { return m_text; }

private:
    QString m_text;
};
