/*
 * Captures Qt log output. On construction it installs a message handler that appends each
 * message's text to a mutex-guarded list and then passes it on to the handler it replaced.
 * Destruction puts the old handler back. A single static pointer holds the live capture, which the
 * static handler reads on every message.
 */
#pragma once

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

// Records every log message while alive, and still passes it on.
class LogCapture
{
public:
    LogCapture()
    {
        // The pointer is set before the handler is installed, so a message arriving as soon as the
        // handler is live already finds the capture.
        current() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }

    QStringList lines() const
    {
        QMutexLocker locker(&m_mutex);
        // A copy is returned under the lock, so contains() can scan it without holding the mutex
        // while other threads keep logging.
        return m_lines;
    }
    bool contains(const QString &text) const
    {
        for (const QString &line : lines()) {
            if (line.contains(text))
                return true;
        }
        return false;
    }

private:
    static LogCapture *&current()
    {
        static LogCapture *capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        LogCapture *capture = current();
        // With no live capture, the message is neither recorded nor passed on.
        if (!capture)
            return;
        {
            QMutexLocker locker(&capture->m_mutex);
            capture->m_lines.append(message);
        }
        if (capture->m_previous)
            capture->m_previous(type, context, message);
    }

    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};
