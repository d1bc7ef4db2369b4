/*
 * Holds the per-run sets of template ids and hosts that are checked before a template prints. The
 * waybill and desensitization id sets only grow. The delivered exempt hosts are replaced as a
 * whole, and each lookup also checks the hosts fixed at construction. One instance is created on
 * first use and shared.
 */
#include "template_list_manager.h"

#include "template_url_converter.h"

#include <QJsonArray>

#include <cmath>

TemplateListManager *TemplateListManager::instance()
{
    // Created once on first use, thread-safely; never destroyed.
    static TemplateListManager *const object = new TemplateListManager;
    return object;
}

// The built-in hosts are read only here, so configuration read later does not change them.
TemplateListManager::TemplateListManager()
{
    for (const QString &host : TemplateUrlConverter::otherServiceHosts())
        m_builtInExemptHosts.insert(host);
}

QString TemplateListManager::idText(const QJsonValue &id)
{
    if (id.isString())
        return id.toString();
    if (id.isDouble()) {
        // Whole numbers a double holds exactly; anything else is no id.
        const double number = id.toDouble();
        // 9007199254740992 is 2^53. For example, 12345.0 gives "12345" and -0.0 gives "0", while
        // 12.5 and 1e300 give empty text.
        if (std::floor(number) == number && std::fabs(number) <= 9007199254740992.0)
            return QString::number(static_cast<qint64>(number));
    }
    return QString();
}

void TemplateListManager::addWaybillTemplateIds(const QJsonValue &ids)
{
    if (!ids.isArray())
        return;
    for (const QJsonValue &id : ids.toArray()) {
        const QString text = idText(id);
        if (!text.isEmpty())
            m_waybillTemplateIds.insert(text);
    }
}

bool TemplateListManager::isWaybillTemplateId(const QString &id) const
{
    return !id.isEmpty() && m_waybillTemplateIds.contains(id);
}

void TemplateListManager::replaceExemptHosts(const QJsonValue &hosts)
{
    m_exemptHosts.clear();
    // A non-array value yields an empty array and so simply clears the delivered hosts. Non-string
    // entries give empty text and are skipped.
    for (const QJsonValue &host : hosts.toArray()) {
        const QString text = host.toString();
        if (!text.isEmpty())
            m_exemptHosts.insert(text);
    }
}

bool TemplateListManager::isExemptHost(const QString &host) const
{
    return m_exemptHosts.contains(host) || m_builtInExemptHosts.contains(host);
}

void TemplateListManager::addDesensitizationTemplateId(const QString &id)
{
    if (!id.isEmpty())
        m_desensitizationTemplateIds.insert(id);
}

bool TemplateListManager::needsDesensitization(const QString &id) const
{
    // No empty check is needed here, because addDesensitizationTemplateId never inserts an empty
    // id.
    return m_desensitizationTemplateIds.contains(id);
}
