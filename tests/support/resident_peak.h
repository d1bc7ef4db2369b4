#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

// A size in bytes from a process's status ("self" or a process id), such
// as "VmHWM"; 0 when unreadable.
inline qint64 statusBytesOf(const QString &process, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = field + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}

// The most a process has held resident since it started or its peak was
// last reset.
inline qint64 residentPeakOf(const QString &process)
{
    return statusBytesOf(process, "VmHWM");
}

// The largest address space this process has had, reserved or touched: an
// allocation sized by what a message merely claims shows here even when
// nothing was written into it.
inline qint64 addressSpacePeak()
{
    return statusBytesOf(QStringLiteral("self"), "VmPeak");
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
