#pragma once

#include "error.h"

#include <QJsonObject>
#include <QString>

// One document of a print task: its identifier, the waybill and carrier
// codes found in its data, and its own error.
class PrintDocument
{
public:
    explicit PrintDocument(const QString &documentID);
    ~PrintDocument();

    PrintDocument(const PrintDocument &) = delete;
    PrintDocument &operator=(const PrintDocument &) = delete;

    // Reads one content object of the request; false (code 17 on the
    // document) when it names neither a template nor ready markup.
    bool addContent(const QJsonObject &content);
    // Drops what the document holds for printing; identifiers and error stay.
    void clear();

    QString documentID() const { return m_documentID; }
    QString waybillCode() const { return m_waybillCode; }
    QString cpCode() const { return m_cpCode; }
    Error error() const { return m_error; }
    void setError(const Error &error) { m_error = error; }
    int verifyResult() const { return m_verifyResult; }
    void setVerifyResult(int result) { m_verifyResult = result; }

private:
    void readCodes(const QJsonObject &data);

    QString m_waybillCode;
    QString m_cpCode;
    QString m_documentID;
    Error m_error;
    int m_verifyResult = 0;
};
