/*
 * Runs update checks one at a time. Each check is an UpdateProcess child: its checkResult and
 * sendPromptUpdate signals are forwarded, and its finished signal clears m_process and schedules
 * its deletion. start runs a silent check at once and then ticks the poll timer every
 * PollIntervalMs. onTimeout starts a non-silent check only once m_checkInterval seconds have
 * passed on the injected clock. A non-null m_process is the busy flag that drops overlapping
 * requests.
 */
#include "update_service.h"

#include "configuration.h"
#include "global.h"
#include "server_configuration.h"
#include "services_config.h"
#include "update_config.h"
#include "update_process.h"

#include <QDebug>
#include <QElapsedTimer>

const QString UpdateService::DefaultListPath = QStringLiteral("/zarizaz-arire/client/versions.xml");

// The timer starts on the first call, so readings count from then and the first call returns about
// 0.
qint64 UpdateService::monotonicMs()
{
    // Unlike a time of day, this never wraps, so intervals of a day or more elapse.
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer.elapsed();
}

UpdateService::UpdateService(QNetworkAccessManager *manager, QObject *parent, Clock clock)
    : QObject(parent)
    , m_manager(manager)
    , m_clock(std::move(clock))
    , m_checkInterval(Configuration::instance()->updateConfig()->checkInterval())
    , m_bucket(Global::machineBucket100())
{
    qInfo() << "update hash code :" << m_bucket;
    m_serverConfiguration = new ServerConfiguration(manager, this);
    m_serverConfiguration->start();
    // The first periodic check waits a full interval from construction, since start already checks
    // once.
    m_lastPeriodicCheckMs = m_clock();
}

UpdateService::~UpdateService()
{
    m_pollTimer.stop();
    // The check is a child and goes with the service.
}

QString UpdateService::versionListUrl()
{
    const QString configured = Configuration::instance()->updateConfig()->updateServerUrl(QString());
    if (!configured.isEmpty())
        return configured;
    const QString host = ServicesConfig::value(QStringLiteral("update"), QStringLiteral("host"));
    if (host.isEmpty())
        return QString();
    return QStringLiteral("https://") + host + DefaultListPath;
}

void UpdateService::start()
{
    checkUpdate(true);
    connect(&m_pollTimer, &QTimer::timeout, this, &UpdateService::onTimeout, Qt::UniqueConnection);
    m_pollTimer.start(PollIntervalMs);
}

void UpdateService::checkUpdate()
{
    checkUpdate(false);
}

void UpdateService::checkUpdate(bool silent)
{
    qInfo() << "Checking software update.";
    if (m_process) {
        qWarning() << "There was an update process already in progress.";
        return;
    }
    qDebug() << "Create update process with update.";

    auto *process = new UpdateProcess(versionListUrl(), m_manager, this);
    process->setBucket(m_bucket);
    process->setSilent(silent);
    connect(process, &UpdateProcess::finished, this, &UpdateService::onUpdateProcessFinish);
    connect(process, &UpdateProcess::checkResult, this, &UpdateService::checkResult);
    connect(process, &UpdateProcess::sendPromptUpdate, this, &UpdateService::sendPromptUpdate);
    m_process = process;
    // The check may end inside start(); m_process is then already cleared.
    process->start();
}

void UpdateService::onTimeout()
{
    // Integer seconds: with an interval of 3600, an elapsed 3599999 ms gives 3599 and this tick is
    // skipped.
    const qint64 elapsedSeconds = (m_clock() - m_lastPeriodicCheckMs) / 1000;
    if (elapsedSeconds < m_checkInterval)
        return;
    checkUpdate(false);
    // The mark moves even when checkUpdate dropped the check as busy, so the next try waits
    // another full interval.
    m_lastPeriodicCheckMs = m_clock();
}

void UpdateService::onUpdateProcessFinish()
{
    qInfo() << "Update checking finished";
    if (m_process)
        m_process->deleteLater();
    m_process = nullptr;
}
