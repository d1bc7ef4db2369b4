#pragma once

#include <QJsonValue>
#include <QSet>
#include <QString>

// The server-delivered template id lists (templates allowed to print waybill
// data, templates whose personal data is masked) and the service hosts whose
// templates skip the id check. The id lists only grow during a run.
class TemplateListManager
{
public:
    static TemplateListManager *instance();

    // The built-in exempt hosts are the service hosts other than production.
    TemplateListManager();

    // Adds the ids of a JSON array: texts as they are, integral numbers as
    // decimal text. Empty texts and anything else are skipped, so no id that
    // cannot be read ever passes the check.
    void addWaybillTemplateIds(const QJsonValue &ids);
    bool isWaybillTemplateId(const QString &id) const;

    void replaceExemptHosts(const QJsonValue &hosts);
    bool isExemptHost(const QString &host) const;

    void addDesensitizationTemplateId(const QString &id);
    bool needsDesensitization(const QString &id) const;

    // The text of one delivered id; empty when it is no readable id.
    static QString idText(const QJsonValue &id);

private:
    QSet<QString> m_waybillTemplateIds;
    QSet<QString> m_exemptHosts;
    QSet<QString> m_builtInExemptHosts;
    QSet<QString> m_desensitizationTemplateIds;
};
