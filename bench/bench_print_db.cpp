// Writing the document rows of one finished task of 500 documents into a
// print database on a real file. Run with scripts/run-bench.sh.

#include "recording_task.h"
#include "print_db.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <QSqlDatabase>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr int kDocuments = 500;

// Builds one task of kDocuments one-page documents; the ID comes from number so each iteration
// inserts a distinct task, e.g. 3 gives "task-3".
PrintTask::TaskData taskData(int number)
{
    PrintTask::TaskData data = RecordingTask::dataWithId(QStringLiteral("task-%1").arg(number));
    data.printer = QStringLiteral("Desk");
    for (int i = 0; i < kDocuments; ++i) {
        PrintTask::DocumentData document;
        document.documentID = QStringLiteral("document-%1").arg(i);
        document.contents = {QJsonObject{{"printXML", "<page/>"}}};
        data.documents.append(document);
    }
    return data;
}

void insertDocuments(benchmark::State &state)
{
    QTemporaryDir folder;
    // Set before the printer and database are made, so their files land in the temporary folder.
    qputenv("ZRPRINT_HOME", folder.path().toUtf8());
    {
        // The inner scope closes the printer and database before the folder is deleted.
        Printer printer(QStringLiteral("Desk"));
        PrintDb db(nullptr, folder.filePath(QStringLiteral("resources/print.db")));
        db.init();
        int number = 0;
        for (auto _ : state) {
            // Building and starting the task stay untimed; only the insert and its write are
            // timed.
            state.PauseTiming();
            RecordingTask task(taskData(number++), &printer);
            task.start();
            state.ResumeTiming();
            db.insertDocuments(&task);
            // Timing includes waiting for the rows to be written, up to 60 s.
            db.waitForWritten(60000);
        }
        // number equals the iterations run, so 10 iterations report 5000 rows over the elapsed
        // time.
        state.counters["rows"] = benchmark::Counter(double(kDocuments) * number, benchmark::Counter::kIsRate);
    }
}
BENCHMARK(insertDocuments)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
