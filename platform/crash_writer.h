#pragma once

#include <QString>
#include <QVector>

// Leaves a text report in a folder when the process dies of a fatal signal
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT): the signal, a few descriptive
// entries fixed ahead, the call stack and the memory map. The process then
// ends by the same signal, as it would have without the writer. One writer
// is installed in a process at a time. The handlers run on an alternate
// stack that every thread of the program gets as it starts (threads made
// before the writer was installed and those of thread pools included), so
// a stack overflow on any thread is reported too.
class CrashWriter
{
public:
    struct Entry {
        QString name;
        QString value;
    };

    // Installs the handlers, unless another writer is installed already.
    CrashWriter(const QString &folder, const QVector<Entry> &entries);
    // Puts back the handlers that were there before.
    ~CrashWriter();

    CrashWriter(const CrashWriter &) = delete;
    CrashWriter &operator=(const CrashWriter &) = delete;

    bool isInstalled() const { return m_installed; }

private:
    bool m_installed = false;
};
