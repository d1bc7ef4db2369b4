/*
 * Keeps the notices from the server configuration in a map keyed by id. On each tick of a
 * repeating timer that starts in the constructor, it emits showWindows for every notice due on the
 * current notice day. It then marks each one as shown with the shifted time, so it is not emitted
 * again that day. The clock can be replaced, which lets tests move the day boundary. Notices are
 * only ever added, never removed or replaced.
 */
#include "notice_service.h"

#include "global.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>

namespace {

// A text in any other shape gives an invalid QDate, which isDueOn orders before every valid day.
const QString kDateFormat = QStringLiteral("yyyyMMdd");

} // namespace

NoticeService *NoticeService::instance()
{
    // Created once on first use, thread-safely; never destroyed.
    static NoticeService *const object = new NoticeService;
    return object;
}

NoticeService::NoticeService(QObject *parent)
    : QObject(parent)
{
    // The registration lets Notice travel by value through queued connections to showWindows.
    qRegisterMetaType<Notice>("Notice");
    m_timer.setSingleShot(false);
    m_timer.setInterval(CheckIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &NoticeService::checkNotice);
    m_timer.start();
}

void NoticeService::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

QDateTime NoticeService::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

void NoticeService::parseNotices(const QJsonValue &list)
{
    static const QStringList required = {QStringLiteral("id"), QStringLiteral("startDate"),
                                         QStringLiteral("endDate"), QStringLiteral("title"),
                                         QStringLiteral("content")};
    const QString authId = Global::machineId();
    for (const QJsonValue &element : list.toArray()) {
        const QJsonObject item = element.toObject();
        // An element missing any of the five keys is only skipped; the elements after it are still
        // read.
        const bool complete = std::all_of(required.cbegin(), required.cend(),
                                          [&item](const QString &key) { return item.contains(key); });
        if (!complete)
            continue;

        // Members of another JSON type read as empty text.
        const QString id = item.value(QStringLiteral("id")).toString();
        if (m_notices.contains(id))
            break;

        QString link;
        QString buttonText;
        bool silent = false;
        if (item.contains(QStringLiteral("linkUrl")))
            link = item.value(QStringLiteral("linkUrl")).toString();
        if (item.contains(QStringLiteral("btnText")))
            buttonText = item.value(QStringLiteral("btnText")).toString();
        // When both keys are present, silentLinkUrl overrides linkUrl, and it also marks the
        // notice silent.
        if (item.contains(QStringLiteral("silentLinkUrl"))) {
            link = item.value(QStringLiteral("silentLinkUrl")).toString();
            silent = true;
        }

        m_notices.insert(id, Notice(QDate::fromString(item.value(QStringLiteral("startDate")).toString(), kDateFormat),
                                    QDate::fromString(item.value(QStringLiteral("endDate")).toString(), kDateFormat),
                                    item.value(QStringLiteral("content")).toString(), id,
                                    item.value(QStringLiteral("title")).toString(), link, buttonText, silent,
                                    authId));
    }
}

void NoticeService::checkNotice()
{
    // Times are recorded shifted back to the start of the notice day, so a
    // notice shown at 09:00 belongs to the day before.
    const QDateTime reference = now().addSecs(-DayStartSeconds);
    const QDate day = reference.date();
    // Ids first: a receiver may add notices while the signal is delivered.
    QStringList due;
    for (const Notice &notice : qAsConst(m_notices)) {
        if (notice.isDueOn(day))
            due.append(notice.id());
    }
    for (const QString &id : qAsConst(due)) {
        emit showWindows(m_notices.value(id));
        // The stored time is the shifted one, so lastShown().date() equals day and isDueOn stays
        // false for the rest of that notice day.
        closeNotice(id, reference);
    }
}

void NoticeService::closeNotice(const QString &id, const QDateTime &time)
{
    auto it = m_notices.find(id);
    if (it != m_notices.end())
        it->setLastShown(time);
}
