#pragma once

#include <QElapsedTimer>
#include <QString>

// Scoped stopwatch: writes the elapsed milliseconds of named steps, and of
// its whole life when destroyed, as debug messages.
class ProcessPeriod
{
public:
    explicit ProcessPeriod(const QString &name);
    ~ProcessPeriod();

    void log(const QString &step);
    qint64 elapsed() const { return m_timer.elapsed(); }

private:
    QElapsedTimer m_timer;
    QString m_name;
};
