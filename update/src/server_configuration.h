#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class QNetworkAccessManager;

// Fetches the maker's switches for this client from the gateway every half
// hour (after a failed call again in three seconds, doubling up to ten
// minutes until a call gets through; never without a configured gateway) and hands each value
// to its owner: the settings, the content keys, the template id lists and
// the notices. Only fetches, parses and distributes.
class ServerConfiguration : public QObject
{
    Q_OBJECT
public:
    static constexpr int RepeatIntervalMs = 1800000;
    static constexpr int RetryIntervalMs = 3000;
    static constexpr int MaxRetryIntervalMs = 600000;

    // The manager is not owned and serves every call.
    explicit ServerConfiguration(QNetworkAccessManager *manager, QObject *parent = nullptr);

    // Sends the first call at once; the timer sends the later ones.
    void start();

    // Applies one answer body; anything without the expected path is
    // ignored.
    void procQopRsp(const QByteArray &body);
    void parseResponse(const QJsonValue &response);
    void parseResult(const QJsonValue &result);

    // Arms the half-hourly repetition after a call got through.
    void startCheck();
    // Arms one retry after a call that failed, each one later than the last.
    void tryAgain();

    QString lanAddresses() const { return m_lanAddresses; }
    // The timer behind the repeated calls; tests inspect and stop it.
    QTimer *timer() { return &m_timer; }

    // This machine's IPv4 addresses other than loopback, sorted, each once,
    // joined with ",".
    static QString lanAddressList(const QList<QHostAddress> &addresses);
    // The request id to use now; the counter moves on and starts again at
    // 0 after the largest int.
    static int takeRequestId(int &counter);

public slots:
    void update();
    void onDownloadFinish(bool ok);

private:
    QNetworkAccessManager *m_manager;
    QString m_msgId;
    QString m_machineId;
    QString m_lanAddresses;
    int m_requestCounter = 0;
    int m_retryMs = RetryIntervalMs;
    QTimer m_timer;
};
