#pragma once

#include "update_task.h"

#include <QObject>
#include <QTimer>

#include <functional>

class QNetworkAccessManager;
class ServerConfiguration;
class UpdateProcess;

// Checks for a new version once at start, then every check interval, and
// relays what a check finds to the shell: a ready update to prompt for, the
// request to exit for an applied update, or that the check found nothing.
class UpdateService : public QObject
{
    Q_OBJECT
public:
    static constexpr int PollIntervalMs = 10000;
    static const QString DefaultListPath;

    // Milliseconds on a monotonic clock; tests put in their own.
    using Clock = std::function<qint64()>;
    static qint64 monotonicMs();

    explicit UpdateService(QNetworkAccessManager *manager, QObject *parent = nullptr,
                           Clock clock = &UpdateService::monotonicMs);
    ~UpdateService() override;

    void start();
    bool isChecking() const { return m_process != nullptr; }

    // The version list to fetch: the setting, or https on the update host.
    static QString versionListUrl();

    // Tests inspect these instead of waiting.
    QTimer *pollTimer() { return &m_pollTimer; }
    UpdateProcess *process() const { return m_process; }
    ServerConfiguration *serverConfiguration() const { return m_serverConfiguration; }
    int checkInterval() const { return m_checkInterval; }

signals:
    void checkResult();
    void sendPromptUpdate(UpdateTask *task);
    void updateExit();

public slots:
    void checkUpdate();
    void checkUpdate(bool silent);
    void onTimeout();
    void onUpdateProcessFinish();

private:
    QNetworkAccessManager *m_manager = nullptr;
    Clock m_clock;
    int m_checkInterval = 0;
    int m_bucket = 0;
    ServerConfiguration *m_serverConfiguration = nullptr;
    UpdateProcess *m_process = nullptr;
    qint64 m_lastPeriodicCheckMs = 0;
    QTimer m_pollTimer;
};
