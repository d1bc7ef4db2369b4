#include "notice.h"

Notice::Notice(const QDate &startDate, const QDate &endDate, const QString &content, const QString &id,
               const QString &title, const QString &linkUrl, const QString &btnText, bool silent,
               const QString &authId)
    : m_startDate(startDate)
    , m_endDate(endDate)
    , m_content(content)
    , m_id(id)
    , m_title(title)
    , m_linkUrl(linkUrl)
    , m_btnText(btnText)
    , m_authId(authId)
    , m_silent(silent)
{
}

namespace {

// QDate orders an invalid date before every valid one already; spelled out
// so the rule does not hang on that detail.
bool isBefore(const QDate &a, const QDate &b)
{
    if (!a.isValid())
        return b.isValid();
    return b.isValid() && a < b;
}

} // namespace

bool Notice::isDueOn(const QDate &day) const
{
    return !isBefore(day, m_startDate) && !isBefore(m_endDate, day) && m_lastShown.date() != day;
}
