#pragma once

#include "print_task_local.h"

#include <QJsonObject>
#include <QStringList>

// A request for pictures of the labels instead of paper: the pages are
// rendered into files of the output folder and the request is answered
// once, at the end, with the URLs the local file server hands them out
// under; a template that cannot be evaluated gets an HTML error page
// instead. The kinds differ in their renderer and their answer.
class PrintTaskPreview : public PrintTaskLocal
{
    Q_OBJECT
public:
    PrintTaskPreview(const TaskData &taskData, PrintingService *service, Printer *printer);

    // Renderers add their files here; the thread that drew them has handed
    // over before the task answers.
    void addOutputFile(const QString &path);
    QStringList outputFiles() const { return m_outputFiles; }

    // The file's URL on the local file server, or its path when the page
    // cannot fetch it there.
    QString fileUrl(const QString &path) const;

    // The "print" answer with the kind's file URLs.
    virtual QJsonObject previewResponse() const = 0;

    void onError() override;
    qint64 keptBytes() const override;
    bool hasOutputOfItsOwn() const override { return true; }

public slots:
    void onRendered() override;
    // Writes the error page that the failed answer carries.
    void onEvaluationError(EvaluationError &error) override;

private:
    QStringList m_outputFiles;
};
