#include "print_task_printout_pdf.h"

#include "log_excerpt.h"
#include "render_printout_pdf.h"

#include <QtDebug>

bool PrintTaskPrintoutPdf::init()
{
    setRenderer(new RenderPrintoutPdf(this));
    return PrintTaskLocal::init();
}

void PrintTaskPrintoutPdf::transit()
{
    switch (taskState()) {
    case Received:
        qDebug() << "Current state of task" << logExcerpt(taskID()) << ":" << taskState();
        stepTimer().start();
        // The PDFs are the contents' templates; nothing is evaluated, so
        // the task waits on them as on its resources.
        setTaskState(DownloadingResources);
        download(templateResourceSet());
        return;
    case DownloadingTemplates:
    case DownloadingDependencies:
    case Evaluated:
        qDebug() << "Current state of task" << logExcerpt(taskID()) << ":" << taskState();
        qWarning() << "Unsupported transit for task" << logExcerpt(taskID()) << "in" << taskState() << "state.";
        return;
    default:
        PrintTaskLocal::transit();
    }
}
