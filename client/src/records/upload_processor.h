#pragma once

#include "upload_records.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

class QopClient;

// Turns records of one kind into gateway records: its own keys plus the
// keys every record carries, queued in a gateway client of its own whose
// record type is the processor's type word.
class UploadProcessor
{
public:
    // What a record keeps of each text value, in UTF-8 bytes.
    static constexpr int MaxValueBytes = 64 * 1024;

    UploadProcessor(const QString &type, const QString &machineId, int hashCode);
    virtual ~UploadProcessor();

    // The record's own keys; {} for a null record or one of another kind.
    virtual QJsonObject buildJson(const UploadRecord *record) const = 0;
    // Queues the record for the client's next batch.
    void upload(const UploadRecord *record);

    QString machineId() const { return m_machineId; }
    int hashCode() const { return m_hashCode; }
    QopClient *client() const { return m_client; }

private:
    Q_DISABLE_COPY(UploadProcessor)

    QString m_machineId;
    int m_hashCode = 0;
    QopClient *m_client = nullptr;
};

// Printed and previewed documents.
class UploadDocumentBaseProcessor : public UploadProcessor
{
public:
    QJsonObject buildJson(const UploadRecord *record) const override;

protected:
    using UploadProcessor::UploadProcessor;
};

class UploadDocumentPrintProcessor : public UploadDocumentBaseProcessor
{
public:
    UploadDocumentPrintProcessor(const QString &machineId, int hashCode);
};

class UploadDocumentPreviewProcessor : public UploadDocumentBaseProcessor
{
public:
    UploadDocumentPreviewProcessor(const QString &machineId, int hashCode);
};

class UploadDocumentErrorProcessor : public UploadProcessor
{
public:
    UploadDocumentErrorProcessor(const QString &machineId, int hashCode);
    QJsonObject buildJson(const UploadRecord *record) const override;
};

class UploadDocumentAddProcessor : public UploadProcessor
{
public:
    UploadDocumentAddProcessor(const QString &machineId, int hashCode);
    QJsonObject buildJson(const UploadRecord *record) const override;
};

class UploadBugProcessor : public UploadProcessor
{
public:
    UploadBugProcessor(const QString &machineId, int hashCode);
    QJsonObject buildJson(const UploadRecord *record) const override;
};
