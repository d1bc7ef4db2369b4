/*
 * Passes Qt's messages through the one capture that g_active points to. The constructor installs
 * the handler and keeps the handler it replaced. The handler appends each message under the
 * capture's own mutex, then calls that previous handler. The destructor restores it. Holding
 * g_activeMutex keeps a message on another thread from reaching a capture that is being destroyed.
 */
#include "log_capture.h"

#include <QFile>

namespace {
// Messages come from every thread, also while a capture starts or ends: the
// capture they reach is set and used under this.
QMutex g_activeMutex;
LogCapture *g_active = nullptr;
}

LogCapture::LogCapture()
{
    QMutexLocker locker(&g_activeMutex);
    g_active = this;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    QMutexLocker locker(&g_activeMutex);
    qInstallMessageHandler(m_previous);
    g_active = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QtMessageHandler previous = nullptr;
    {
        QMutexLocker activeLocker(&g_activeMutex);
        LogCapture *capture = g_active;
        if (!capture)
            return;
        QMutexLocker locker(&capture->m_mutex);
        capture->m_lines.append(message);
        previous = capture->m_previous;
    }
    // Called only after both locks are released, so a handler that logs in turn cannot deadlock on
    // them.
    if (previous)
        previous(type, context, message);
}

QStringList LogCapture::lines() const
{
    QMutexLocker locker(&m_mutex);
    return m_lines;
}

QStringList LogCapture::take()
{
    QMutexLocker locker(&m_mutex);
    return std::exchange(m_lines, {});
}

bool LogCapture::contains(const QString &text) const
{
    QMutexLocker locker(&m_mutex);
    for (const QString &line : m_lines) {
        if (line.contains(text))
            return true;
    }
    return false;
}

QByteArray readFileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}
