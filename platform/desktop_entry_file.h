#pragma once

#include <QList>
#include <QPair>
#include <QString>

// Key files of the desktop (autostart and application entries,
// mimeapps.list): where they live and how one value in them is set and read.
// In place of the registry's Run key and URL-scheme entries.
namespace DesktopEntryFile {

// $XDG_CONFIG_HOME and $XDG_DATA_HOME, or their defaults below $HOME.
QString configHome();
QString dataHome();

// Sets key=value in [group], adding the group or key when missing. Every
// other line stays byte for byte; the file is replaced whole. False when it
// cannot be written.
bool setValue(const QString &path, const QString &group, const QString &key, const QString &value);
// The same for several keys of one group, in one write.
bool setValues(const QString &path, const QString &group, const QList<QPair<QString, QString>> &values);
// Writes a whole file (parents created), replacing it in one step.
bool writeFile(const QString &path, const QByteArray &content);
// The raw value of key in [group]; empty when the file, group or key is absent.
QString value(const QString &path, const QString &group, const QString &key);

// An Exec value that runs program with the given field codes (such as
// "%u"): the path quoted and escaped so blanks, quotes, "$", "`", "\" and
// "%" can neither split it nor add arguments.
QString execValue(const QString &program, const QString &fieldCodes);

} // namespace DesktopEntryFile
