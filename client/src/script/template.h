#pragma once

#include "template_resource.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

class RemoteResource;
class ScriptItem;
class ScriptResource;

// One compiled template. Literal text and "<% %>" blocks become a program
// that defines a global object, named after the template URL, whose
// run(_data, _out) appends the page markup to _out. A template may arrive
// encrypted inside an XML wrapper. Used on one thread only.
class Template
{
public:
    // Builds the template whole; the valid flag is its only failure report.
    Template(const QUrl &url, const QByteArray &bytes);
    ~Template();

    Template(const Template &) = delete;
    Template &operator=(const Template &) = delete;

    QString name() const { return m_name; }
    // Tells this compilation from others of the same URL (and name).
    quint64 serial() const { return m_serial; }
    QUrl url() const { return m_url; }
    bool isValid() const { return m_valid; }
    // Error reports then show neither program nor source.
    bool isEncrypted() const { return m_encrypted; }
    // Decrypted when the template was encrypted.
    QByteArray bytes() const { return m_bytes; }
    QStringList lines() const { return m_lines; }
    const QVector<ScriptItem *> &items() const { return m_items; }
    QVector<TemplateResource *> templateResources() const { return m_templateResources; }

    // The program, one entry per line; empty for an invalid template.
    QStringList script() const;
    // Every "_data" member path the items read.
    QSet<QString> variables() const;
    // Included scripts and imported templates still to download. Relative
    // includes are read from the script folder here and never downloaded.
    QVector<RemoteResource *> pendingResources();
    // The source line that gave program line n (1-based); empty when none.
    QString sourceLine(int n) const;

    // "template_" and a hexadecimal number, the same for a URL for the
    // life of the process.
    static QString nameOf(const QUrl &url);

private:
    // The folder relative includes are read from.
    static QString scriptFolder();
    void decode();
    void parse();
    void addText(const QString &text);
    void addScriptText(const QString &part);
    void addDirective(const QString &directive);
    static void loadLocalScript(ScriptResource *resource);

    QString m_name;
    quint64 m_serial;
    bool m_valid = true;
    bool m_encrypted = false;
    int m_lineCounter = 0;
    QUrl m_url;
    QByteArray m_bytes;
    QStringList m_lines;
    QVector<ScriptItem *> m_items;
    QVector<ScriptResource *> m_scriptResources;
    QVector<TemplateResource *> m_templateResources;
};
