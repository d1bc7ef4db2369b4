#pragma once

#include <QDate>
#include <QDateTime>
#include <QMetaType>
#include <QString>

// One message published to the clients: shown from its start day to its end
// day, at most once per notice day. Copied whole into every signal.
class Notice
{
public:
    Notice() = default;
    Notice(const QDate &startDate, const QDate &endDate, const QString &content, const QString &id,
           const QString &title, const QString &linkUrl, const QString &btnText, bool silent,
           const QString &authId);

    QDate startDate() const { return m_startDate; }
    QDate endDate() const { return m_endDate; }
    QString content() const { return m_content; }
    QString id() const { return m_id; }
    QString title() const { return m_title; }
    QString linkUrl() const { return m_linkUrl; }
    QString btnText() const { return m_btnText; }
    QString authId() const { return m_authId; }
    // The link is to be called quietly with the auth id, not opened.
    bool isSilent() const { return m_silent; }

    // The notice day it was last shown on; null until it is shown.
    QDateTime lastShown() const { return m_lastShown; }
    void setLastShown(const QDateTime &time) { m_lastShown = time; }

    // Whether it is to be shown on the given notice day. An invalid date
    // counts as earlier than every valid one: an invalid end date is never
    // due, an invalid start date is due up to the end date.
    bool isDueOn(const QDate &day) const;

private:
    QDate m_startDate;
    QDate m_endDate;
    QString m_content;
    QDateTime m_lastShown;
    QString m_id;
    QString m_title;
    QString m_linkUrl;
    QString m_btnText;
    QString m_authId;
    bool m_silent = false;
};

Q_DECLARE_METATYPE(Notice)
