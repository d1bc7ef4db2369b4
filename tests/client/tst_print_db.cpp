/*
 * Exercises PrintDb, which records print tasks and their documents in an SQLite file, against real
 * files in a temporary program folder. Each test opens PrintDb through open(), which applies
 * optional settings before init() and then waits for the start's work. It feeds in RecordingTask
 * objects built by taskWith(), then destroys the PrintDb with closeDefault() so the records still
 * waiting are written. The test then inspects the file through a SideConnection of its own. That
 * side connection also plays another program that holds or reads the file, and it builds files by
 * hand in an older layout, damaged, or oversized. main() doubles as a child process that writes
 * until it is killed, which survivesAKillMidWrite drives.
 */
#include "recording_task.h"
#include "log_capture.h"
#include "print_db.h"
#include "print_document.h"
#include "side_connection.h"
#include "temp_program_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

#include <memory>

namespace {

// Switch for the child mode: when this environment variable is set, main() runs insertUntilKilled
// on the path it holds instead of the tests.
const char *const kChildVariable = "ZR_PRINT_DB_CHILD";
// Format the tests use to write task times and to parse the upload time back, so it has to agree
// with what PrintDb stores; it has whole seconds only.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

// Gives the task the printer name "Desk", the same as m_printer, and one document per ID, each
// with a single printXML object; an empty list gives a task with no documents.
PrintTask::TaskData taskWith(const QString &taskID, const QStringList &documentIDs)
{
    PrintTask::TaskData data = RecordingTask::dataWithId(taskID);
    data.printer = QStringLiteral("Desk");
    for (const QString &id : documentIDs) {
        PrintTask::DocumentData document;
        document.documentID = id;
        document.contents = {QJsonObject{{"printXML", "<page/>"}}};
        data.documents.append(document);
    }
    return data;
}

// Child mode: inserts tasks of 20 documents until it is killed.
int insertUntilKilled(const QString &path)
{
    // Never returns: each pass stores task "T<n>" and its 20 documents and waits up to 20 s for
    // them, so the parent's kill lands in a steady stream of writes. The printer outlives every
    // RecordingTask that points at it.
    Printer printer(QStringLiteral("Desk"));
    PrintDb db(nullptr, path);
    db.init();
    QStringList ids;
    for (int i = 0; i < 20; ++i)
        ids.append(QStringLiteral("D%1").arg(i));
    // stdout is wrapped in a QFile so the "ready" line can be flushed at once; the parent blocks
    // on reading it.
    QFile out;
    out.open(stdout, QIODevice::WriteOnly);
    for (int n = 0;; ++n) {
        RecordingTask task(taskWith(QStringLiteral("T%1").arg(n), ids), &printer);
        task.start();
        db.insertTask("{\"cmd\":\"print\"}", &task);
        db.insertDocuments(&task);
        db.waitForWritten(20000);
        // "ready" is written only after the first task has been waited for, so at least one task
        // and 20 document rows are on disk before any kill; survivesAKillMidWrite's lower bounds
        // rest on this.
        if (n == 0) {
            out.write("ready\n");
            out.flush();
        }
    }
}

// A file as earlier versions left it: one task row per task ID, no sites.
void makeEarlierFile(const QString &path, const QString &time)
{
    // The side connection makes only the file, so the folder is created first. T1 is inserted
    // before T0 so a test can see that rowid order survives the move; each task gets one document
    // named "D" plus its ID.
    QDir().mkpath(QFileInfo(path).absolutePath());
    SideConnection side(path);
    QVERIFY(side.exec("create table task(taskID text primary key not NULL, msg text not NULL, time text not NULL);"));
    QVERIFY(side.exec("create table document(id integer primary key autoincrement, documentID text not NULL, "
                      "taskID text not NULL, retVal text not NULL, retMsg text not NULL);"));
    for (const QString &id : {QStringLiteral("T1"), QStringLiteral("T0")}) {
        QVERIFY(side.exec("insert into task values(?, ?, ?)", {id, "{}", time}));
        QVERIFY(side.exec("insert into document(documentID,taskID,retVal,retMsg) values(?,?,?,?)",
                          {"D" + id, id, "success", "ok"}));
    }
}

// The host address is left null; tests compare the stored site column with the origin text alone.
Site siteOf(const char *origin)
{
    return Site::ofConnection(QString::fromLatin1(origin), QHostAddress());
}

} // namespace

// The folder and the printer live for the whole run, while init() gives each test a fresh path
// with no file.
class TestPrintDb : public QObject
{
    Q_OBJECT

private:
    // Temporary program folder shared by all tests; its resources subfolder is wiped before each
    // test.
    std::unique_ptr<TempProgramFolder> m_folder;
    // Owned here and deleted in cleanupTestCase; every RecordingTask points at it.
    Printer *m_printer = nullptr;
    // Database path for the current test; init() resets it, and the unopenable and full-disk tests
    // point it elsewhere.
    QString m_path;

    // configure runs before init() because the clock, retry interval, byte bound and wait limit
    // have to be in place when the start runs. The result of waitForWritten is ignored, so a start
    // still waiting on a held file returns here anyway.
    std::unique_ptr<PrintDb> open(const std::function<void(PrintDb &)> &configure = {})
    {
        auto db = std::make_unique<PrintDb>(nullptr, m_path);
        if (configure)
            configure(*db);
        db->init();
        db->waitForWritten(10000);
        return db;
    }

    // Tasks "<prefix>0".. with a message of messageBytes and two documents each.
    void insertTasks(PrintDb &db, const QString &prefix, int count, int messageBytes)
    {
        // Each task gives two records, its task row and its documents, so five tasks make the ten
        // that recordsLostAtTheEndAreCounted expects. Nothing here waits for the writes.
        const QByteArray message(messageBytes, 'm');
        for (int i = 0; i < count; ++i) {
            RecordingTask task(taskWith(prefix + QString::number(i), {"D1", "D2"}), m_printer);
            task.start();
            db.insertTask(message, &task);
            db.insertDocuments(&task);
        }
    }

    // QFileInfo gives 0 for a file that does not exist, so a missing side file adds nothing.
    static qint64 fileSize(const QString &path) { return QFileInfo(path).size(); }

    // The end of the program: what waits is written first.
    static void closeDefault(std::unique_ptr<PrintDb> &db) { db.reset(); }

    // Sums the main file with SQLite's -wal and -shm side files, so a bound is checked against all
    // the disk the database takes, not just the main file.
    static qint64 bytesWithLog(const QString &path)
    {
        return fileSize(path) + fileSize(path + "-wal") + fileSize(path + "-shm");
    }

private slots:
    void initTestCase()
    {
        m_folder = std::make_unique<TempProgramFolder>();
        // Raw pointer, released in cleanupTestCase.
        m_printer = new Printer(QStringLiteral("Desk"));
    }

    void cleanupTestCase() { delete m_printer; }

    void init()
    {
        // Removing the folder means every test starts without a database unless it builds one
        // itself.
        QDir(m_folder->filePath("resources")).removeRecursively();
        m_path = m_folder->filePath(QStringLiteral("resources/print.db"));
    }

    void newFileGetsTheThreeTables()
    {
        auto db = open();
        closeDefault(db);
        QVERIFY(QFile::exists(m_path));
        SideConnection side(m_path);
        // Columns are compared in order, so the site column has to come last in both task and
        // document.
        QCOMPARE(side.columns("task"), QStringList({"taskID", "msg", "time", "site"}));
        QCOMPARE(side.columns("document"), QStringList({"id", "documentID", "taskID", "retVal", "retMsg", "site"}));
        QCOMPARE(side.columns("upload"), QStringList({"id", "lastTime"}));
    }

    // Each commit is one append to the log, synced before the page hears of
    // its task: nothing the page was told about is lost in a power cut.
    void commitsAreSyncedInTheWriteAheadLog()
    {
        auto db = open();
        QCOMPARE(db->connectionPragma("synchronous"), 2); // FULL
        closeDefault(db);
        SideConnection side(m_path);
        // Read through a separate connection, the journal mode shows WAL is kept in the file
        // itself, not only on PrintDb's connection.
        QCOMPARE(side.rows("PRAGMA journal_mode"), QList<QVariantList>({{"wal"}}));
    }

    void existingTaskTableKeepsItsRow()
    {
        // The side connection makes only the file, so the folder comes first.
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        const QString now = QDateTime::currentDateTime().toString(kTimeFormat);
        {
            // Scoped so the side connection closes before PrintDb opens the file; the task table
            // here has no site column.
            SideConnection side(m_path);
            QVERIFY(side.exec("create table task(taskID text primary key not NULL, msg text not NULL, "
                              "time text not NULL);"));
            QVERIFY(side.exec("insert into task values(?, ?, ?)", {"T0", "{}", now}));
        }
        auto db = open();
        closeDefault(db);
        SideConnection side(m_path);
        // The hand-made row keeps all three of its values, and the missing tables are added around
        // it.
        QCOMPARE(side.rows("select taskID, msg, time from task"), QList<QVariantList>({{"T0", "{}", now}}));
        QVERIFY(side.tables().contains("document"));
        QVERIFY(side.tables().contains("upload"));
    }

    void firstFailedCreateStopsTheRest()
    {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        {
            SideConnection side(m_path);
            // A view named document makes creating the document table fail.
            QVERIFY(side.exec("create view document as select 1 as id"));
        }
        LogCapture log;
        auto db = open();
        closeDefault(db);
        QVERIFY(log.contains("failed to create document table"));
        SideConnection side(m_path);
        // task exists and upload does not, so the tables are created in the order task, document,
        // upload, and the first failure stops the rest.
        QVERIFY(side.tables().contains("task"));
        QVERIFY(!side.tables().contains("upload"));
    }

    void unopenableFileOnlyLogs()
    {
        // A file where the folder should be: neither folder nor database can be made.
        const QString blocker = m_folder->writeFile("blocker", "not a folder");
        // The path runs through a regular file, so neither the folder nor the database can be
        // created.
        m_path = blocker + "/resources/print.db";
        LogCapture log;
        auto db = open();
        QVERIFY(log.contains("Can't open database: "));

        RecordingTask task(taskWith("T1", {"D1"}), m_printer);
        task.start();
        db->insertTask("{}", &task);
        db->insertDocuments(&task);
        // Even with no database, waitForWritten reports true: failed records count as done, not as
        // waiting.
        QVERIFY(db->waitForWritten(10000));
        QVERIFY(log.contains("failed to insert task to db, error: "));
        QVERIFY(log.contains("failed to insert document to db, error:"));
        closeDefault(db);
        // Removes the blocker, which sits outside resources/ and so is not cleared by init().
        QFile::remove(blocker);
    }

    void expiredTasksArePurgedWithTheirDocuments()
    {
        auto db = open();
        closeDefault(db);
        const QDateTime now = QDateTime::currentDateTime();
        {
            SideConnection side(m_path);
            // One second past seven days against six days shows where the cutoff lies.
            const QString expired = now.addDays(-7).addSecs(-1).toString(kTimeFormat);
            const QString recent = now.addDays(-6).toString(kTimeFormat);
            QVERIFY(side.exec("insert into task(taskID,msg,time) values(?, ?, ?)", {"old", "{}", expired}));
            QVERIFY(side.exec("insert into task(taskID,msg,time) values(?, ?, ?)", {"recent", "{}", recent}));
            // "old" gets two documents, so the purge count of 1 in the log counts tasks, not
            // document rows.
            for (const QString &task : {QStringLiteral("old"), QStringLiteral("old"), QStringLiteral("recent")})
                QVERIFY(side.exec("insert into document(documentID,taskID,retVal,retMsg) values(?,?,?,?)",
                                  {"D", task, "success", "ok"}));
        }
        LogCapture log;
        // The earlier PrintDb was already reset by closeDefault, so this reassignment only opens a
        // new one.
        db = open();
        closeDefault(db);
        QVERIFY(log.contains("delete expired taskID num:  1"));
        SideConnection side(m_path);
        QCOMPARE(side.rows("select taskID from task"), QList<QVariantList>({{"recent"}}));
        // Both of old's documents went with it, which shows the purge deletes documents by task.
        QCOMPARE(side.rows("select taskID from document"), QList<QVariantList>({{"recent"}}));
    }

    void twoStartsLeaveOneUploadRow()
    {
        for (int start = 0; start < 2; ++start) {
            // Moved back one second because the stored time has whole seconds only; a start in the
            // same second could otherwise parse as earlier than before.
            const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
            auto db = open();
            closeDefault(db);
            SideConnection side(m_path);
            const auto rows = side.rows("select lastTime from upload");
            // The second start must replace the upload row, not add one.
            QCOMPARE(rows.size(), 1);
            const QDateTime stored = QDateTime::fromString(rows.first().first().toString(), kTimeFormat);
            QVERIFY2(stored >= before && stored <= QDateTime::currentDateTime(), qPrintable(stored.toString()));
        }
    }

    void documentsKeepTheirOwnOutcome()
    {
        auto db = open();
        RecordingTask task(taskWith("T1", {"D1", "D2", "D3"}), m_printer);
        task.start();
        // Per-document errors map to retVal as follows: no error gives success, CanceledDocument
        // gives canceled, RenderingFailure gives failed. retMsg is Error::messageFor of each
        // document's own error.
        task.documents()[1]->setError(Error(Error::CanceledDocument));
        task.documents()[2]->setError(Error(Error::RenderingFailure));
        db->insertTask("{\"cmd\":\"print\"}", &task);
        db->insertDocuments(&task);
        // No waitForWritten: destruction alone must write what is waiting.
        closeDefault(db);

        SideConnection side(m_path);
        const QList<QVariantList> expected = {
            {"D1", "T1", "success", Error::messageFor(Error::NoError)},
            {"D2", "T1", "canceled", Error::messageFor(Error::CanceledDocument)},
            {"D3", "T1", "failed", Error::messageFor(Error::RenderingFailure)},
        };
        QCOMPARE(side.rows("select documentID, taskID, retVal, retMsg from document order by id"), expected);
        QCOMPARE(side.rows("select msg from task"), QList<QVariantList>({{"{\"cmd\":\"print\"}"}}));
    }

    void aFailedRowLeavesTheOthers_data()
    {
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("trigger");
        // A document without an ID breaks the not-NULL rule of its row only.
        QTest::newRow("row rule") << "D2" << QString();
        // A failure that makes SQLite drop the whole transaction.
        QTest::newRow("transaction dropped")
            << "D2"
            << "create trigger drop_all before insert on document when NEW.documentID = 'D2' "
               "begin select raise(rollback, 'dropped'); end";
    }

    // In both cases D2 fails, yet D1, D3 and D4 must be stored and exactly one failure logged. A
    // rollback of the whole transaction therefore must not take the rows before or after D2 with
    // it.
    void aFailedRowLeavesTheOthers()
    {
        QFETCH(QString, missing);
        QFETCH(QString, trigger);
        auto db = open();
        // The trigger is added while PrintDb is open, through a connection that closes at the end
        // of the block so it does not hold the file.
        if (!trigger.isEmpty()) {
            SideConnection side(m_path);
            QVERIFY(side.exec(trigger));
        }
        QStringList ids = {"D1", "D2", "D3", "D4"};
        // Only the row-rule case blanks D2's ID; the trigger case keeps D2 so the trigger fires on
        // it.
        if (trigger.isEmpty())
            ids.replace(ids.indexOf(missing), QString());
        RecordingTask task(taskWith("T1", ids), m_printer);
        task.start();
        LogCapture log;
        db->insertDocuments(&task);
        closeDefault(db);
        QCOMPARE(log.lines().filter("failed to insert document to db, error:").size(), 1);
        SideConnection side(m_path);
        QCOMPARE(side.rows("select documentID from document order by documentID"),
                 QList<QVariantList>({{"D1"}, {"D3"}, {"D4"}}));
    }

    void duplicateTaskKeepsTheFirstRow()
    {
        auto db = open();
        // A task with no documents; only its task row is written, twice with the same ID.
        RecordingTask task(taskWith("T1", {}), m_printer);
        LogCapture log;
        db->insertTask("first", &task);
        db->insertTask("second", &task);
        closeDefault(db);
        // The second insert breaks the primary key, is logged once, and leaves the first message
        // in place.
        QCOMPARE(log.lines().filter("failed to insert task to db, error: ").size(), 1);
        SideConnection side(m_path);
        QCOMPARE(side.rows("select msg from task"), QList<QVariantList>({{"first"}}));
    }

    // Sites may use the same task IDs: each site's task is a row of its own
    // with its documents, the ID as the page sent it; and when one site's
    // task goes, the other's documents stay.
    void twoSitesTasksOfOneIdAreKeptApart()
    {
        // Each task is named T1, and its message doubles as its document name so task rows and
        // document rows can be matched. Site() stands for a task with no site.
        auto db = open();
        LogCapture log;
        const QList<std::pair<Site, QString>> sites = {
            {siteOf("https://shop.test"), "D1"}, {siteOf("https://other.test"), "D2"}, {Site(), "D3"}};
        for (const auto &[site, document] : sites) {
            PrintTask::TaskData data = taskWith("T1", {document});
            data.site = site;
            RecordingTask task(data, m_printer);
            task.start();
            db->insertTask(document.toUtf8(), &task);
            db->insertDocuments(&task);
        }
        closeDefault(db);
        // None of the three inserts fails even though they share the task ID.
        QVERIFY(log.lines().filter("failed to insert").isEmpty());
        {
            SideConnection side(m_path);
            // A task with no site is stored with an empty string as its site, not NULL.
            QCOMPARE(side.rows("select site, taskID, msg from task order by rowid"),
                     QList<QVariantList>({{"https://shop.test", "T1", "D1"},
                                          {"https://other.test", "T1", "D2"},
                                          {"", "T1", "D3"}}));
            QCOMPARE(side.rows("select site, taskID, documentID from document order by id"),
                     QList<QVariantList>({{"https://shop.test", "T1", "D1"},
                                          {"https://other.test", "T1", "D2"},
                                          {"", "T1", "D3"}}));
            const QString expired = QDateTime::currentDateTime().addDays(-8).toString(kTimeFormat);
            // Only the first site's task is made eight days old before the next start.
            QVERIFY(side.exec("update task set time = ? where site = 'https://shop.test'", {expired}));
        }
        db = open();
        closeDefault(db);
        SideConnection side(m_path);
        // Only D1 goes, so the purge matches documents by site and task ID together, not by task
        // ID alone.
        QCOMPARE(side.rows("select documentID from document order by id"), QList<QVariantList>({{"D2"}, {"D3"}}));
    }

    // A file of an earlier version keeps its rows, in their order, with no
    // site; the first start moves it on, later starts leave it as it is.
    void anEarlierFileIsMovedOnWithItsRows()
    {
        const QString now = QDateTime::currentDateTime().toString(kTimeFormat);
        // T1 and T0 in the older layout, whose primary key on taskID alone could not also hold a
        // site's T1.
        makeEarlierFile(m_path, now);
        auto db = open();
        PrintTask::TaskData data = taskWith("T1", {"D9"});
        data.site = siteOf("https://shop.test");
        RecordingTask task(data, m_printer);
        task.start();
        LogCapture log;
        db->insertTask("{}", &task);
        db->insertDocuments(&task);
        closeDefault(db);
        QVERIFY(!log.contains("failed"));
        qint64 version = 0;
        {
            SideConnection side(m_path);
            QCOMPARE(side.rows("select site, taskID, msg from task order by rowid"),
                     QList<QVariantList>({{"", "T1", "{}"}, {"", "T0", "{}"}, {"https://shop.test", "T1", "{}"}}));
            QCOMPARE(side.rows("select time from task where site = '' order by rowid"),
                     QList<QVariantList>({{now}, {now}}));
            QCOMPARE(side.rows("select site, taskID, documentID from document order by id"),
                     QList<QVariantList>({{"", "T1", "DT1"}, {"", "T0", "DT0"}, {"https://shop.test", "T1", "D9"}}));
            // The integrity check guards against a move that rebuilt the tables but left indexes
            // or pages inconsistent.
            QCOMPARE(side.rows("pragma integrity_check"), QList<QVariantList>({{"ok"}}));
            // SQLite raises schema_version on every schema change, so an equal value after the
            // second start shows it altered nothing.
            version = side.rows("pragma schema_version").value(0).value(0).toLongLong();
        }
        db = open();
        closeDefault(db);
        SideConnection side(m_path);
        QCOMPARE(side.rows("pragma schema_version").value(0).value(0).toLongLong(), version);
        QCOMPARE(side.rows("select count(*) from task"), QList<QVariantList>({{3}}));
    }

    // A row the new layout cannot hold (here a message another program left
    // empty) keeps the file as it was, rows and all; it is used in its own
    // layout until the next start tries again.
    void aFailedMoveLeavesTheFileAsItWas()
    {
        const QString now = QDateTime::currentDateTime().toString(kTimeFormat);
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        {
            SideConnection side(m_path);
            // No NOT NULL rules here, so the row's NULL message is allowed; the new layout's NOT
            // NULL message rejects it and the move fails.
            QVERIFY(side.exec("create table task(taskID text primary key, msg text, time text)"));
            // A null string QVariant binds as NULL.
            QVERIFY(side.exec("insert into task values(?, ?, ?)", {"T1", QVariant(QVariant::String), now}));
        }
        LogCapture log;
        auto db = open();
        RecordingTask task(taskWith("T2", {"D2"}), m_printer);
        task.start();
        db->insertTask("{}", &task);
        db->insertDocuments(&task);
        closeDefault(db);
        // The move is tried and logged once, and the task and document inserts still succeed.
        QCOMPARE(log.lines().filter("failed to move print database").size(), 1);
        QVERIFY(log.lines().filter("failed to insert").isEmpty());
        SideConnection side(m_path);
        // The task table keeps its three columns, and T2 is stored in that layout beside the NULL
        // row.
        QCOMPARE(side.columns("task"), QStringList({"taskID", "msg", "time"}));
        QCOMPARE(side.rows("select taskID, msg is null from task order by rowid"),
                 QList<QVariantList>({{"T1", 1}, {"T2", 0}}));
        QCOMPARE(side.rows("select taskID, documentID from document order by id"),
                 QList<QVariantList>({{"T2", "D2"}}));
    }

    void hostileTaskIdIsStoredAsText()
    {
        // The ID holds quotes, statement separators and comment markers; it must come back
        // verbatim, and neither table may be touched by it.
        const QString id = QStringLiteral("x'); drop table document; --\"; delete from task;");
        auto db = open();
        RecordingTask task(taskWith(id, {"D'1;"}), m_printer);
        task.start();
        db->insertTask("{}", &task);
        db->insertDocuments(&task);
        closeDefault(db);
        SideConnection side(m_path);
        QCOMPARE(side.rows("select taskID from task"), QList<QVariantList>({{id}}));
        QCOMPARE(side.rows("select documentID, taskID from document"), QList<QVariantList>({{"D'1;", id}}));
        QVERIFY(side.tables().contains("document"));
    }

    void damagedFileIsMovedAside_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("header overwritten") << "header";
        QTest::newRow("cut short") << "cut";
        QTest::newRow("folder in its place") << "folder";
    }

    void damagedFileIsMovedAside()
    {
        QFETCH(QString, damage);
        auto db = open();
        // Forty tasks with 4 KiB messages push the file past 100 KiB, so halving it cuts through
        // real content rather than leaving an almost empty file.
        insertTasks(*db, "old", 40, 4096);
        closeDefault(db);

        QByteArray kept = readFileBytes(m_path);
        QVERIFY(kept.size() > 100 * 1024);
        if (damage == "header") {
            // SQLite's file header is the first 100 bytes, so overwriting them makes the file
            // unreadable as a database.
            kept.replace(0, 100, QByteArray(100, '\x5a'));
        } else if (damage == "cut") {
            kept.truncate(kept.size() / 2);
        } else {
            // Folder case: nothing is written back; a directory with one file in it takes the
            // database's place.
            kept.clear();
            QVERIFY(QFile::remove(m_path));
            QVERIFY(QDir().mkpath(m_path));
            m_folder->writeFile("resources/print.db/inside", "kept");
        }
        if (!kept.isEmpty()) {
            QFile file(m_path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(kept), qint64(kept.size()));
        }

        // A fixed clock makes the aside name predictable; the expected name is the database path
        // plus ".damaged-" and this clock's time.
        const QDateTime start(QDate(2026, 3, 4), QTime(5, 6, 7));
        const QString aside = m_path + QStringLiteral(".damaged-20260304-050607");
        LogCapture log;
        db = open([&](PrintDb &d) { d.setClock([&] { return start; }); });
        RecordingTask task(taskWith("next", {"D1"}), m_printer);
        task.start();
        db->insertTask("{}", &task);
        db->insertDocuments(&task);
        closeDefault(db);

        const QStringList moved = log.lines().filter("print database is damaged");
        QCOMPARE(moved.size(), 1);
        // The single log line must name both the aside path and the database path, the latter
        // followed by a closing quote.
        QVERIFY2(moved.first().contains(aside) && moved.first().contains(m_path + "\""), qPrintable(moved.first()));
        QVERIFY(!log.contains("Can't open database"));
        QVERIFY(!log.contains("failed"));
        // The damaged file, or the folder with its content, is moved intact rather than deleted.
        if (damage == "folder")
            QCOMPARE(readFileBytes(aside + "/inside"), QByteArray("kept"));
        else
            QCOMPARE(readFileBytes(aside), kept);
        // A fresh database replaces it, holding only the new task.
        SideConnection side(m_path);
        QCOMPARE(side.rows("select taskID from task"), QList<QVariantList>({{"next"}}));
        QCOMPARE(side.rows("select taskID from document"), QList<QVariantList>({{"next"}}));
    }

    // Another program holds the file (a viewer, a backup): the calls return
    // at once, the rows wait and are all written once it lets go, up to the
    // number that may wait; past that the rest are dropped and logged.
    void aHeldFileDelaysTheRecordNotTheCaller_data()
    {
        // heldAtStart takes the lock before init(), so the start itself has to wait; mayWait caps
        // the records held while the file is locked.
        QTest::addColumn<bool>("heldAtStart");
        QTest::addColumn<int>("mayWait");
        QTest::addColumn<int>("storedTasks");
        QTest::newRow("held while running") << false << 100 << 5;
        QTest::newRow("held at the start") << true << 100 << 5;
        // A task row and its documents are a record each.
        QTest::newRow("more than may wait") << false << 5 << 3;
    }

    void aHeldFileDelaysTheRecordNotTheCaller()
    {
        QFETCH(bool, heldAtStart);
        QFETCH(int, mayWait);
        QFETCH(int, storedTasks);
        const auto configure = [&](PrintDb &d) {
            // Retries every 100 ms, so the 500 ms wait below sees several failed tries.
            d.setLockRetryMs(100);
            d.setMaxWaitingRecords(mayWait);
        };
        std::unique_ptr<PrintDb> db = open(configure);
        // Closes the first PrintDb so the second one's init() meets the lock.
        if (heldAtStart)
            closeDefault(db);
        SideConnection side(m_path);
        // The side connection holds the write lock until COMMIT.
        QVERIFY(side.exec("BEGIN EXCLUSIVE"));
        LogCapture log;
        QElapsedTimer calls;
        calls.start();
        if (heldAtStart) {
            db = std::make_unique<PrintDb>(nullptr, m_path);
            configure(*db);
            db->init();
        }
        for (int i = 0; i < 5; ++i) {
            RecordingTask task(taskWith(QStringLiteral("T%1").arg(i), {"D1", "D2"}), m_printer);
            task.start();
            db->insertTask("{}", &task);
            db->insertDocuments(&task);
        }
        // Measured before any wait, so it shows that the inserts themselves do not block on the
        // lock.
        const qint64 callsMs = calls.elapsed();
        QTest::qWait(500); // several tries at the held file
        // Records are still waiting while the lock is held, so a zero-timeout wait reports false.
        QVERIFY(!db->waitForWritten(0));
        QVERIFY(side.exec("COMMIT"));
        QVERIFY(db->waitForWritten(10000));

        QVERIFY2(callsMs < 1000, qPrintable(QString::number(callsMs)));
        QVERIFY(log.contains("print database is held by another program"));
        QCOMPARE(log.contains("later ones are not recorded"), storedTasks < 5);
        QVERIFY(!log.contains("database is locked"));
        QCOMPARE(side.rows("select count(*) from task"), QList<QVariantList>({{storedTasks}}));
        // Document rows come two per task. In the capped case T2's documents are dropped, so 4
        // rows / 2 = 2 = 3 − 1.
        QCOMPARE(side.rows("select count(*) from document").first().first().toInt() / 2,
                 storedTasks - (storedTasks < 5 ? 1 : 0));
        // In the held-at-start case the start's upload row also waited and was written after
        // COMMIT.
        QCOMPARE(side.rows("select count(*) from upload"), QList<QVariantList>({{1}}));
        closeDefault(db);
    }

    // Another program's reader keeps the log from shrinking: what comes
    // then waits, and the file stays within its bound until it is free.
    void theBoundHoldsWhileTheFileIsRead()
    {
        // A 1 MiB bound with fast 20 ms retries, so the bound is checked many times while the
        // reader holds on.
        const qint64 bound = 1024 * 1024;
        auto db = open([&](PrintDb &d) {
            d.setMaxBytes(bound);
            d.setLockRetryMs(20);
        });
        SideConnection side(m_path);
        // BEGIN alone takes no lock; the count below starts the read that keeps the write-ahead
        // log from being reset.
        QVERIFY(side.exec("BEGIN"));
        QCOMPARE(side.rows("select count(*) from task"), QList<QVariantList>({{0}})); // the read begins
        LogCapture log;
        // Messages of StoredMessageBytes are the longest kept whole, so each task is as large as a
        // stored task gets.
        insertTasks(*db, "T", 30, PrintDb::StoredMessageBytes);
        qint64 largest = 0;
        // 100 samples 20 ms apart, about two seconds, catch the largest size the files reach while
        // writes wait.
        for (int i = 0; i < 100; ++i) { // many retries
            largest = qMax(largest, bytesWithLog(m_path));
            QTest::qWait(20);
        }
        QVERIFY2(largest <= bound, qPrintable(QString::number(largest)));
        QVERIFY(!db->waitForWritten(0));
        QVERIFY(log.contains("records wait"));

        QVERIFY(side.exec("COMMIT"));
        QVERIFY(db->waitForWritten(20000));
        QVERIFY2(bytesWithLog(m_path) <= bound, qPrintable(QString::number(bytesWithLog(m_path))));
        // After COMMIT the newest task, T29, is stored, so the waiting records were written, not
        // dropped.
        QCOMPARE(side.rows("select taskID from task order by rowid desc limit 1"), QList<QVariantList>({{"T29"}}));
        closeDefault(db);
    }

    // A full disk holds the records as a held file does; they are written
    // once there is room again. Needs a small file system of its own.
    void aFullDiskDelaysTheRecords()
    {
        const QString mountPoint = m_folder->filePath("small");
        QDir().mkpath(mountPoint);
        // A 2 MiB tmpfs needs root; without it the test is skipped.
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=2m", "tmpfs", mountPoint}) != 0)
            QSKIP("needs to mount a small tmpfs (root)");
        // The scope guard unmounts on any exit, including a failed QVERIFY.
        const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {mountPoint}); });
        m_path = mountPoint + "/print.db";
        auto db = open([](PrintDb &d) { d.setLockRetryMs(50); });

        QFile filler(mountPoint + "/filler");
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        // Writes 4 KiB blocks until a write or flush falls short, leaving the small file system
        // with no room.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();

        LogCapture log;
        insertTasks(*db, "T", 20, 32 * 1024);
        QVERIFY(QTest::qWaitFor([&] { return log.contains("the disk under the print database is full"); }, 10000));
        QTest::qWait(300); // several tries at the full disk
        // Records still wait after several tries at the full disk.
        QVERIFY(!db->waitForWritten(0));

        // Freeing the filler gives room back; all 20 tasks and 40 documents must then be written,
        // none lost.
        QVERIFY(QFile::remove(filler.fileName()));
        QVERIFY(db->waitForWritten(20000));
        // Said by the writer thread once it has written, not before.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("print database is free again"), 10000);
        QVERIFY(!log.contains("failed to insert"));
        {
            SideConnection side(m_path);
            QCOMPARE(side.rows("select count(*) from task"), QList<QVariantList>({{20}}));
            QCOMPARE(side.rows("select count(*) from document"), QList<QVariantList>({{40}}));
        }
        closeDefault(db);
    }

    // Records that cannot be written before the end are counted in the log,
    // those still on their way to the writer included.
    void recordsLostAtTheEndAreCounted()
    {
        // The lock is held through the end, so every one of the ten records (five task rows and
        // five sets of documents) is still waiting when the PrintDb is destroyed.
        auto db = open([](PrintDb &d) { d.setLockRetryMs(50); });
        SideConnection side(m_path);
        QVERIFY(side.exec("BEGIN EXCLUSIVE"));
        LogCapture log;
        insertTasks(*db, "T", 5, 16);
        closeDefault(db);
        // The count covers all ten records, including any not yet handed to the writer.
        QVERIFY(log.contains("print database: 10 records not written at exit"));
        QVERIFY(side.exec("COMMIT"));
    }

    // With no record to write, the end does not wait for the writer's other
    // work: here a start that waits for a held file.
    void theEndWaitsOnlyForRecords()
    {
        // Opened and closed once so the file exists before the lock is taken.
        std::unique_ptr<PrintDb> db = open();
        closeDefault(db);
        SideConnection side(m_path);
        QVERIFY(side.exec("BEGIN EXCLUSIVE"));
        LogCapture log;
        db = std::make_unique<PrintDb>(nullptr, m_path);
        db->setLockRetryMs(50);
        // Built by hand, not through open(), whose wait would return anyway; init() here waits on
        // the held file.
        db->init();
        QVERIFY(QTest::qWaitFor([&] { return log.contains("print database is held by another program"); }, 10000));
        QElapsedTimer ending;
        ending.start();
        closeDefault(db);
        // No records were inserted, so destruction must return within ExitWaitMs without waiting
        // for the start to get the lock.
        QVERIFY2(ending.elapsed() < PrintDb::ExitWaitMs, qPrintable(QString::number(ending.elapsed())));
        QVERIFY(!log.contains("not written at exit"));
        QVERIFY(side.exec("COMMIT"));
    }

    // A start's check and vacuum of a large file give way to the records
    // waiting behind them when the program ends: the records are written,
    // and the vacuum is left to the next start.
    void theEndKeepsRecordsWaitingBehindAVacuum()
    {
        {
            // 64 MiB, from before automatic vacuums: each pass over it takes a while.
            QDir().mkpath(QFileInfo(m_path).absolutePath());
            // 16384 rows of 4096 random bytes: 16384 × 4096 = 67,108,864 bytes, the 64 MiB the
            // start has to check and vacuum.
            SideConnection side(m_path);
            QVERIFY(side.exec("create table filler(b)"));
            QVERIFY(side.exec("with recursive n(i) as (select 1 union all select i + 1 from n where i < 16384) "
                              "insert into filler select randomblob(4096) from n"));
        }
        LogCapture log;
        // Not open(): the task has to be inserted while the start's check and vacuum are still
        // running.
        auto db = std::make_unique<PrintDb>(nullptr, m_path);
        db->init();
        insertTasks(*db, "T", 1, 16);
        closeDefault(db);
        QVERIFY(!log.contains("not written at exit"));
        SideConnection side(m_path);
        QCOMPARE(side.rows("select count(*) from task"), QList<QVariantList>({{1}}));
        QCOMPARE(side.rows("select count(*) from document"), QList<QVariantList>({{2}}));
        // Changing auto_vacuum on an existing SQLite file takes a vacuum, so a value of 0 shows
        // the vacuum was skipped in favour of writing the records.
        QCOMPARE(side.rows("pragma auto_vacuum"), QList<QVariantList>({{0}}));
    }

    void storedRequestKeepsItsHead()
    {
        // A 15-byte head plus 1 MiB of 'x', 1,048,591 bytes in all, so the marker must read "...
        // [1048591 bytes]".
        const QByteArray message = "{\"cmd\":\"print\"}" + QByteArray(1 << 20, 'x');
        auto db = open();
        RecordingTask task(taskWith("T1", {}), m_printer);
        db->insertTask(message, &task);
        closeDefault(db);
        SideConnection side(m_path);
        const QString stored = side.rows("select msg from task").value(0).value(0).toString();
        const QString marker = QStringLiteral("... [%1 bytes]").arg(message.size());
        QVERIFY2(stored.endsWith(marker), qPrintable(stored.right(40)));
        // Before the marker come exactly StoredMessageBytes characters, which are the start of the
        // message; the text is ASCII, so characters and bytes agree.
        QCOMPARE(stored.size() - marker.size(), PrintDb::StoredMessageBytes);
        QVERIFY(message.startsWith(stored.left(PrintDb::StoredMessageBytes).toUtf8()));
    }

    // Whatever pages send, the file stays under its bound, losing its oldest
    // tasks first; a file grown before the bound shrinks at the next start.
    void fileStaysWithinItsBound_data()
    {
        // The grown case builds the oversized file in the older task layout before PrintDb ever
        // opens it.
        QTest::addColumn<bool>("grownBefore");
        QTest::newRow("many large requests") << false;
        QTest::newRow("file grown before") << true;
    }

    void fileStaysWithinItsBound()
    {
        QFETCH(bool, grownBefore);
        // A 1 MiB bound against forty 256 KiB messages, 10 MiB in all.
        const qint64 bound = 1024 * 1024;
        const auto bounded = [&](PrintDb &d) { d.setMaxBytes(bound); };
        std::unique_ptr<PrintDb> db;
        if (grownBefore) {
            QDir().mkpath(QFileInfo(m_path).absolutePath());
            {
                SideConnection side(m_path);
                QVERIFY(side.exec("create table task(taskID text primary key not NULL, msg text not NULL, "
                                  "time text not NULL);"));
                const QString now = QDateTime::currentDateTime().toString(kTimeFormat);
                for (int i = 0; i < 40; ++i)
                    QVERIFY(side.exec("insert into task values(?, ?, ?)",
                                      {QStringLiteral("T%1").arg(i), QString(256 * 1024, 'm'), now}));
            }
            // The 40 × 256 KiB messages already make 10 MiB, and the rows add overhead, so the
            // file is over ten times the bound.
            QVERIFY(fileSize(m_path) > 10 * bound);
            db = open(bounded);
        } else {
            db = open(bounded);
            const QByteArray message(256 * 1024, 'm');
            for (int i = 0; i < 40; ++i) {
                RecordingTask task(taskWith(QStringLiteral("T%1").arg(i), {"D1", "D2"}), m_printer);
                task.start();
                db->insertTask(message, &task);
                db->insertDocuments(&task);
                // The file with its log, as each task is written.
                QVERIFY(db->waitForWritten(10000));
                QVERIFY2(bytesWithLog(m_path) <= bound, qPrintable(QString::number(bytesWithLog(m_path))));
            }
        }
        QVERIFY2(bytesWithLog(m_path) <= bound, qPrintable(QString::number(bytesWithLog(m_path))));
        closeDefault(db);

        QVERIFY2(bytesWithLog(m_path) <= bound, qPrintable(QString::number(bytesWithLog(m_path))));
        SideConnection side(m_path);
        const QList<QVariantList> tasks = side.rows("select taskID from task order by rowid");
        QVERIFY(!tasks.isEmpty());
        // Oldest tasks go first: T0 is gone and T39 is the newest left.
        QCOMPARE(tasks.last(), QVariantList({"T39"}));
        QVERIFY(!tasks.contains(QVariantList({"T0"})));
        if (!grownBefore) {
            // Trimmed tasks lose their documents too, while the newest keeps both.
            QCOMPARE(side.rows("select count(*) from document where taskID = 'T0'"), QList<QVariantList>({{0}}));
            QCOMPARE(side.rows("select count(*) from document where taskID = 'T39'"), QList<QVariantList>({{2}}));
        }
        QCOMPARE(side.rows("pragma integrity_check"), QList<QVariantList>({{"ok"}}));
        // Trims give their pages back without a whole vacuum.
        QCOMPARE(side.rows("pragma auto_vacuum"), QList<QVariantList>({{1}}));
        // With auto_vacuum FULL (1), freed pages are returned at each commit, so none are left on
        // the free list.
        QCOMPARE(side.rows("pragma freelist_count"), QList<QVariantList>({{0}}));
    }

    void runningProgramPurgesExpiredRows()
    {
        QDateTime clock = QDateTime::currentDateTime();
        auto db = open([&](PrintDb &d) {
            // The clock is read through the reference, so moving it later affects purges that run
            // later.
            d.setClock([&] { return clock; });
            d.setPurgeIntervalMs(50);
        });
        insertTasks(*db, "T", 2, 16);
        // Pushed one second past seven days; new0 is stamped with this later time, so only T0 and
        // T1 are expired.
        clock = clock.addDays(7).addSecs(1);
        insertTasks(*db, "new", 1, 16);
        SideConnection side(m_path);
        // Polls until the 50 ms purge has run; no start is involved, so the purge happens while
        // the program runs.
        QTRY_COMPARE(side.rows("select taskID from task"), QList<QVariantList>({{"new0"}}));
        QCOMPARE(side.rows("select distinct taskID from document"), QList<QVariantList>({{"new0"}}));
        closeDefault(db);
    }

    void survivesAKillMidWrite()
    {
        // The child is this same executable; the environment variable sends it to
        // insertUntilKilled on m_path.
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kChildVariable, m_path);
        child.setProcessEnvironment(environment);
        child.setStandardErrorFile(QProcess::nullDevice()); // one log line per document
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForStarted());
        // Waits up to 20 s for the child's first line, polling in 100 ms reads.
        QVERIFY(QTest::qWaitFor([&] { return child.canReadLine() || child.waitForReadyRead(100); }, 20000));
        QCOMPARE(child.readLine(), QByteArray("ready\n"));
        QTest::qWait(300); // well into later tasks
        // The kill lands while the child is writing; its destructor never runs.
        child.kill();
        QVERIFY(child.waitForFinished());

        LogCapture log;
        // The next start must open the file without calling it damaged or failing at anything.
        auto db = open();
        closeDefault(db);
        QVERIFY(!log.contains("Can't open database"));
        QVERIFY(!log.contains("failed"));
        SideConnection side(m_path);
        QCOMPARE(side.rows("pragma integrity_check"), QList<QVariantList>({{"ok"}}));
        // At least the first task and its 20 documents, which were written before "ready", must
        // survive.
        QVERIFY(side.rows("select count(*) from task").first().first().toInt() >= 1);
        QVERIFY(side.rows("select count(*) from document").first().first().toInt() >= 20);
    }
};

int main(int argc, char *argv[])
{
    // The application object comes before the branch so the child and the tests both run with it.
    QCoreApplication app(argc, argv);
    // Child mode is checked before QTest runs, so the child writes until killed and never runs
    // tests.
    if (qEnvironmentVariableIsSet(kChildVariable))
        return insertUntilKilled(qEnvironmentVariable(kChildVariable));
    TestPrintDb test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_print_db.moc"
