/*
 * Compiles a template's bytes into a script program. The constructor first unwraps and decrypts an
 * XML-wrapped encrypted template, then splits each source line into literal text and "<% %>"
 * blocks, which become ScriptItem objects. A block starting with "=" becomes an output expression,
 * one starting with "@" becomes an include or import directive, and any other becomes a script
 * line. script() wraps the items in the run function of a global object. sourceLine maps a program
 * line back to its source line through each item's line number. A failure clears the valid flag,
 * which stops parsing and leaves the program empty.
 */
#include "template.h"

#include "aes_cipher.h"
#include "global.h"
#include "log_excerpt.h"
#include "script_item.h"
#include "script_resource.h"
#include "secret_key_manager.h"
#include "template_url_converter.h"
#include "url_redaction.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTextStream>
#include <QXmlStreamReader>

namespace {

// Hexadecimal, beside the other built-in keys in zr_services.ini.
const QString kKeyName = QStringLiteral("templateKey");

// Starts at 1, so no template's serial is 0.
quint64 nextSerial()
{
    static quint64 last = 0;
    return ++last;
}

} // namespace

Template::Template(const QUrl &url, const QByteArray &bytes)
    : m_serial(nextSerial())
    , m_url(url)
    , m_bytes(bytes)
{
    // Decoding must come first: parse reads m_bytes, and a failed decryption clears m_valid, so
    // parse reads nothing.
    decode();
    m_name = nameOf(m_url);
    parse();
}

Template::~Template()
{
    // Included scripts are items too and go with them.
    qDeleteAll(m_items);
    // Imports are not items (an import adds a ScriptText call instead), so their resources are
    // deleted here. Includes are in both lists but are deleted only through m_items.
    qDeleteAll(m_templateResources);
}

QString Template::nameOf(const QUrl &url)
{
    // Names are kept for the whole process. A recompiled URL therefore redefines the same global,
    // and only the serial tells the two compilations apart. The 26th new URL gets "template_1a".
    static QHash<QUrl, QString> names;
    static uint counter = 0;
    auto it = names.constFind(url);
    if (it != names.constEnd())
        return it.value();
    const QString name = QStringLiteral("template_") + QString::number(++counter, 16);
    names.insert(url, name);
    return name;
}

QString Template::scriptFolder()
{
    return QDir::cleanPath(Global::programPath() + QStringLiteral("/script"));
}

// An encrypted template is the "AES:" text form in the CDATA of an
// "encryptData" element; plain template text stops the XML reader early.
void Template::decode()
{
    QXmlStreamReader reader(m_bytes);
    bool armed = false;
    QByteArray payload;
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        // The first CDATA after an "encryptData" start is the payload.
        if (reader.isStartElement() && reader.name() == QLatin1String("encryptData")) {
            armed = true;
        } else if (armed && !reader.isEndElement() && reader.isCDATA()) {
            payload = reader.text().toUtf8();
            armed = false;
        }
    }
    // No payload: the bytes are parsed as plain template text.
    if (payload.isEmpty())
        return;
    if (!AesCipher::isTextForm(payload)) {
        qCritical().noquote() << "Unknown encryption type.";
        return;
    }
    // Set before decryption, so even a template that fails to decrypt keeps its source out of
    // error reports.
    m_encrypted = true;
    QByteArray plain;
    if (!AesCipher(SecretKeyManager::builtInKey(kKeyName)).decryptTextForm(payload, plain)) {
        // Without the key, or with cipher text that is not whole blocks,
        // there is no template to print.
        qCritical().noquote() << "Unable to decrypt the template" << redactedUrl(m_url);
        m_valid = false;
        return;
    }
    m_bytes = plain;
}

void Template::parse()
{
    QTextStream stream(m_bytes);
    stream.setCodec("UTF-8");
    bool scriptMode = false;
    const QString open = QStringLiteral("<%");
    const QString close = QStringLiteral("%>");
    while (m_valid && !stream.atEnd()) {
        const QString line = stream.readLine();
        // Line numbers are 1-based and are counted before the line's items are made, so each item
        // carries its own line.
        ++m_lineCounter;
        m_lines.append(line);
        int c = 0;
        // c == size still enters: a line that ends in text gives its line feed.
        while (c <= line.size()) {
            if (!scriptMode) {
                const int d = line.indexOf(open, c);
                if (d < 0) {
                    addText(line.mid(c) + QLatin1Char('\n'));
                    break;
                }
                if (d > c)
                    addText(line.mid(c, d - c));
                scriptMode = true;
                c = d + open.size();
            } else {
                const int d = line.indexOf(close, c);
                if (d < 0) {
                    addScriptText(line.mid(c));
                    break;
                }
                if (d > c)
                    addScriptText(line.mid(c, d - c));
                scriptMode = false;
                c = d + close.size();
            }
        }
    }
    // A block still open after the last line makes the template invalid.
    if (m_valid && scriptMode) {
        qInfo().noquote() << "Script text in template is not ended with %>" << redactedUrl(m_url);
        m_valid = false;
    }
}

void Template::addText(const QString &text)
{
    // Empty text, such as the text before a "<%" at the start of a line, makes no item.
    if (!text.isEmpty())
        m_items.append(new PlainText(m_lineCounter, text));
}

void Template::addScriptText(const QString &part)
{
    const QString text = part.trimmed();
    if (text.isEmpty())
        return;
    if (text.startsWith(QLatin1Char('=')))
        m_items.append(new PlainExpression(m_lineCounter, text.mid(1).trimmed()));
    else if (text.startsWith(QLatin1Char('@')))
        addDirective(text.mid(1).trimmed());
    else
        m_items.append(new ScriptText(m_lineCounter, text));
}

void Template::addDirective(const QString &directive)
{
    // Accepts, for example, `include "lib.js"` or `import "page.xml"`. The greedy capture runs to
    // the last quote.
    static const QRegularExpression pattern(QStringLiteral("\\s*(include|import)\\s+\"(.*)\""));
    const QRegularExpressionMatch match = pattern.match(directive);
    if (!match.hasMatch()) {
        qWarning().noquote() << "Failed to parse the file name" << logExcerpt(directive);
        m_valid = false;
        return;
    }
    const QUrl url = TemplateUrlConverter::instance()->convert(QUrl(match.captured(2), QUrl::TolerantMode));
    if (match.captured(1) == QLatin1String("include")) {
        // The included script's text stands at the directive's place in the program. It is null
        // until loaded.
        auto *resource = new ScriptResource(m_lineCounter, url);
        m_scriptResources.append(resource);
        m_items.append(resource);
    } else {
        m_templateResources.append(new TemplateResource(url));
        // The imported template is defined by its own program; here only a call to its run is
        // made, with the same _data and _out. nameOf gives the name that the template will have
        // once compiled.
        m_items.append(new ScriptText(m_lineCounter, nameOf(url) + QStringLiteral(".run(_data,_out);")));
    }
}

QStringList Template::script() const
{
    if (!m_valid || m_name.isEmpty())
        return QStringList();
    QStringList program;
    program.reserve(m_items.size() + 3);
    // The program has two header lines, so item k (counting from 0) is program line k + 3.
    program.append(m_name + QStringLiteral(" = new Object();"));
    program.append(m_name + QStringLiteral(".run = function(_data, _out) {"));
    for (const ScriptItem *item : m_items)
        program.append(item->toScript());
    program.append(QStringLiteral("}"));
    return program;
}

QSet<QString> Template::variables() const
{
    // The set keeps each path once, even when several items read it.
    QSet<QString> all;
    for (const ScriptItem *item : m_items) {
        for (const QString &path : item->variables())
            all.insert(path);
    }
    return all;
}

QVector<RemoteResource *> Template::pendingResources()
{
    QVector<RemoteResource *> pending;
    for (ScriptResource *resource : qAsConst(m_scriptResources)) {
        if (resource->isLoaded())
            continue;
        // A relative include is read here and now. If the read fails, the include stays unloaded
        // and is not returned.
        if (resource->url().isRelative())
            loadLocalScript(resource);
        else
            pending.append(resource);
    }
    for (TemplateResource *resource : qAsConst(m_templateResources)) {
        // Null data means the imported template has not been downloaded yet.
        if (resource->data().isNull())
            pending.append(resource);
    }
    return pending;
}

// A relative include names a file of the script folder; one that would
// leave it is treated as a file that does not open.
void Template::loadLocalScript(ScriptResource *resource)
{
    const QUrl url = resource->url();
    const QString relative = url.toString();
    const QString folder = scriptFolder();
    // "../x.js" cleans to a path beside the folder, so it fails the prefix check. An authority
    // ("//host/x") or an absolute path is refused before the path is checked.
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + relative);
    if (!url.authority().isEmpty() || QDir::isAbsolutePath(relative)
        || !path.startsWith(folder + QLatin1Char('/'))) {
        qWarning().noquote() << "Refused an include outside the script folder:" << logExcerpt(relative);
        return;
    }
    QFile file(path);
    // A file that does not open leaves the include unloaded.
    if (file.open(QIODevice::ReadOnly))
        resource->setData(file.readAll());
}

QString Template::sourceLine(int n) const
{
    // n comes from the worker: any int.
    const qint64 index = qint64(n) - 3;
    if (index < 0 || index >= m_items.size())
        return QString();
    return m_lines.value(m_items.at(index)->lineNumber() - 1);
}
