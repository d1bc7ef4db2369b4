#pragma once

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

// The processes whose parent is parent and whose command is name (as the
// system keeps it, cut to 15 characters).
inline QList<qint64> childrenNamed(qint64 parent, const QString &name)
{
    QList<qint64> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const int open = text.indexOf('('), close = text.lastIndexOf(')');
        if (open < 0 || close < 0 || !name.startsWith(QString::fromUtf8(text.mid(open + 1, close - open - 1))))
            continue;
        if (text.mid(close + 2).split(' ').value(1).toLongLong() == parent)
            found.append(entry.toLongLong());
    }
    return found;
}
