#pragma once

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

// Collects every Qt log message while it lives (one at a time per process),
// so a test can check what was logged, or that a secret never was. Make it
// in initTestCase or a test function: QtTest installs its own handler when
// it starts, and the capture passes every message on to it.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();

    QStringList lines() const;
    QStringList take();
    bool contains(const QString &text) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    mutable QMutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

// The whole content of a file, empty when it cannot be read.
QByteArray readFileBytes(const QString &path);
