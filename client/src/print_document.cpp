/*
 * Holds one document of a print task: its identifier, the waybill and carrier codes gathered from
 * each content's data, and an error set when a content names neither template nor markup.
 */
#include "print_document.h"

#include <QJsonArray>
#include <QtDebug>

PrintDocument::PrintDocument(const QString &documentID)
    : m_documentID(documentID)
{
}

PrintDocument::~PrintDocument()
{
    clear();
}

bool PrintDocument::addContent(const QJsonObject &content)
{
    // Codes are read before the check, so a content that fails still leaves its codes behind.
    if (content.contains(QLatin1String("data")))
        readCodes(content.value(QLatin1String("data")).toObject());
    if (!content.contains(QLatin1String("templateURL"))
        && !content.contains(QLatin1String("printXML"))) {
        qCritical() << "Failed to get data + templateURL or printXML";
        m_error = Error(Error::InvalidData);
        return false;
    }
    return true;
}

void PrintDocument::clear()
{
}

// The first waybill code wins; the carrier code of the data itself wins over
// that of its waybill list.
void PrintDocument::readCodes(const QJsonObject &data)
{
    if (m_waybillCode.isEmpty() && data.contains(QLatin1String("waybillCode"))) {
        m_waybillCode = data.value(QLatin1String("waybillCode")).toString();
    } else if (m_waybillCode.isEmpty() && data.contains(QLatin1String("wayBillVos"))) {
        const QJsonArray list = data.value(QLatin1String("wayBillVos")).toArray();
        if (!list.isEmpty()) {
            const QJsonObject first = list.first().toObject();
            if (first.contains(QLatin1String("waybillCode")))
                m_waybillCode = first.value(QLatin1String("waybillCode")).toString();
            if (first.contains(QLatin1String("cpCode")))
                m_cpCode = first.value(QLatin1String("cpCode")).toString();
        }
    }
    // Applied on every call, so across contents the last cpCode wins, unlike the waybill code.
    if (data.contains(QLatin1String("cpCode")))
        m_cpCode = data.value(QLatin1String("cpCode")).toString();
}
