#pragma once

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// Optional resource URLs whose download failed, refused for a day so a
// broken image does not slow every print. In memory only; GUI thread only.
class BlackListManager : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultPurgeIntervalMs = 3600;
    using Clock = std::function<QDateTime()>;

    static BlackListManager *instance();

    // Tests make their own with a short purge period and a clock of their own.
    explicit BlackListManager(QObject *parent = nullptr, int purgeIntervalMs = DefaultPurgeIntervalMs,
                              Clock clock = &QDateTime::currentDateTime);

    // Counts until the purge has removed the entry, whatever its expiry.
    bool contains(const QString &url) const;
    // A URL already listed keeps its first expiry.
    void insertUrl(const QString &url);

public slots:
    void onTimeout();

private:
    QMap<QString, QDateTime> m_entries;
    QTimer m_purgeTimer;
    Clock m_clock;
};
