#pragma once

#include "upload_records.h"

#include <QObject>

class PrintTask;
class UploadProcessor;

// Turns the printing service's task signals into gateway records, one
// processor (and gateway client) per record kind.
class UploadProcessorManager : public QObject
{
    Q_OBJECT
public:
    explicit UploadProcessorManager(QObject *parent = nullptr);
    ~UploadProcessorManager() override;

    // One document record per document of the task, through the processor.
    void addUploadTask(PrintTask *task, UploadProcessor *processor);

    UploadProcessor *printProcessor() const { return m_print; }
    UploadProcessor *previewProcessor() const { return m_preview; }
    UploadProcessor *errorProcessor() const { return m_error; }
    UploadProcessor *addProcessor() const { return m_add; }
    UploadProcessor *bugProcessor() const { return m_bug; }

public slots:
    void uploadPrintTask(PrintTask *task);
    void uploadPreviewTask(PrintTask *task);
    void uploadTaskError(PrintTask *task);
    void uploadBugMessage(UploadBugMessage message);
    void uploadAddMessage(PrintTask *task);

private:
    UploadProcessor *m_print = nullptr;
    UploadProcessor *m_preview = nullptr;
    UploadProcessor *m_error = nullptr;
    UploadProcessor *m_add = nullptr;
    UploadProcessor *m_bug = nullptr;
};
