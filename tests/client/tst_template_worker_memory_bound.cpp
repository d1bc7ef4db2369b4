#include "data_content.h"
#include "finished_run.h"
#include "print_context.h"
#include "process_bounds.h"
#include "temp_program_folder.h"
#include "template_engine.h"
#include "template_resource.h"
#include "template_worker_handle.h"

#include <QGuiApplication>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// Stands in for a worker whose resident watch ended it: it takes the run's
// first bytes and ends as the watch ends it.
int runWorkerPastItsBound()
{
    char length[4];
    if (std::fread(length, 1, sizeof length, stdin) != sizeof length)
        return 1;
    _exit(ProcessBounds::MemoryBoundExitCode);
}

} // namespace

// A worker that sanitizer builds end past their resident bound fails its
// content as a worker past its memory bound, not as a crash.
class TestTemplateWorkerMemoryBound : public QObject
{
    Q_OBJECT

private slots:
    void endedByTheResidentWatchIsAMemoryFailure()
    {
        TempProgramFolder folder;
        QVERIFY(folder.isValid());
        TemplateWorkerHandle::setProgram(QCoreApplication::applicationFilePath());
        // The client chooses the worker's arguments: the environment it
        // passes on tells this program to play the worker.
        qputenv("ZR_FAKE_TEMPLATE_WORKER", "1");
        TemplateEngine engine;
        const QUrl url(QStringLiteral("https://templates.test/bound.tpl"));
        TemplateResource resource(url);
        resource.setData("<%= 'any' %>");
        QVERIFY(engine.loadTemplate(&resource));
        DataContent content(url, {});
        PrintContext context(1);

        const FinishedRun failed = finishedRun(engine, &content, context);
        QVERIFY(failed.markup.isNull());
        QCOMPARE(failed.error.error().code(), Error::InvalidTemplate);
        const QString bound = QStringLiteral("more than %1 MiB of memory")
                                  .arg(TemplateWorkerHandle::addressSpaceBytes() / (1024 * 1024));
        QVERIFY2(failed.error.error().detail().contains(bound), qPrintable(failed.error.error().detail()));
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("ZR_FAKE_TEMPLATE_WORKER"))
        return runWorkerPastItsBound();
    QGuiApplication app(argc, argv);
    TestTemplateWorkerMemoryBound test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_template_worker_memory_bound.moc"
