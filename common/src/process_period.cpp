/*
 * Times a named piece of work from construction, logging elapsed milliseconds at each log call and
 * once more, marked "~", when destroyed.
 */
#include "process_period.h"

#include <QDebug>

ProcessPeriod::ProcessPeriod(const QString &name)
    : m_name(name)
{
    m_timer.start();
}

ProcessPeriod::~ProcessPeriod()
{
    qDebug() << "Process time for " << m_name << "---> ~ : " << m_timer.elapsed() << "ms";
}

void ProcessPeriod::log(const QString &step)
{
    qDebug() << "Process time for " << m_name << "--->" << step << " : " << m_timer.elapsed() << "ms";
}
