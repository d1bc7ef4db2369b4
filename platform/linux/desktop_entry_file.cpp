/*
 * Reads and edits values in INI-style desktop entry files line by line, leaving every other line,
 * comment and line ending as it was. setValues() reads all lines, finds the group's range for each
 * key, replaces that key's line or inserts one, appends the group when absent, then writes the
 * whole file through QSaveFile. execValue() quotes a program path for an Exec line.
 */
#include "desktop_entry_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>

namespace {

QString xdgFolder(const char *variable, const QString &fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(variable);
    // Relative values are invalid by the base-directory rules and are ignored.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + QLatin1Char('/') + fallbackBelowHome;
}

QList<QByteArray> readLines(const QString &path)
{
    QFile file(path);
    QList<QByteArray> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    // readLine keeps each '\n', so joining the list gives back the file byte for byte.
    while (!file.atEnd())
        lines.append(file.readLine());
    return lines;
}

bool isGroupHeader(const QByteArray &line)
{
    return line.trimmed().startsWith('[');
}

bool isKeyLine(const QByteArray &line, const QByteArray &key)
{
    const int equals = line.indexOf('=');
    // The whole trimmed key is compared, so "Name" does not match "Name[de]=x", and a line
    // starting with '=' matches nothing.
    return equals > 0 && line.left(equals).trimmed() == key;
}

// The range [begin, end) of the lines inside [group], or begin -1.
std::pair<int, int> groupRange(const QList<QByteArray> &lines, const QByteArray &group)
{
    // The first matching header wins; the group ends at the next line that starts with '[' after
    // trimming, or at the end.
    const QByteArray header = '[' + group + ']';
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).trimmed() != header)
            continue;
        int end = i + 1;
        while (end < lines.size() && !isGroupHeader(lines.at(end)))
            ++end;
        return {i + 1, end};
    }
    return {-1, -1};
}

} // namespace

namespace DesktopEntryFile {

QString configHome()
{
    return xdgFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString dataHome()
{
    return xdgFolder("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

bool writeFile(const QString &path, const QByteArray &content)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(content);
    return file.commit();
}

bool setValue(const QString &path, const QString &group, const QString &key, const QString &value)
{
    return setValues(path, group, {{key, value}});
}

bool setValues(const QString &path, const QString &group, const QList<QPair<QString, QString>> &values)
{
    QList<QByteArray> lines = readLines(path);
    for (const auto &[key, value] : values) {
        const QByteArray keyBytes = key.toUtf8();
        const QByteArray entry = keyBytes + '=' + value.toUtf8() + '\n';
        // Searched again for each key: an earlier insertion shifts the lines, and a group appended
        // for one key is found by the next.
        const auto [begin, end] = groupRange(lines, group.toUtf8());
        if (begin < 0) {
            if (!lines.isEmpty() && !lines.last().endsWith('\n'))
                lines.last().append('\n');
            lines.append('[' + group.toUtf8() + "]\n");
            lines.append(entry);
            continue;
        }
        int at = -1;
        for (int i = begin; i < end && at < 0; ++i) {
            if (isKeyLine(lines.at(i), keyBytes))
                at = i;
        }
        if (at >= 0) {
            // Only the first matching line in the group is replaced; a later duplicate stays.
            lines[at] = entry;
        } else {
            // After the group's last non-blank line, so a blank separator stays.
            int insert = end;
            // For lines [A], x=1, blank, [B]: begin 1, end 3, insert stops at 2, so the key lands
            // after x=1 and the blank stays before [B].
            while (insert > begin && lines.at(insert - 1).trimmed().isEmpty())
                --insert;
            if (insert > 0 && !lines.at(insert - 1).endsWith('\n'))
                lines[insert - 1].append('\n');
            lines.insert(insert, entry);
        }
    }
    QByteArray content;
    for (const QByteArray &line : qAsConst(lines))
        content += line;
    return writeFile(path, content);
}

QString value(const QString &path, const QString &group, const QString &key)
{
    const QList<QByteArray> lines = readLines(path);
    const QByteArray keyBytes = key.toUtf8();
    const auto [begin, end] = groupRange(lines, group.toUtf8());
    for (int i = begin; i >= 0 && i < end; ++i) {
        const QByteArray &line = lines.at(i);
        if (isKeyLine(line, keyBytes)) {
            // Everything after the first '=', so a value may itself hold '='.
            QByteArray raw = line.mid(line.indexOf('=') + 1);
            while (raw.endsWith('\n') || raw.endsWith('\r'))
                raw.chop(1);
            return QString::fromUtf8(raw.trimmed());
        }
    }
    return QString();
}

QString execValue(const QString &program, const QString &fieldCodes)
{
    // Inside double quotes these four must carry a backslash.
    QString quoted = QStringLiteral("\"");
    // For /opt/a$b this pass gives "/opt/a\$b", and the next doubles the backslash, so the file
    // holds "/opt/a\\$b".
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
            || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');

    // Then the key file's own string escapes, and "%" is not a field code.
    QString escaped;
    for (const QChar c : qAsConst(quoted)) {
        switch (c.unicode()) {
        case '\\': escaped += QLatin1String("\\\\"); break;
        case '\n': escaped += QLatin1String("\\n"); break;
        case '\t': escaped += QLatin1String("\\t"); break;
        case '\r': escaped += QLatin1String("\\r"); break;
        case '%': escaped += QLatin1String("%%"); break;
        default: escaped += c;
        }
    }
    // Field codes are appended after a space without escaping.
    return fieldCodes.isEmpty() ? escaped : escaped + QLatin1Char(' ') + fieldCodes;
}

} // namespace DesktopEntryFile
