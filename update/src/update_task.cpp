/*
 * Base for update tasks: construction and destruction are logged, and a dismissed prompt ends the
 * task by emitting finished.
 */
#include "update_task.h"

#include <QDebug>

UpdateTask::UpdateTask(const QString &url, const QString &detail, QNetworkAccessManager *manager,
                       QObject *parent)
    : QObject(parent), m_detail(detail), m_url(url), m_manager(manager)
{
    qDebug() << this << "::UpdateTask()";
}

UpdateTask::~UpdateTask()
{
    qDebug() << this << "::~UpdateTask()";
}

void UpdateTask::onFinished()
{
    emit finished();
}
