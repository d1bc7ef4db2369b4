#include "print_task_preview.h"

#include "file_server_url.h"
#include "printing_service.h"
#include "render.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

PrintTaskPreview::PrintTaskPreview(const TaskData &taskData, PrintingService *service, Printer *printer)
    : PrintTaskLocal(taskData, service, printer)
{
    connect(this, &PrintTaskLocal::evaluationError, this, &PrintTaskPreview::onEvaluationError);
}

void PrintTaskPreview::addOutputFile(const QString &path)
{
    m_outputFiles.append(path);
}

qint64 PrintTaskPreview::keptBytes() const
{
    qint64 bytes = PrintTaskLocal::keptBytes();
    for (const QString &path : m_outputFiles)
        bytes += qint64(path.size()) * qint64(sizeof(QChar));
    return bytes;
}

QString PrintTaskPreview::fileUrl(const QString &path) const
{
    return fileServerUrl(path, requestScheme(), requestHost(), httpPort(), httpsPort());
}

void PrintTaskPreview::onRendered()
{
    // The page has its answer before the finished task is cleaned up.
    emit sendMessage(previewResponse());
    PrintTaskLocal::onRendered();
    setTaskState(Printed);
    emit service()->taskPreviewFinished(this);
}

void PrintTaskPreview::onError()
{
    emit sendMessage(previewResponse());
}

// A page that cannot be written is left out: the answer still says what
// failed. Its name is as hard to guess as every other served file's.
void PrintTaskPreview::onEvaluationError(EvaluationError &error)
{
    const QString folder = PrintingService::outputPath();
    QDir().mkpath(folder);
    QFile page(QDir(folder).absoluteFilePath(QStringLiteral("error_") + Render::unguessableNamePart()
                                             + QStringLiteral(".html")));
    if (!page.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return;
    QTextStream stream(&page);
    stream.setCodec("UTF-8");
    error.writeHtml(stream);
    stream.flush();
    page.close();
    addOutputFile(page.fileName());
}
