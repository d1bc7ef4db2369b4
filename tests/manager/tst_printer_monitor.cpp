/*
 * Exercises the spooler-watching code at three levels: PrinterEventHandler turning notification
 * records into printed, error and rename signals; SpoolerJobTracker turning successive job lists
 * plus side clues (lookup, lost, told, accepted, answers, eventsFollow) into those records; and
 * PrinterMonitor running its cycles on its own thread over a FakeJobSource. The fake's State is
 * shared through a shared_ptr and guarded by its mutex, because the test writes printers, jobs,
 * away and failPolls while the monitor's thread reads them and the test reads polls back.
 * startMonitor resets that state before each monitor is built, so no test inherits another's jobs
 * or poll count. Code that must see the monitor's handlers runs on the monitor's thread through
 * onMonitorThread.
 */
#include "fake_job_source.h"
#include "log_capture.h"
#include "printer_event_handler.h"
#include "printer_monitor.h"
#include "queued_signal_spy.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

using Entries = QVector<SpoolerNotifyData>;

// A job notification on the status field: the bits travel as the value and the text stays empty,
// so a handler must already know the job's document to name it.
SpoolerNotifyData status(quint32 job, quint32 bits)
{
    return {SpoolerNotifyData::JobNotifyType, SpoolerNotifyData::JobStatusField, job, bits, QString()};
}

// The document record names the job; status records that follow for the same id are reported under
// this name, as T1 in jobStatusReports.
SpoolerNotifyData document(quint32 job, const QString &name)
{
    return {SpoolerNotifyData::JobNotifyType, SpoolerNotifyData::JobDocumentField, job, 0, name};
}

// The pages count travels as the value; deletedJobsAreKeptForTheirPagesPlusTenSeconds shows this
// count lengthens how long a deleted job is kept.
SpoolerNotifyData pages(quint32 job, quint32 count)
{
    return {SpoolerNotifyData::JobNotifyType, SpoolerNotifyData::JobPagesPrintedField, job, count, QString()};
}

// The document is built from the id, so report(5, ...) is named "T5", which is the task name the
// monitor's signals later carry.
SpoolerJobReport report(int id, SpoolerJobReport::State state, const QString &printer = QStringLiteral("P"))
{
    SpoolerJobReport job;
    job.id = id;
    job.printer = printer;
    job.document = QStringLiteral("T%1").arg(id);
    job.state = state;
    return job;
}

// Runs f on the monitor's thread and waits for it.
template <typename F>
void onMonitorThread(PrinterMonitor *monitor, F f)
{
    // The call blocks until f has run, so it must come from a thread other than the monitor's or
    // it would deadlock; a failing QVERIFY here returns from this helper only, and the calling
    // test goes on.
    QVERIFY(QMetaObject::invokeMethod(monitor, f, Qt::BlockingQueuedConnection));
}

// Handler names in the order waitHandles gives them; handles whose handler is not a
// PrinterEventHandler are left out, and both calls run on the monitor's thread, where that table
// is kept.
QStringList handlerNames(PrinterMonitor *monitor)
{
    QStringList names;
    onMonitorThread(monitor, [&] {
        for (const quintptr handle : monitor->waitHandles()) {
            if (auto *handler = qobject_cast<PrinterEventHandler *>(monitor->findHandler(handle)))
                names << handler->name();
        }
    });
    return names;
}

} // namespace

// Each startMonitor call hands a new monitor its own FakeJobSource over the same m_state, so the
// test steers what the spooler reports while the monitor runs.
class TestPrinterMonitor : public QObject
{
    Q_OBJECT

private:
    // One state for the whole test object: m_source and every monitor's source read and write it,
    // always under its mutex once a monitor is running.
    std::shared_ptr<FakeJobSource::State> m_state = std::make_shared<FakeJobSource::State>();
    // Source for handlers built directly in a test, with no monitor or thread behind them.
    FakeJobSource m_source{m_state};

    // Read under the mutex because a running monitor's thread may be updating the count at the
    // same moment.
    int polls()
    {
        QMutexLocker locker(&m_state->mutex);
        return m_state->polls;
    }

    // The state is set before the monitor exists, so even its first cycle sees these printers and
    // flags; serverAnswers false with an empty list leaves nothing to watch, and failPolls makes
    // polls fail.
    std::unique_ptr<PrinterMonitor> startMonitor(const QStringList &printers, bool serverAnswers = true,
                                                 bool failPolls = false)
    {
        {
            QMutexLocker locker(&m_state->mutex);
            m_state->printers = printers;
            m_state->serverAnswers = serverAnswers;
            m_state->failPolls = failPolls;
            // Jobs and poll count start empty for every monitor, so checks like polls() > before
            // only count this monitor's work.
            m_state->jobs.clear();
            m_state->polls = 0;
        }
        return std::make_unique<PrinterMonitor>(std::make_unique<FakeJobSource>(m_state));
    }

private slots:
    // Handlers and trackers made without startMonitor still see one printer, "P", the default
    // printer of report().
    void initTestCase()
    {
        m_state->printers = QStringList{QStringLiteral("P")};
    }

    // Each row sends the listed status bits one notification at a time after the job's document
    // record, then expects that many printed signals and these error codes in signal order. The
    // first row sends Printed three times and still expects one printed signal, so a bit already
    // reported does not signal again.
    void jobStatusReports_data()
    {
        QTest::addColumn<QList<uint>>("statuses");
        QTest::addColumn<int>("printed");
        QTest::addColumn<QList<int>>("codes");
        QTest::newRow("printed in several notifications")
            << QList<uint>{JobStatusPrinting, JobStatusPrinted, JobStatusPrinted, JobStatusPrinted | JobStatusDeleted}
            << 1 << QList<int>{};
        QTest::newRow("gone without printed") << QList<uint>{JobStatusPrinting, JobStatusDeleted} << 0
                                              << QList<int>{25};
        QTest::newRow("aborted") << QList<uint>{JobStatusPrinting, JobStatusError, JobStatusError | JobStatusDeleted}
                                 << 0 << QList<int>{23};
        QTest::newRow("printed and deleted at once") << QList<uint>{JobStatusPrinted | JobStatusDeleted} << 1
                                                     << QList<int>{};
        // Three bits in the first notification give three codes; the second repeats two of them
        // and adds none, so only bits newly set are reported.
        QTest::newRow("error, intervention and blocked")
            << QList<uint>{JobStatusError | JobStatusUserIntervention | JobStatusBlockedDevq,
                           JobStatusError | JobStatusBlockedDevq}
            << 0 << QList<int>{23, 24, 22};
        // Restart set in three notifications, once together with Printing, gives a single code.
        QTest::newRow("restarted in several notifications")
            << QList<uint>{JobStatusRestart, JobStatusRestart | JobStatusPrinting, JobStatusRestart} << 0
            << QList<int>{21};
        QTest::newRow("cancelled before printing") << QList<uint>{JobStatusDeleting, JobStatusDeleting | JobStatusDeleted}
                                                   << 0 << QList<int>{25};
        // Once Printed was seen, a later Deleting and Deleted give no error, unlike the row before
        // where the job was never printed.
        QTest::newRow("cancelled once printed") << QList<uint>{JobStatusPrinted, JobStatusDeleting | JobStatusDeleted}
                                                << 1 << QList<int>{};
    }

    // The document record goes first so the status records for job 7 are reported under T1; each
    // status set is a separate processNotifyInfo call, as separate spooler notifications would be.
    void jobStatusReports()
    {
        QFETCH(QList<uint>, statuses);
        PrinterEventHandler handler(QStringLiteral("P"), &m_source);
        QSignalSpy printed(&handler, &PrinterEventHandler::printed);
        QSignalSpy errors(&handler, &PrinterEventHandler::printJobError);
        handler.processNotifyInfo({document(7, QStringLiteral("T1"))});
        for (const uint bits : statuses)
            handler.processNotifyInfo({status(7, bits)});

        QTEST(int(printed.count()), "printed");
        for (const QList<QVariant> &signal : qAsConst(printed))
            QCOMPARE(signal, (QList<QVariant>{"P", "T1"}));
        // Signals are checked to name printer P and document T1 before their codes are collected,
        // so the expected list compares codes only.
        QList<int> codes;
        for (const QList<QVariant> &signal : qAsConst(errors)) {
            QCOMPARE(signal.mid(0, 2), (QList<QVariant>{"P", "T1"}));
            codes << signal.at(2).toInt();
        }
        QTEST(codes, "codes");
    }

    // The injected clock makes expiry exact: job 1 has 5 pages and was deleted at 1000, so with
    // the name's pages plus ten seconds it is kept until 1000 + 5 + 10 = 1015; job 2 has no pages
    // and is dropped at once.
    void deletedJobsAreKeptForTheirPagesPlusTenSeconds()
    {
        quint32 now = 1000;
        PrinterEventHandler handler(QStringLiteral("P"), &m_source);
        handler.setClock([&now] { return now; });
        handler.processNotifyInfo({document(1, "T1"), pages(1, 5), status(1, JobStatusPrinted | JobStatusDeleted)});
        handler.processNotifyInfo({document(2, "T2"), status(2, JobStatusPrinted | JobStatusDeleted)});
        QVERIFY(handler.jobs().contains(1));
        QVERIFY2(!handler.jobs().contains(2), "a job without pages goes at once");

        now = 1014;
        // A notification for another job, 3, is what brings the handler to look at job 1 again at
        // the new time; job 3 itself is then kept.
        handler.processNotifyInfo({status(3, JobStatusPrinting)});
        QVERIFY(handler.jobs().contains(1));
        now = 1015;
        handler.processNotifyInfo({status(3, JobStatusPrinting)});
        QVERIFY(!handler.jobs().contains(1));
        QVERIFY(handler.jobs().contains(3));
    }

    void aRenamedPrinterReportsUnderItsNewName()
    {
        PrinterEventHandler handler(QStringLiteral("Old"), &m_source);
        QSignalSpy renamed(&handler, &PrinterEventHandler::renamed);
        QSignalSpy printed(&handler, &PrinterEventHandler::printed);
        // The printer-type record renames the handler within the same batch as the job records,
        // and the printed signal carries "New", so the rename takes effect before the records
        // after it.
        handler.processNotifyInfo({{SpoolerNotifyData::PrinterNotifyType, SpoolerNotifyData::PrinterNameField, 0, 0,
                                    QStringLiteral("New")},
                                   document(1, "T1"),
                                   status(1, JobStatusPrinted)});
        QCOMPARE(renamed.count(), 1);
        QCOMPARE(renamed.first(), (QList<QVariant>{"Old", "New"}));
        QCOMPARE(handler.name(), QStringLiteral("New"));
        QCOMPARE(printed.first(), (QList<QVariant>{"New", "T1"}));
    }

    // Columns: the spooler's state, whether the printer needs attention, whether the job was
    // processing before, and the status bits expected in order. Final states give two entries, the
    // second adding Deleted; Pending gives Restart only after processing, while Held gives 0
    // either way.
    void spoolerStatesMapToStatusBits_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("attention");
        QTest::addColumn<bool>("wasProcessing");
        QTest::addColumn<QVector<quint32>>("bits");
        QTest::newRow("pending") << int(SpoolerJobReport::Pending) << false << false << QVector<quint32>{0};
        QTest::newRow("pending after processing")
            << int(SpoolerJobReport::Pending) << false << true << QVector<quint32>{JobStatusRestart};
        QTest::newRow("held") << int(SpoolerJobReport::Held) << false << true << QVector<quint32>{0};
        QTest::newRow("processing") << int(SpoolerJobReport::Processing) << false << false
                                    << QVector<quint32>{JobStatusPrinting};
        QTest::newRow("processing, printer needs attention")
            << int(SpoolerJobReport::Processing) << true << false << QVector<quint32>{JobStatusUserIntervention};
        QTest::newRow("stopped") << int(SpoolerJobReport::Stopped) << false << true
                                 << QVector<quint32>{JobStatusBlockedDevq};
        QTest::newRow("completed") << int(SpoolerJobReport::Completed) << false << true
                                   << QVector<quint32>{JobStatusPrinted, JobStatusPrinted | JobStatusDeleted};
        QTest::newRow("aborted") << int(SpoolerJobReport::Aborted) << false << true
                                 << QVector<quint32>{JobStatusError, JobStatusError | JobStatusDeleted};
        QTest::newRow("canceled") << int(SpoolerJobReport::Canceled) << false << true
                                  << QVector<quint32>{JobStatusDeleting, JobStatusDeleting | JobStatusDeleted};
    }

    void spoolerStatesMapToStatusBits()
    {
        QFETCH(int, state);
        QFETCH(bool, wasProcessing);
        SpoolerJobReport job = report(1, SpoolerJobReport::State(state));
        QFETCH(bool, attention);
        job.printerNeedsAttention = attention;
        // statusSequence is static, so no tracker is needed to check the mapping.
        QTEST(SpoolerJobTracker::statusSequence(job, wasProcessing), "bits");
    }

    void printerReasonsThatNeedSomeone()
    {
        // Reasons that stop the device until someone acts count; warnings, "-report" reasons and
        // plain states such as paused do not, so media-empty-error and media-empty-report answer
        // differently.
        for (const char *reason : {"media-empty-error", "media-needed", "media-jam", "marker-jam-error", "door-open",
                                   "cover-open-error"})
            QVERIFY2(SpoolerJobReport::reasonNeedsAttention(reason), reason);
        for (const char *reason : {"none", "media-low-warning", "media-empty-report", "toner-low", "paused",
                                   "connecting-to-device"})
            QVERIFY2(!SpoolerJobReport::reasonNeedsAttention(reason), reason);
    }

    void theTrackerReportsEachChangeOnce()
    {
        // lost answers true for every job, so any tracked job missing from a list is taken as lost
        // by the spooler.
        SpoolerJobTracker tracker;
        SpoolerJobClues forgotten;
        forgotten.lost = [](int, const QString &) { return true; };
        // Job 3 is below the starting id 4 and is ignored; job 4 yields its document and a status
        // of 0, two records under P, and the same list again yields nothing.
        tracker.start(4);
        // Job 3 was finished before the watch began; job 4 is still queued.
        auto changes = tracker.update({report(3, SpoolerJobReport::Completed), report(4, SpoolerJobReport::Pending)},
                                      forgotten);
        QCOMPARE(changes.keys(), QStringList{"P"});
        QCOMPARE(changes["P"].size(), 2);
        QCOMPARE(changes["P"][0].field, SpoolerNotifyData::JobDocumentField);
        QCOMPARE(changes["P"][1].value, 0u);
        QVERIFY(tracker.update({report(4, SpoolerJobReport::Pending)}, forgotten).isEmpty());

        // Pages are reported before the status; going back to Pending after processing ends with
        // Restart.
        SpoolerJobReport printing = report(4, SpoolerJobReport::Processing);
        printing.pagesPrinted = 2;
        changes = tracker.update({printing}, forgotten);
        QCOMPARE(changes["P"].size(), 2);
        QCOMPARE(changes["P"][0].field, SpoolerNotifyData::JobPagesPrintedField);
        QCOMPARE(changes["P"][1].value, quint32(JobStatusPrinting));
        QCOMPARE(tracker.update({report(4, SpoolerJobReport::Pending)}, forgotten)["P"].last().value,
                 quint32(JobStatusRestart));

        // Job 5 came and went between two lists; job 4 left the list unseen
        // and the spooler lost it.
        QCOMPARE(tracker.listFrom(), 4);
        // Job 5 never seen in work still gets document, Printed and Printed|Deleted on Q; job 4,
        // missing and lost, gets Deleted alone on P. listFrom moves one past the highest id seen:
        // 5 gives 6, and later 7 gives 8.
        changes = tracker.update({report(5, SpoolerJobReport::Completed, "Q")}, forgotten);
        QCOMPARE(changes["Q"].size(), 3);
        QCOMPARE(changes["Q"][0].text, QStringLiteral("T5"));
        QCOMPARE(changes["Q"][1].value, quint32(JobStatusPrinted));
        QCOMPARE(changes["Q"][2].value, quint32(JobStatusPrinted | JobStatusDeleted));
        QCOMPARE(changes["P"].size(), 1);
        QCOMPARE(changes["P"][0].value, quint32(JobStatusDeleted));
        QCOMPARE(tracker.listFrom(), 6);
        // Each change is reported once: the same list again gives nothing.
        QVERIFY(tracker.update({report(5, SpoolerJobReport::Completed, "Q")}, forgotten).isEmpty());

        // Only the events tell of job 7, done between two lists; job 2 was
        // done before the watch began, job 5 was reported already.
        SpoolerJobClues told;
        // Job 2 is below the start and job 5 was reported already, so only job 7 counts; its two
        // told states come out as three records on Q, ending in Deleting|Deleted.
        told.told = {report(2, SpoolerJobReport::Completed), report(7, SpoolerJobReport::Processing, "Q"),
                     report(5, SpoolerJobReport::Completed, "Q"), report(7, SpoolerJobReport::Canceled, "Q")};
        changes = tracker.update({}, told);
        QCOMPARE(changes.keys(), QStringList{"Q"});
        QCOMPARE(changes["Q"].size(), 3);
        QCOMPARE(changes["Q"][0].text, QStringLiteral("T7"));
        QCOMPARE(changes["Q"][2].value, quint32(JobStatusDeleting | JobStatusDeleted));
        QCOMPARE(tracker.listFrom(), 8);
        QVERIFY(tracker.update({}, told).isEmpty());
    }

    // Job 3 of printer P, document T3, was printing; then it left the list,
    // or another job under its id took its place. Two lists follow.
    void aTrackedJobEndsAsTheSpoolerLastKnewIt_data()
    {
        // found is what lookup returns for id 3 when the job is not listed; listed puts that same
        // report into the lists instead. told holds a state and the number of the list it comes
        // with.
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QList<QVariant>>("found"); // state, printer, document; empty: forgotten
        QTest::addColumn<bool>("lost");
        QTest::addColumn<bool>("eventsFollow");
        QTest::addColumn<QList<QVariant>>("told"); // state, with the first list or the second
        QTest::addColumn<QStringList>("changes");
        const QString deleted = QStringLiteral("P status 0x100");
        const QStringList printed{"P status 0x80", "P status 0x180"};
        const QList<QVariant> none;
        // Lost alone gives Deleted; with no lookup result and nothing told, two lists end the job
        // as printed; a told state decides instead, even when lost is true or when it arrives with
        // the second list because eventsFollow makes the tracker wait.
        QTest::newRow("forgotten by a spooler that lost it") << false << none << true << true << none
                                                           << QStringList{deleted};
        QTest::newRow("forgotten, no events") << false << none << false << false << none << printed;
        QTest::newRow("forgotten, no event tells otherwise") << false << none << false << true << none << printed;
        QTest::newRow("forgotten, told cancelled")
            << false << none << false << true << QList<QVariant>{int(SpoolerJobReport::Canceled), 1}
            << QStringList{"P status 0x4", "P status 0x104"};
        QTest::newRow("forgotten, told aborted with the next events")
            << false << none << false << true << QList<QVariant>{int(SpoolerJobReport::Aborted), 2}
            << QStringList{"P status 0x2", "P status 0x102"};
        QTest::newRow("forgotten, told completed") << false << none << true << true
                                                   << QList<QVariant>{int(SpoolerJobReport::Completed), 1} << printed;
        QTest::newRow("completed") << false << QList<QVariant>{int(SpoolerJobReport::Completed), "P", "T3"} << false
                                   << false << none << printed;
        QTest::newRow("cancelled with its queue, no names left")
            << false << QList<QVariant>{int(SpoolerJobReport::Canceled), "", ""} << false << false << none
            << QStringList{"P status 0x4", "P status 0x104"};
        // A lookup or list naming another document for id 3 means job 3 itself is gone: Deleted,
        // and a listed newcomer is then reported as a new job.
        QTest::newRow("its id looked up names another job")
            << false << QList<QVariant>{int(SpoolerJobReport::Completed), "P", "X9"} << false << false << none
            << QStringList{deleted};
        QTest::newRow("its id listed for another job")
            << true << QList<QVariant>{int(SpoolerJobReport::Pending), "P", "X9"} << false << false << none
            << QStringList{deleted, "P document X9", "P status 0x0"};
    }

    void aTrackedJobEndsAsTheSpoolerLastKnewIt()
    {
        QFETCH(bool, listed);
        QFETCH(QList<QVariant>, found);
        QFETCH(bool, lost);
        QFETCH(bool, eventsFollow);
        QFETCH(QList<QVariant>, told);
        std::optional<SpoolerJobReport> job;
        if (!found.isEmpty()) {
            job = report(3, SpoolerJobReport::State(found.at(0).toInt()), found.at(1).toString());
            job->document = found.at(2).toString();
        }
        SpoolerJobTracker tracker;
        tracker.start(2);
        SpoolerJobClues clues;
        clues.eventsFollow = eventsFollow;
        // lookup answers only for id 3 and only when it is not listed, as a spooler would after
        // the job left its list.
        clues.lookup = [&](int id) { return id == 3 && !listed ? job : std::nullopt; };
        clues.lost = [&](int, const QString &printer) { return printer == QLatin1String("P") && lost; };
        // The first list registers job 3 as processing: its document and status, two records.
        QCOMPARE(tracker.update({report(3, SpoolerJobReport::Processing)}, clues).value("P").size(), 2);

        QStringList described;
        const QVector<SpoolerJobReport> list = listed ? QVector<SpoolerJobReport>{*job} : QVector<SpoolerJobReport>{};
        // Up to two further lists; the listed case stops after one, since the newcomer under id 3
        // is already reported there.
        for (int update = 1; update <= 2; ++update) {
            clues.told.clear();
            if (!told.isEmpty() && told.at(1).toInt() == update)
                clues.told = {report(3, SpoolerJobReport::State(told.at(0).toInt()))};
            const auto changes = tracker.update(list, clues);
            for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
                for (const SpoolerNotifyData &data : *it) {
                    QCOMPARE(data.id, 3u);
                    described << (data.field == SpoolerNotifyData::JobDocumentField
                                      ? it.key() + " document " + data.text
                                      : it.key() + " status 0x" + QString::number(data.value, 16));
                }
            }
            if (listed)
                break;
        }
        QTEST(described, "changes");
        // Every unlisted case must end job 3 within two lists; only a listed newcomer may stay in
        // work.
        QVERIFY(!tracker.hasJobsInWork() || listed);
    }

    // A list without the job, then no answer when it is asked for: the
    // spooler went away between the two, and nothing is known of the job yet.
    void aJobMissedWhileTheSpoolerIsAwayStaysInWork()
    {
        SpoolerJobTracker tracker;
        tracker.start(2);
        bool answers = false;
        SpoolerJobClues clues;
        // While answers is false, lost says yes, as a queue that cannot be opened would; the
        // tracker must not end the job on that.
        clues.lookup = [](int) { return std::optional<SpoolerJobReport>(); };
        clues.answers = [&] { return answers; };
        // As a queue that cannot be opened would tell.
        clues.lost = [&](int, const QString &) { return !answers; };
        QCOMPARE(tracker.update({report(3, SpoolerJobReport::Processing)}, clues).value("P").size(), 2);
        // The missing job yields nothing and stays in work while the spooler does not answer.
        QVERIFY(tracker.update({}, clues).isEmpty());
        QVERIFY(tracker.hasJobsInWork());

        // Once the spooler answers and the job is still not found, it ends as printed: two
        // records, the last Printed|Deleted.
        answers = true;
        const QVector<SpoolerNotifyData> changes = tracker.update({}, clues).value("P");
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes.last().value, quint32(JobStatusPrinted | JobStatusDeleted));
        QVERIFY(!tracker.hasJobsInWork());
    }

    // Job 3 is ours: the spooler took it, then it was gone before any list
    // showed it (a spooler without job history prints at once). Two lists
    // follow the one taken with it.
    void aJobOfOursEndsThoughNeverListed_data()
    {
        // Columns: eventsFollow, the list at which the job is told cancelled, whether a list
        // reported it finished before it was accepted, and the records expected across three
        // lists.
        QTest::addColumn<bool>("eventsFollow");
        QTest::addColumn<int>("toldCancelled"); // with the list of that number; 0: never
        QTest::addColumn<bool>("listedFinishedBefore");
        QTest::addColumn<QStringList>("changes");
        const QStringList taken{"P document T3", "P status 0x0"};
        QTest::newRow("no events") << false << 0 << false << (taken + QStringList{"P status 0x80", "P status 0x180"});
        QTest::newRow("events tell nothing more")
            << true << 0 << false << (taken + QStringList{"P status 0x80", "P status 0x180"});
        QTest::newRow("events tell it was cancelled")
            << true << 2 << false << (taken + QStringList{"P status 0x4", "P status 0x104"});
        QTest::newRow("reported from a list before it was taken") << false << 0 << true << QStringList{};
    }

    void aJobOfOursEndsThoughNeverListed()
    {
        QFETCH(bool, eventsFollow);
        QFETCH(int, toldCancelled);
        QFETCH(bool, listedFinishedBefore);
        SpoolerJobTracker tracker;
        tracker.start(2);
        SpoolerJobClues clues;
        clues.eventsFollow = eventsFollow;
        // Nothing is ever found or lost, so only accepted, told and eventsFollow decide how job 3
        // ends.
        clues.lookup = [](int) { return std::nullopt; };
        clues.lost = [](int, const QString &) { return false; };
        // Reported from a list already, job 3 gives document, Printed and Printed|Deleted here,
        // and being accepted later adds nothing.
        if (listedFinishedBefore)
            QCOMPARE(tracker.update({report(3, SpoolerJobReport::Completed)}, clues).value("P").size(), 3);

        QStringList described;
        // accepted comes with the first list only; the job taken gives its document and a status
        // of 0, then ends as printed, or as cancelled when told so.
        for (int update = 1; update <= 3; ++update) {
            clues.accepted.clear();
            clues.told.clear();
            if (update == 1)
                clues.accepted = {report(3, SpoolerJobReport::Pending)};
            if (update == toldCancelled)
                clues.told = {report(3, SpoolerJobReport::Canceled)};
            const auto changes = tracker.update({}, clues);
            for (const SpoolerNotifyData &data : changes.value("P")) {
                described << (data.field == SpoolerNotifyData::JobDocumentField
                                  ? "P document " + data.text
                                  : "P status 0x" + QString::number(data.value, 16));
            }
        }
        QTEST(described, "changes");
        QVERIFY(!tracker.hasJobsInWork());
    }

    // A spooler that cannot list its printers has not lost them.
    void aSpoolerAwayKeepsItsPrinters()
    {
        std::unique_ptr<PrinterMonitor> monitor = startMonitor({"A", "B"});
        QueuedSignalSpy added(monitor.get(), &PrinterMonitor::printerAdded);
        QueuedSignalSpy deleted(monitor.get(), &PrinterMonitor::printerDeleted);
        QTRY_COMPARE(added.count(), 2);
        {
            QMutexLocker locker(&m_state->mutex);
            m_state->away = true;
        }
        // The source answers nothing while away; after two cycles it answers again, and a full
        // PrinterListEvery period lets at least one printer list run before the counts are
        // checked.
        monitor->refresh();
        QTest::qWait(2 * PrinterMonitor::CycleMs);
        {
            QMutexLocker locker(&m_state->mutex);
            m_state->away = false;
        }
        QTest::qWait(PrinterMonitor::PrinterListEvery * PrinterMonitor::CycleMs);
        QCOMPARE(deleted.count(), 0);
        QCOMPARE(added.count(), 2);
        QCOMPARE(handlerNames(monitor.get()), (QStringList{"A", "B"}));
    }

    void aRefreshFollowsThePrinterList()
    {
        std::unique_ptr<PrinterMonitor> monitor = startMonitor({"A", "B"});
        QueuedSignalSpy added(monitor.get(), &PrinterMonitor::printerAdded);
        QueuedSignalSpy deleted(monitor.get(), &PrinterMonitor::printerDeleted);
        QStringList handlersWhenAdded;
        // DirectConnection runs the lambda in the emitting thread at the moment of emission, so it
        // sees the handler table exactly as it is when the printer is announced.
        connect(
            monitor.get(), &PrinterMonitor::printerAdded, monitor.get(),
            [&](const QString &name) {
                for (const quintptr handle : monitor->waitHandles()) {
                    if (monitor->findHandler(handle)->name() == name)
                        handlersWhenAdded << name;
                }
            },
            Qt::DirectConnection);
        QTRY_COMPARE(added.count(), 2);
        QCOMPARE(handlerNames(monitor.get()), (QStringList{"A", "B"}));

        {
            QMutexLocker locker(&m_state->mutex);
            // The list changes under the running monitor: C is added and A deleted, and two more
            // cycles must not repeat either signal.
            m_state->printers = QStringList{"B", "C"};
        }
        QTRY_COMPARE(added.count(), 3);
        QCOMPARE(added.last(), QList<QVariant>{"C"});
        QTRY_COMPARE(deleted.count(), 1);
        QCOMPARE(deleted.first(), QList<QVariant>{"A"});
        QCOMPARE(handlerNames(monitor.get()), (QStringList{"B", "C"}));
        QVERIFY2(handlersWhenAdded.isEmpty(), "a printer is announced before its handler exists");
        QTest::qWait(2 * PrinterMonitor::CycleMs);
        QCOMPARE(deleted.count(), 1);
        QCOMPARE(added.count(), 3);
    }

    void aFailedPollIsRetriedAfterFiveMinutes()
    {
        LogCapture log;
        std::unique_ptr<PrinterMonitor> monitor = startMonitor({"A"}, true, true);
        // Polls fail while the server answers, which is logged as a wait failure; the next cycle
        // is then put off by RetryMs.
        QTRY_VERIFY(log.contains("WaitForMultipleObjects was failed with error: \"spooler unreachable\""));
        int delay = 0;
        onMonitorThread(monitor.get(), [&] { delay = monitor->nextCycleDelay(); });
        QCOMPARE(delay, PrinterMonitor::RetryMs);
    }

    // Stopped and started again, the spooler lost job 5 and gives ids from 1
    // again: the monitor asks again within seconds, then lists afresh.
    void aSpoolerThatWasAwayIsWatchedAgainSoon()
    {
        LogCapture log;
        std::unique_ptr<PrinterMonitor> monitor = startMonitor({"P"});
        QueuedSignalSpy printed(monitor.get(), &PrinterMonitor::taskPrinted);
        QueuedSignalSpy errors(monitor.get(), &PrinterMonitor::printJobError);
        // failPolls and away are set together, as a stopped spooler both fails polls and cannot
        // list.
        const auto setJobs = [this](const QVector<SpoolerJobReport> &jobs, bool away) {
            QMutexLocker locker(&m_state->mutex);
            m_state->jobs = jobs;
            m_state->failPolls = m_state->away = away;
        };
        setJobs({report(5, SpoolerJobReport::Processing)}, false);
        const int before = polls();
        // More than one poll after setting job 5 ensures the monitor has seen it in work before
        // the spooler goes away.
        QTRY_VERIFY(polls() > before + 1);

        setJobs({}, true);
        QTRY_VERIFY(log.contains("The spooler does not answer: \"spooler unreachable\""));
        int delay = 0;
        onMonitorThread(monitor.get(), [&] { delay = monitor->nextCycleDelay(); });
        // Away is handled apart from a failed poll: no wait failure is logged and the next cycle
        // comes within ReconnectLimitMs rather than after RetryMs.
        QVERIFY2(delay > 0 && delay <= PrinterMonitor::ReconnectLimitMs, qPrintable(QString::number(delay)));
        QVERIFY(!log.contains("WaitForMultipleObjects"));

        // Back with ids from 1, job 5 is missing and is reported as an error for T5; job 1 is then
        // a new job and prints as T1.
        setJobs({report(1, SpoolerJobReport::Pending)}, false);
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 2 * PrinterMonitor::ReconnectLimitMs);
        QCOMPARE(errors.first(), (QList<QVariant>{"P", "T5", 25}));
        setJobs({report(1, SpoolerJobReport::Completed)}, false);
        QTRY_COMPARE(printed.count(), 1);
        QCOMPARE(printed.first(), (QList<QVariant>{"P", "T1"}));
    }

    void nothingToWatchStopsTheCycles()
    {
        LogCapture log;
        // No printers and no server answer: nothing is polled and nextCycleDelay is -1, so no
        // further cycle is planned.
        std::unique_ptr<PrinterMonitor> monitor = startMonitor({}, false);
        QTRY_VERIFY(log.contains("No valid handle available for monitoring."));
        int delay = 0;
        onMonitorThread(monitor.get(), [&] { delay = monitor->nextCycleDelay(); });
        QCOMPARE(delay, -1);
        QCOMPARE(polls(), 0);
    }

    void jobsOfTheSpoolerReachTheMonitorsSignals()
    {
        std::unique_ptr<PrinterMonitor> monitor = startMonitor({"P"});
        QueuedSignalSpy printed(monitor.get(), &PrinterMonitor::taskPrinted);
        QueuedSignalSpy errors(monitor.get(), &PrinterMonitor::printJobError);
        // Jobs are set only after the first poll, so both arrive as changes; two more cycles must
        // not report them again.
        QTRY_VERIFY(polls() > 0);
        {
            QMutexLocker locker(&m_state->mutex);
            m_state->jobs = {report(1, SpoolerJobReport::Completed), report(2, SpoolerJobReport::Canceled)};
        }
        QTRY_COMPARE(printed.count(), 1);
        QCOMPARE(printed.first(), (QList<QVariant>{"P", "T1"}));
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors.first(), (QList<QVariant>{"P", "T2", 25}));
        QTest::qWait(2 * PrinterMonitor::CycleMs);
        QCOMPARE(printed.count(), 1);
        QCOMPARE(errors.count(), 1);
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication, which is all the monitor's thread and queued
// signals need.
QTEST_GUILESS_MAIN(TestPrinterMonitor)
#include "tst_printer_monitor.moc"
