#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

// The most a process ("self" or a process id) has held resident since it
// started or its peak was last reset; 0 when unreadable.
inline qint64 residentPeakOf(const QString &process)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}

// The most this process has held resident since the last call (the first
// call: since it started); each call starts a new period.
inline qint64 residentPeakSinceLastCall()
{
    const qint64 peak = residentPeakOf(QStringLiteral("self"));
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    return peak;
}
