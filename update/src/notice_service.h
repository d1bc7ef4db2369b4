#pragma once

#include "notice.h"

#include <QDateTime>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QTimer>

#include <functional>

// Keeps the notices the server configuration delivers and, every ten
// seconds, asks the shell to show each one that is due and not yet shown on
// the current notice day. A notice day begins at 10:00 local time. Nothing
// is kept on disk.
class NoticeService : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    static constexpr int CheckIntervalMs = 10000;
    // A notice day runs from 10:00 to 10:00 of the next calendar day.
    static constexpr int DayStartSeconds = 10 * 3600;

    // The process-wide service, made on first use.
    static NoticeService *instance();

    // Starts the check timer at once.
    explicit NoticeService(QObject *parent = nullptr);

    // Adds the notices of a "noticeList" array, skipping elements that lack
    // a required member. Reading stops at the first element whose id is
    // already known: neither it nor any later element is read, and a known
    // notice is never replaced.
    void parseNotices(const QJsonValue &list);

    QMap<QString, Notice> notices() const { return m_notices; }
    // The check timer; tests inspect and stop it.
    QTimer *timer() { return &m_timer; }

    // Where the current local time comes from; an empty function restores
    // the system clock.
    void setClock(Clock clock);

public slots:
    void checkNotice();
    // Records when a notice was shown; an unknown id is ignored.
    void closeNotice(const QString &id, const QDateTime &time);

signals:
    void showWindows(Notice notice);

private:
    QDateTime now() const;

    QMap<QString, Notice> m_notices;
    QTimer m_timer;
    Clock m_clock;
};
