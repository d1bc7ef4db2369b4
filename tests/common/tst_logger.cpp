/*
 * Exercises the file logger end to end. It covers the line format and level filter, day files that
 * are compressed and pruned when the day changes, and suppression of floods from one call site. It
 * also covers the day and total size bounds with trimming and cutting in place, survival of
 * unwritable folders, files and archives, and the behaviour at process exit. Every logger runs on
 * a TestClock given through setClock, so days and seconds move only when a test sets them. After
 * start the logger writes on its own thread; drain blocks until that thread has handled everything
 * queued before it, and only then are files inspected. main also serves as the entry point of the
 * child process that the exit tests spawn.
 */
#include "gzip_reader.h"
#include "logger.h"
#include "process_period.h"
#include "temp_program_folder.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

// Passed to posix_spawn so that the child runs with this process's environment.
extern char **environ;

namespace {

// Every day file and every expected name is computed from this fixed day.
const QDate kToday(2022, 2, 15);

// A clock tests move by hand; read on the logger thread too.
class TestClock
{
public:
    // Holds milliseconds in an atomic, so that set on the test thread and reads on the logger
    // thread do not race.
    explicit TestClock(const QDateTime &start) : m_msecs(start.toMSecsSinceEpoch()) {}
    void set(const QDateTime &time) { m_msecs = time.toMSecsSinceEpoch(); }
    Logger::Clock function()
    {
        // The lambda captures this, so the TestClock must outlive every logger given this
        // function.
        return [this] { return QDateTime::fromMSecsSinceEpoch(m_msecs.load()); };
    }

private:
    std::atomic<qint64> m_msecs;
};

// Returns once the logger thread has handled everything queued before.
void drain(Logger &logger)
{
    // A blocking queued call returns only after the events queued ahead of it on the logger have
    // run. It is used only on started loggers, whose events are handled on their own thread.
    QMetaObject::invokeMethod(&logger, [] {}, Qt::BlockingQueuedConnection);
}

QString dayFile(const QDate &date, const char *extension)
{
    // Gives the logger's file name for a date, with the date as yyyy_MM_dd and the given
    // extension, such as log or log.gz.
    return QStringLiteral("ZRPrint_") + date.toString("yyyy_MM_dd") + '.' + extension;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty, so content checks fail instead of crashing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeGzip(const QString &path, const QByteArray &content)
{
    // Writes a ready-made archive for an earlier day, as a previous rollover would leave it.
    gzFile out = gzopen(QFile::encodeName(path).constData(), "wb");
    gzwrite(out, content.constData(), unsigned(content.size()));
    gzclose(out);
}

void info(Logger &logger, const QString &text)
{
    // Every line sent from here names here.cpp:7, which the content checks match.
    logger.handleMessage(QtInfoMsg, QMessageLogContext("src/here.cpp", 7, "f", "default"), text);
}

QStringList entries(const QString &folder)
{
    // Folders are listed too, and sorting gives a stable order to compare against.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// A logger on a clock that stands at a fixed time of kToday.
struct FixedDayLogger
{
    FixedDayLogger() { logger.setClock(clock.function()); }
    // Declared before the logger, so the logger is destroyed first and never reads a dead clock.
    TestClock clock{QDateTime(kToday, QTime(8, 0))};
    Logger logger;
};

// Sends what this process writes to standard error into a file while it lives.
class StandardErrorCapture
{
public:
    StandardErrorCapture()
    {
        // The temporary file is opened first so that its handle can replace standard error.
        m_file.open();
        // Flushes what stderr has buffered, so earlier output does not land in the capture.
        std::fflush(stderr);
        // The original descriptor is duplicated so that restore can put it back.
        m_saved = dup(STDERR_FILENO);
        dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StandardErrorCapture() { restore(); }

    QString take()
    {
        // Restoring before reading flushes the last captured output and sends later messages back
        // to the real standard error.
        restore();
        m_file.seek(0);
        return QString::fromLocal8Bit(m_file.readAll());
    }

private:
    void restore()
    {
        // A negative saved descriptor means standard error is already restored, so take and the
        // destructor restore it only once between them.
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};

struct ChildResult
{
    int exitStatus = -1; // -1 unless the child exited normally
    QByteArray output;   // its standard output and error together
};

// Runs this test program as a child that logs through the process logger
// and returns from main (see logChild). Its standard output and error go
// through one pipe that is read slowly, as a slow terminal would.
ChildResult runLogChild(const QStringList &arguments)
{
    // The child is this same program, which --log-child tells to run logChild instead of the
    // tests.
    QList<QByteArray> args{QFile::encodeName(QCoreApplication::applicationFilePath()), "--log-child"};
    for (const QString &argument : arguments)
        args << QFile::encodeName(argument);
    // argv points into the byte arrays of args, which stay alive until the spawn is done.
    std::vector<char *> argv;
    for (QByteArray &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    ChildResult result;
    int pipeEnds[2];
    // If no pipe can be made, the result keeps exitStatus -1 and empty output.
    if (pipe(pipeEnds) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output and standard error both go to the write end, and the child then
    // closes its copies of the two original pipe descriptors.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so that read sees end of file once the child's copies close.
    close(pipeEnds[1]);
    if (spawned == 0) {
        char buffer[1024];
        ssize_t got = 0;
        while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
            result.output.append(buffer, int(got));
            // A 3 ms pause for each kilobyte lets the pipe fill, so the child's console writes
            // block as they would on a slow terminal.
            QThread::msleep(3);
        }
        int status = 0;
        // Only a normal exit sets exitStatus; a death by signal leaves it at -1.
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            result.exitStatus = WEXITSTATUS(status);
    }
    close(pipeEnds[0]);
    return result;
}

// The child's side: the process logger as the program sets it up, some
// lines, and a plain return from main. Arguments: log folder, line count,
// stall limit in ms (0 for the default), 1 to hold the writer forever.
int logChild(int argc, char *argv[])
{
    // Needs the option plus four arguments; with fewer, the child exits with code 2.
    if (argc < 6)
        return 2;
    // The handler is installed before the application object is made.
    qInstallMessageHandler(qtMessageHandler);
    QCoreApplication app(argc, argv);
    Logger *logger = Logger::instance();
    // Static, so the clock is still alive while the process logger uses it after main returns.
    static TestClock clock(QDateTime(kToday, QTime(12, 0)));
    logger->setClock(clock.function());
    // A stall limit of 0 keeps the logger's default.
    if (const int stall = QByteArray(argv[4]).toInt())
        logger->setStallLimit(stall);
    logger->start(QString::fromLocal8Bit(argv[2]) + "/ZRPrint", 1);
    // To hold the writer, the queued lambda waits on a semaphore that is never released, so the
    // writer thread never moves on. The semaphore is static, so the lambda needs no capture.
    if (QByteArray(argv[5]) == "1") {
        static QSemaphore never;
        QMetaObject::invokeMethod(logger, [] { never.acquire(); });
    }
    const int lines = QByteArray(argv[3]).toInt();
    // The lines are only queued, and main returns at once, which leaves writing them to the
    // logger's handling at exit.
    for (int i = 0; i < lines; ++i)
        qInfo("exit test line %d", i);
    return 0;
}

} // namespace

class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    void lineFormat_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("word");
        QTest::newRow("debug") << int(QtDebugMsg) << "DEBUG";
        QTest::newRow("warning") << int(QtWarningMsg) << "WARNING";
        QTest::newRow("critical") << int(QtCriticalMsg) << "ERROR";
        QTest::newRow("info") << int(QtInfoMsg) << "INFO";
        // The largest value the enum can hold without undefined behaviour.
        QTest::newRow("unknown") << 7 << "UNKNOWN";
    }

    void lineFormat()
    {
        QFETCH(int, type);
        QFETCH(QString, word);
        // The logger is not started, so the line is only formatted and emitted through the log
        // signal, which the spy sees at once.
        Logger logger;
        TestClock clock(QDateTime(kToday, QTime(9, 5, 3)));
        logger.setClock(clock.function());
        // Level 0 keeps debug lines, which the default level 1 drops.
        logger.changeLogLevel(0);
        QSignalSpy lines(&logger, &Logger::log);

        logger.handleMessage(QtMsgType(type), QMessageLogContext("/a/b/print_task.cpp", 42, "f", "c"),
                             QStringLiteral("Printer \"A\" ready ünd"));

        QCOMPARE(lines.count(), 1);
        QString thread;
        // The thread id is printed as a pointer, which is how it is expected in the line.
        QTextStream(&thread) << static_cast<const void *>(QThread::currentThreadId());
        QVERIFY(thread.startsWith("0x"));
        // The expected line holds the clock's date and time, the thread in parentheses, the level
        // word, the base name of the source file with its line, then the text unchanged (including
        // non-ASCII) and a newline.
        QCOMPARE(lines.at(0).at(0).toString(), "2022-02-15 09:05:03 (" + thread + ") " + word
                                                   + " print_task.cpp:42 Printer \"A\" ready ünd\n");
    }

    void lineWithoutSourceFile()
    {
        Logger logger;
        QSignalSpy lines(&logger, &Logger::log);
        logger.handleMessage(QtWarningMsg, QMessageLogContext(), QStringLiteral("bare"));
        QCOMPARE(lines.count(), 1);
        QVERIFY(lines.at(0).at(0).toString().endsWith(") WARNING :0 bare\n"));
    }

    // The level compares type numbers (debug 0, warning 1, critical 2,
    // fatal 3, info 4), not severities.
    void levelFilter_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("kept");
        QTest::newRow("0: everything") << 0 << "DWEFI";
        QTest::newRow("1: no debug") << 1 << "WEFI";
        QTest::newRow("2") << 2 << "EFI";
        QTest::newRow("4: info only") << 4 << "I";
        QTest::newRow("5: nothing") << 5 << "";
    }

    void levelFilter()
    {
        QFETCH(int, level);
        QFETCH(QString, kept);
        Logger logger;
        // A new logger starts at level 1.
        QCOMPARE(logger.level(), 1);
        logger.changeLogLevel(level);
        QSignalSpy lines(&logger, &Logger::log);
        const QList<QPair<QtMsgType, QChar>> types{{QtDebugMsg, 'D'},
                                                  {QtWarningMsg, 'W'},
                                                  {QtCriticalMsg, 'E'},
                                                  {QtFatalMsg, 'F'},
                                                  {QtInfoMsg, 'I'}};
        QString seen;
        for (const auto &type : types) {
            const int before = lines.count();
            logger.handleMessage(type.first, QMessageLogContext(), QStringLiteral("m"));
            if (lines.count() > before)
                seen += type.second;
        }
        QCOMPARE(seen, kept);
    }

    void rollover_data()
    {
        QTest::addColumn<int>("maxDays");
        QTest::addColumn<QStringList>("left");
        // Yesterday's plain file becomes an archive and the two-day-old archive stays. The
        // three-day-old plain file, the nine-day-old archive and the foreign notes.txt are
        // removed, while the subfolder is left alone.
        QTest::newRow("7 days") << 7
                                << QStringList{dayFile(kToday.addDays(-2), "log.gz"),
                                               dayFile(kToday.addDays(-1), "log.gz"),
                                               dayFile(kToday, "log"), "subfolder"};
        // With one day or fewer, only today's file remains: yesterday is not archived, and every
        // older file goes.
        QTest::newRow("1 day") << 1 << QStringList{dayFile(kToday, "log"), "subfolder"};
        QTest::newRow("0 days") << 0 << QStringList{dayFile(kToday, "log"), "subfolder"};
        QTest::newRow("negative") << -3 << QStringList{dayFile(kToday, "log"), "subfolder"};
    }

    void rollover()
    {
        QFETCH(int, maxDays);
        QFETCH(QStringList, left);
        TempProgramFolder folder;
        const QString log = folder.filePath("log");
        const QByteArray yesterday = "2022-02-14 23:59:59 (0x1) INFO a.cpp:1 last line\n";
        folder.writeFile("log/" + dayFile(kToday.addDays(-1), "log"), yesterday);
        folder.writeFile("log/" + dayFile(kToday.addDays(-3), "log"), "older, never compressed\n");
        writeGzip(log + '/' + dayFile(kToday.addDays(-2), "log.gz"), "two days ago\n");
        writeGzip(log + '/' + dayFile(kToday.addDays(-9), "log.gz"), "nine days ago\n");
        folder.writeFile("log/notes.txt", "foreign");
        QDir(log).mkdir("subfolder");

        Logger logger;
        TestClock clock(QDateTime(kToday, QTime(8, 0)));
        logger.setClock(clock.function());
        logger.setMaxDays(maxDays);
        logger.start(log + "/ZRPrint", 1);
        // The first line of the day triggers the rollover.
        info(logger, "first line of the day");
        drain(logger);

        QCOMPARE(entries(log), left);
        QVERIFY(readAll(log + '/' + dayFile(kToday, "log")).endsWith(" INFO here.cpp:7 first line of the day\n"));
        if (maxDays > 1) {
            // Each archive must hold exactly the plain content it replaced.
            QCOMPARE(gunzipFile(log + '/' + dayFile(kToday.addDays(-1), "log.gz")), yesterday);
            QCOMPARE(gunzipFile(log + '/' + dayFile(kToday.addDays(-2), "log.gz")), QByteArray("two days ago\n"));
        }
    }

    // The retention comes from the settings file; a huge one must not keep
    // the logger thread walking back through the calendar.
    void hugeRetentionStillWritesAtOnce()
    {
        TempProgramFolder folder;
        const QString log = folder.filePath("log");
        QVERIFY(QDir().mkpath(log));
        // Under the largest retention, a 400-day-old archive is still kept, and the line must be
        // written without the logger stepping through every past day.
        writeGzip(log + '/' + dayFile(kToday.addDays(-400), "log.gz"), "long ago\n");
        Logger logger;
        TestClock clock(QDateTime(kToday, QTime(8, 0)));
        logger.setClock(clock.function());
        logger.setMaxDays(std::numeric_limits<int>::max());
        logger.start(log + "/ZRPrint", 1);
        info(logger, "written");
        drain(logger);
        QCOMPARE(entries(log), (QStringList{dayFile(kToday.addDays(-400), "log.gz"), dayFile(kToday, "log")}));
    }

    void appendsToTodaysFileAcrossStarts()
    {
        TempProgramFolder folder;
        const QString log = folder.filePath("log");
        folder.writeFile("log/" + dayFile(kToday, "log"), "earlier run\n");
        Logger logger;
        TestClock clock(QDateTime(kToday, QTime(8, 0)));
        logger.setClock(clock.function());
        logger.start(log + "/ZRPrint", 1);
        info(logger, "again");
        drain(logger);
        const QByteArray content = readAll(log + '/' + dayFile(kToday, "log"));
        // Today's file from an earlier run is appended to, not replaced.
        QVERIFY(content.startsWith("earlier run\n"));
        QVERIFY(content.endsWith(" again\n"));
    }

    void midnight()
    {
        TempProgramFolder folder;
        const QString log = folder.filePath("log");
        Logger logger;
        TestClock clock(QDateTime(kToday, QTime(23, 59, 59)));
        logger.setClock(clock.function());
        logger.start(log + "/ZRPrint", 1);
        info(logger, "before");
        drain(logger);
        // A stray file appears after the first line, and the day change removes it as well.
        folder.writeFile("log/stray.tmp", "x");

        // Two seconds later it is the next day, so the next line rolls the files over.
        clock.set(QDateTime(kToday.addDays(1), QTime(0, 0, 1)));
        info(logger, "after");
        drain(logger);

        QCOMPARE(entries(log), (QStringList{dayFile(kToday, "log.gz"), dayFile(kToday.addDays(1), "log")}));
        QVERIFY(gunzipFile(log + '/' + dayFile(kToday, "log.gz")).endsWith(" before\n"));
        const QByteArray next = readAll(log + '/' + dayFile(kToday.addDays(1), "log"));
        // The new file starts with the new day's first line and holds only that line.
        QVERIFY(next.startsWith("2022-02-16 00:00:01 "));
        QCOMPARE(next.count('\n'), 1);
    }

    void callerNeverWaitsForTheFile()
    {
        TempProgramFolder folder;
        const QString file = folder.filePath("log/" + dayFile(kToday, "log"));
        FixedDayLogger fixed;
        Logger &logger = fixed.logger;
        logger.start(folder.filePath("log/ZRPrint"), 1);

        // Hold the logger thread busy; lines must queue, not wait.
        QSemaphore entered;
        QSemaphore release;
        // The queued lambda holds the logger thread until release is given, and entered makes sure
        // it is running before any line is sent.
        QMetaObject::invokeMethod(&logger, [&] {
            entered.release();
            release.acquire();
        });
        entered.acquire();
        for (int i = 0; i < 100; ++i)
            info(logger, QStringLiteral("line %1").arg(i));
        // The hundred calls returned while nothing had reached the file.
        QVERIFY(!QFile::exists(file));

        release.release();
        // After the release, drain waits until the queued lines are written.
        drain(logger);
        const QByteArray content = readAll(file);
        QCOMPARE(content.count('\n'), 100);
        QVERIFY(content.endsWith(" line 99\n"));
    }

    static QString lastLine(const QSignalSpy &lines)
    {
        // Gives the text of the newest emitted line, or an empty string when none was emitted.
        return lines.isEmpty() ? QString() : lines.last().at(0).toString();
    }

    static void peer(Logger &logger, int line, const QString &text)
    {
        // Every peer line shares the call site peer.cpp at the given line, at warning level.
        logger.handleMessage(QtWarningMsg, QMessageLogContext("src/peer.cpp", line, "f", "default"), text);
    }

    // A flood through one call site is left out after its burst, and only
    // for seconds: a minute later the site writes again, after a line that
    // counts what was left out; other sites are never held back.
    void floodIsLeftOutForSecondsNotTheDay()
    {
        TempProgramFolder folder;
        FixedDayLogger fixed;
        Logger &logger = fixed.logger;
        logger.start(folder.filePath("log/ZRPrint"), 1);
        const QDateTime start(kToday, QTime(8, 0));
        constexpr int kFlood = 10000;
        const QString text(1000, QLatin1Char('x'));
        for (int i = 0; i < kFlood; ++i)
            peer(logger, 1, text);
        // One second on, another site writes at once, while the flooded site is still held back.
        fixed.clock.set(start.addSecs(1));
        info(logger, "another site at once");
        peer(logger, 1, "too soon");
        // Sixty-one seconds after the start, the flooded site writes again.
        fixed.clock.set(start.addSecs(61));
        peer(logger, 1, "the same site a minute later");
        drain(logger);

        QList<QByteArray> lines = readAll(folder.filePath("log/" + dayFile(kToday, "log"))).split('\n');
        QCOMPARE(lines.takeLast(), QByteArray());
        QVERIFY(lines.size() > 3);
        const QByteArray floodLine = lines.first();
        QVERIFY(floodLine.endsWith(" WARNING peer.cpp:1 " + text.toUtf8()));
        // Every flood line is identical, time included, so counting copies of the first gives how
        // many were written.
        const int written = lines.count(floodLine);
        // The other lines are the other site's line, the counting notice and the line from a
        // minute later.
        QCOMPARE(written, lines.size() - 3);
        // About the burst: 2 MiB of 1 KB lines.
        QVERIFY2(written > 1000 && written < 3000, QByteArray::number(written).constData());

        QVERIFY(lines.at(written).endsWith(" INFO here.cpp:7 another site at once"));
        // Left-out bytes count whole formatted lines with their newlines: each dropped flood line,
        // plus the too-soon line, which has a flood line's prefix followed by its own eight
        // characters.
        const qint64 leftOutBytes = qint64(kFlood - written) * (floodLine.size() + 1)
                                    + floodLine.size() + 1 - text.size() + qstrlen("too soon");
        const QRegularExpression counted(
            R"( WARNING logger\.cpp:\d+ (\d+) lines \((\d+) bytes\) from peer\.cpp:1 were left out)");
        const QRegularExpressionMatch count = counted.match(QString::fromUtf8(lines.at(written + 1)));
        QVERIFY2(count.hasMatch(), lines.at(written + 1).constData());
        // The count includes the too-soon line on top of the dropped flood lines.
        QCOMPARE(count.captured(1).toInt(), kFlood - written + 1);
        QCOMPARE(count.captured(2).toLongLong(), leftOutBytes);
        QVERIFY(lines.at(written + 2).endsWith(" WARNING peer.cpp:1 the same site a minute later"));
    }

    // A busy, honest day is written whole under the default bounds: every
    // line admitted, and all of them within one day's file. The lines are
    // those the program writes for one task, measured, with each answer as
    // long as a received text's excerpt makes it.
    void busyDayIsKeptWhole_data()
    {
        QTest::addColumn<int>("tasks");
        QTest::addColumn<int>("millisecondsApart");
        QTest::addColumn<QString>("taskLines"); // site:bytes[xrepeat] ...
        QTest::newRow("50 000 print requests a label a second, debug off")
            << 50000 << 1000
            << "144:95 139:160 63:1124 341:153 255:125 190:97 104:97 108:100 154:313 203:91 92:108 37:103 "
               "376:105 63:1124 185:91 97:109 36:140x2 78:110 58:103 63:1124";
        // As fast as four pages preview, debug lines included.
        QTest::newRow("20 000 previews at 60 a second, debug on")
            << 20000 << 17
            << "46:1124 144:95 139:160 216:123x2 69:100x5 129:110x3 224:158 341:153 255:125 135:103x2 "
               "2240:137 44:178 166:464 190:97 104:97 108:100 171:88 348:100 98:81 1350:203 18:121x2 13:114x4 "
               "203:91 363:94 106:1124 58:1124 63:1124 376:105 185:91 97:109 98:92 66:90 580:104";
    }

    void busyDayIsKeptWhole()
    {
        QFETCH(int, tasks);
        QFETCH(int, millisecondsApart);
        QFETCH(QString, taskLines);
        struct TaskLine
        {
            int site;
            QString text;
        };
        QVector<TaskLine> shape;
        for (const QString &item : taskLines.split(' ')) {
            // Splitting on ':' and 'x' turns 36:140x2 into site 36 with a text of 140 characters,
            // repeated twice; without an x the repeat is 1.
            const QStringList parts = item.split(QRegularExpression("[:x]"));
            for (int i = 0; i < parts.value(2, "1").toInt(); ++i)
                shape.append({parts.at(0).toInt(), QString(parts.at(1).toInt(), QLatin1Char('t'))});
        }
        // In UTC, which spares the local time's conversions of a million lines.
        qint64 msecs = QDateTime(kToday, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
        Logger logger;
        // The clock reads msecs by reference, so advancing it once per task moves the time of
        // every line in that task.
        logger.setClock([&msecs] { return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC); });
        qint64 written = 0;
        qint64 bytes = 0;
        // Counts the emitted lines and their characters, which equal bytes here because every line
        // is ASCII.
        connect(&logger, &Logger::log, [&](const QString &line) {
            ++written;
            bytes += line.size();
        });
        // 50 000 tasks a second apart span about 13.9 hours, and 20 000 tasks 17 ms apart span 340
        // seconds, so each row stays within one day.
        for (int task = 0; task < tasks; ++task) {
            msecs += millisecondsApart;
            for (const TaskLine &line : shape)
                logger.handleMessage(QtInfoMsg, QMessageLogContext("src/task.cpp", line.site, "f", "default"),
                                     line.text);
        }
        // No line may be left out, and together they must fit within the default day bound.
        QCOMPARE(written, qint64(tasks) * shape.size());
        QVERIFY2(bytes <= Logger::Bounds().dayFileBytes, QByteArray::number(bytes).constData());
    }

    // A flood many times the bound, day after day, through sites that are
    // never held back: today's file keeps its newest lines, whole, within
    // the day's bound, and the folder stays within the total, the oldest
    // days going first.
    void floodsKeepTheFilesWithinBounds()
    {
        TempProgramFolder folder;
        const QString log = folder.filePath("log");
        Logger::Bounds bounds;
        // A burst of 2^40 bytes is never reached here, so no site is held back and only the size
        // bounds act.
        bounds.siteBurstBytes = qint64(1) << 40;
        // 64 KiB for a day's file and twice that for the whole folder.
        bounds.dayFileBytes = 64 << 10;
        bounds.totalBytes = 2 * bounds.dayFileBytes;
        FixedDayLogger fixed;
        Logger &logger = fixed.logger;
        logger.setBounds(bounds);
        logger.setMaxDays(30);
        logger.start(log + "/ZRPrint", 1);
        const QRegularExpression wellFormed(R"(^2022-\d\d-\d\d \d\d:\d\d:\d\d \(0x[0-9a-f]+\) (INFO|WARNING) )"
                                            R"(\S+:\d+ \S.*$)");
        // A fixed seed makes the noise, and so the file sizes, the same on every run.
        QRandomGenerator random(7);
        constexpr int kDays = 6;
        constexpr int kLines = 1000; // some 300 KB a day
        for (int day = 0; day < kDays; ++day) {
            const QDate date = kToday.addDays(day);
            fixed.clock.set(QDateTime(date, QTime(8, 0)));
            for (int i = 0; i < kLines; ++i) {
                QByteArray noise(120, Qt::Uninitialized);
                // Thirty random words fill the 120 bytes, which become 240 hex characters in the
                // line.
                random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
                // The site is i mod 7 and the text starts with i, so each kept line shows which
                // write it was.
                peer(logger, i % 7, QStringLiteral("%1 %2").arg(i).arg(QString::fromLatin1(noise.toHex())));
            }
            info(logger, "the day's newest line");
            drain(logger);

            const QByteArray content = readAll(log + '/' + dayFile(date, "log"));
            QVERIFY2(content.size() <= bounds.dayFileBytes, QByteArray::number(content.size()).constData());
            QList<QByteArray> lines = content.split('\n');
            QCOMPARE(lines.takeLast(), QByteArray());
            // Trimming puts a notice first, and the notice names the day bound in bytes.
            QVERIFY(lines.first().contains(" WARNING logger.cpp:"));
            QVERIFY2(lines.first().endsWith(" bytes of older lines were left out here to keep today's log within "
                                            "65536 bytes"),
                     lines.first().constData());
            QVERIFY(lines.last().endsWith(" INFO here.cpp:7 the day's newest line"));
            // The newest lines, without a gap.
            QVERIFY(lines.size() > 100);
            for (int i = 1; i < lines.size(); ++i)
                QVERIFY2(wellFormed.match(QString::fromUtf8(lines.at(i))).hasMatch(), lines.at(i).constData());
            const int newest = lines.size() - 2;
            for (int i = 1; i <= newest; ++i) {
                const QByteArray expected = ":" + QByteArray::number((kLines - 1 - newest + i) % 7) + ' '
                                            + QByteArray::number(kLines - 1 - newest + i) + ' ';
                QVERIFY2(lines.at(i).contains(" peer.cpp" + expected), lines.at(i).constData());
            }

            // Only files are counted, and the total over archives and today's file must stay
            // within the folder bound.
            qint64 total = 0;
            for (const QFileInfo &file : QDir(log).entryInfoList(QDir::Files))
                total += file.size();
            QVERIFY2(total <= bounds.totalBytes, QByteArray::number(total).constData());
        }
        // The earlier days kept are the newest ones; the oldest went.
        QStringList kept{dayFile(kToday.addDays(kDays - 1), "log")};
        // Walks back from yesterday while archives exist, so kept lists the newest run of days.
        // The final check wants at least one earlier day kept, but not all of them.
        for (int day = kDays - 2; day >= 0 && QFileInfo::exists(log + '/' + dayFile(kToday.addDays(day), "log.gz"));
             --day)
            kept.prepend(dayFile(kToday.addDays(day), "log.gz"));
        QCOMPARE(entries(log), kept);
        QVERIFY2(kept.size() > 1 && kept.size() < kDays, qPrintable(kept.join(' ')));
    }

    // On a disk too short for the copy that trims today's file, the file is
    // cut where it lies: its newest lines stay, after the notice.
    void trimOnAShortDiskKeepsTheNewestLines()
    {
        TempProgramFolder folder;
        const QString log = folder.filePath("log");
        QVERIFY(QDir().mkpath(log));
        // Room for the day's file, not for a copy of its newer half beside it.
        const QByteArray mountPoint = QFile::encodeName(log);
        // Mounting a 320 KiB tmpfs over the log folder needs privileges; without them the case is
        // skipped.
        if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=320k") != 0)
            QSKIP(qPrintable(QStringLiteral("no tmpfs of the test's own: ") + QString::fromLocal8Bit(strerror(errno))));
        // Lazily unmounts when the case ends, however it ends.
        const auto unmount = qScopeGuard([mountPoint] { ::umount2(mountPoint.constData(), MNT_DETACH); });
        Logger::Bounds bounds;
        bounds.siteBurstBytes = qint64(1) << 40;
        // A 256 KiB day file on a 320 KiB disk leaves no room for a copy of its newer half beside
        // it, so trimming must cut in place.
        bounds.dayFileBytes = 256 << 10;
        FixedDayLogger fixed;
        Logger &logger = fixed.logger;
        logger.setBounds(bounds);
        logger.start(log + "/ZRPrint", 1);
        StandardErrorCapture errors;
        constexpr int kLines = 4000; // some 800 KB, three trims
        const QString filler(150, QLatin1Char('x'));
        for (int i = 0; i < kLines; ++i)
            info(logger, QStringLiteral("line %1 %2").arg(i).arg(filler));
        drain(logger);
        // The logger reports on standard error that it fell back to cutting in place.
        QVERIFY(errors.take().contains(" to trim it, it is cut in place"));

        const QByteArray content = readAll(log + '/' + dayFile(kToday, "log"));
        QVERIFY2(content.size() <= bounds.dayFileBytes, QByteArray::number(content.size()).constData());
        QList<QByteArray> lines = content.split('\n');
        QCOMPARE(lines.takeLast(), QByteArray());
        QVERIFY2(lines.first().contains(" bytes of older lines were left out here"), lines.first().constData());
        // At least the newer half, every line of it, up to the newest.
        QVERIFY2(lines.size() > (bounds.dayFileBytes / 2) / 200, QByteArray::number(lines.size()).constData());
        const int first = kLines - (lines.size() - 1);
        for (int i = 1; i < lines.size(); ++i)
            QVERIFY2(lines.at(i).contains(" INFO here.cpp:7 line " + QByteArray::number(first + i - 1) + ' '),
                     lines.at(i).constData());
    }

    // A cut in place whose writes fail tells how much of the file it
    // rewrote; the bytes after that are as they were.
    void cutInPlaceTellsWhatItRewrote_data()
    {
        QTest::addColumn<qint64>("writeBudget"); // bytes written before writes fail
        QTest::addColumn<int>("outcome");
        QTest::addColumn<qint64>("rewritten");
        QTest::newRow("no write goes through") << qint64(0) << int(Logger::InPlaceCut::Untouched) << qint64(0);
        QTest::newRow("the notice alone") << qint64(10) << int(Logger::InPlaceCut::Partway) << qint64(10);
        QTest::newRow("partway through a piece") << qint64(1000) << int(Logger::InPlaceCut::Partway) << qint64(1000);
        QTest::newRow("every write") << qint64(1 << 20) << int(Logger::InPlaceCut::Done) << qint64(10 + 3000);
    }

    void cutInPlaceTellsWhatItRewrote()
    {
        QFETCH(qint64, writeBudget);
        QFETCH(int, outcome);
        QFETCH(qint64, rewritten);
        // Writes go through up to the budget; the one that crosses it
        // writes what fits and fails.
        class BudgetFile : public QFile
        {
        public:
            using QFile::QFile;
            qint64 budget = 0;

        protected:
            // Writes at most the remaining budget and returns a short count, or -1 once nothing
            // fits, so the write that crosses the budget goes through partway and then fails.
            qint64 writeData(const char *data, qint64 length) override
            {
                const qint64 allowed = qMin(length, budget);
                const qint64 written = allowed > 0 ? QFile::writeData(data, allowed) : 0;
                budget -= qMax<qint64>(written, 0);
                return written == length ? written : (written > 0 ? written : -1);
            }
        };
        QTemporaryFile temporary;
        QVERIFY(temporary.open());
        QByteArray original;
        // Each record is nine digits and a newline, ten bytes in all, so 4000 bytes hold exactly
        // 400 records.
        for (int i = 0; original.size() < 4000; ++i)
            original += QByteArray::number(i).rightJustified(9, '0') + '\n';
        original.truncate(4000);
        temporary.write(original);
        temporary.close();

        BudgetFile file(temporary.fileName());
        file.budget = writeBudget;
        // Unbuffered, so each write reaches writeData at once and is charged to the budget.
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
        // Starting at -1 shows that cutInPlace sets the rewritten count in every row.
        qint64 done = -1;
        const QByteArray notice = "notice...\n";
        // Cuts the first 1000 bytes, leaving the 10-byte notice followed by the remaining 3000
        // bytes: 3010 in all, which is the done value of the full-budget row.
        QCOMPARE(int(Logger::cutInPlace(file, 1000, notice, &done)), outcome);
        file.close();
        QCOMPARE(done, rewritten);
        const QByteArray after = readAll(temporary.fileName());
        if (outcome == int(Logger::InPlaceCut::Done)) {
            QCOMPARE(after, notice + original.mid(1000));
        } else {
            // A failed cut leaves the file at its full length, and everything past the rewritten
            // bytes is unchanged.
            QCOMPARE(after.size(), original.size());
            QCOMPARE(after.mid(int(done)), original.mid(int(done)));
        }
    }

    void hugeMessageIsCut()
    {
        Logger logger;
        QSignalSpy lines(&logger, &Logger::log);
        // Fifteen Mi characters, far above the message limit.
        const QString huge(15 << 20, QLatin1Char('<'));
        info(logger, huge);
        QCOMPARE(lines.count(), 1);
        const QString line = lastLine(lines);
        QVERIFY(line.size() < Logger::MessageMaxBytes + 200);
        // The cut message keeps its start and names its full length in characters.
        QVERIFY(line.endsWith(QStringLiteral("<... [%1 characters]\n").arg(huge.size())));
    }

    void unwritableFolderIsSurvived()
    {
        TempProgramFolder folder;
        // A file where the log folder should be: it can never be created.
        const QString blocker = folder.writeFile("blocked", "not a folder");
        FixedDayLogger fixed;
        Logger &logger = fixed.logger;
        logger.start(blocker + "/log/ZRPrint", 1);
        StandardErrorCapture errors;
        info(logger, "lost");
        drain(logger);
        // The line is lost with a single message on standard error, and no folder is made.
        QCOMPARE(errors.take(), "Log directory not found" + blocker + "/log\n");
        QVERIFY(!QFileInfo::exists(blocker + "/log"));

        // Every line tries again, so logging resumes once the folder can be made.
        QFile::remove(blocker);
        // With the blocker gone, the next line creates the folder; the lost line is not written
        // later.
        info(logger, "kept");
        drain(logger);
        const QByteArray content = readAll(blocker + "/log/" + dayFile(kToday, "log"));
        QVERIFY(content.endsWith(" kept\n"));
        QVERIFY(!content.contains("lost"));
    }

    void unopenableFileIsSurvived()
    {
        TempProgramFolder folder;
        const QString name = folder.filePath("log/" + dayFile(kToday, "log"));
        QVERIFY(QDir().mkpath(name)); // a folder in the file's place
        FixedDayLogger fixed;
        fixed.logger.start(folder.filePath("log/ZRPrint"), 1);
        StandardErrorCapture errors;
        info(fixed.logger, "lost");
        info(fixed.logger, "lost again");
        drain(fixed.logger);
        const QString failed = "Failed to open file" + name + "\n";
        // Each line tries to open the file again, so each failure is reported.
        QCOMPARE(errors.take(), failed + failed);

        QVERIFY(QDir(name).removeRecursively());
        info(fixed.logger, "kept");
        drain(fixed.logger);
        // Once the folder is gone, the next line opens the file and is written.
        QVERIFY(readAll(name).endsWith(" kept\n"));
    }

    // The plain file is the day's only copy until its compressed form is
    // whole: a compression that cannot write keeps it.
    void failedCompressionKeepsThePlainFile_data()
    {
        QTest::addColumn<bool>("diskFull");
        QTest::newRow("folder in the way") << false;
        QTest::newRow("disk full") << true;
    }

    void failedCompressionKeepsThePlainFile()
    {
        QFETCH(bool, diskFull);
        TempProgramFolder folder;
        const QString log = folder.filePath("log");
        const QByteArray yesterday = "2022-02-14 23:59:59 (0x1) INFO a.cpp:1 only copy\n";
        const QString plain = folder.writeFile("log/" + dayFile(kToday.addDays(-1), "log"), yesterday);
        if (diskFull) {
            if (!QFileInfo::exists("/dev/full"))
                QSKIP("no /dev/full here");
            // A symbolic link to /dev/full makes writes to the archive fail as on a full disk.
            QVERIFY(QFile::link("/dev/full", plain + ".gz"));
        } else {
            // A folder at the archive's path means it cannot be opened at all.
            QVERIFY(QDir().mkpath(plain + ".gz"));
        }

        FixedDayLogger fixed;
        fixed.logger.start(log + "/ZRPrint", 1);
        StandardErrorCapture errors;
        info(fixed.logger, "first line of the day");
        drain(fixed.logger);
        // The failed compression is reported on standard error, and yesterday's file stays exactly
        // as it was.
        QCOMPARE(errors.take(), "Failed to compress " + plain + ", the plain file is kept\n");

        QCOMPARE(readAll(plain), yesterday);
        QVERIFY(readAll(log + '/' + dayFile(kToday, "log")).endsWith(" first line of the day\n"));
        if (diskFull) // the broken compressed file is not left behind
            QVERIFY(!QFileInfo(plain + ".gz").isSymLink());
    }

    void lineBeforeStartTouchesNoFolder()
    {
        TempProgramFolder folder;
        const QString kept = folder.writeFile("work/keep.txt", "mine");
        const QString previous = QDir::currentPath();
        // Running from a fresh working folder shows that a line sent before start creates nothing
        // relative to it.
        QDir::setCurrent(folder.filePath("work"));
        Logger logger;
        logger.doLog(QStringLiteral("too early\n"));
        QDir::setCurrent(previous);
        QCOMPARE(entries(folder.filePath("work")), QStringList{"keep.txt"});
    }

    void secondStartOnlyChangesTheLevel()
    {
        TempProgramFolder folder;
        FixedDayLogger fixed;
        Logger &logger = fixed.logger;
        logger.start(folder.filePath("first/ZRPrint"), 1);
        StandardErrorCapture errors;
        // The second start reports that the thread is running, takes the new level and keeps the
        // first folder.
        logger.start(folder.filePath("second/ZRPrint"), 4);
        QCOMPARE(errors.take(), QStringLiteral("The log thread is already running\n"));
        QCOMPARE(logger.level(), 4);
        QCOMPARE(logger.logDir().absolutePath(), folder.filePath("first"));
        info(logger, "where");
        drain(logger);
        QVERIFY(QFileInfo::exists(folder.filePath("first/" + dayFile(kToday, "log"))));
        QVERIFY(!QFileInfo::exists(folder.filePath("second")));
    }

    void processLoggerTakesQtMessages()
    {
        TempProgramFolder folder;
        // The process handler is installed only for this case, and the previous handler is
        // restored afterwards.
        const QtMessageHandler previous = qInstallMessageHandler(qtMessageHandler);
        // Static because the process logger lives on after this case and keeps calling the clock's
        // function.
        static TestClock clock(QDateTime(kToday, QTime(8, 0)));
        Logger::instance()->setClock(clock.function());
        Logger::instance()->start(folder.filePath("log/ZRPrint"), 1);
        // Level 1 drops this debug message.
        qDebug("dropped at level 1");
        qInfo("through the handler");
        drain(*Logger::instance());
        qInstallMessageHandler(previous);

        const QByteArray content = readAll(folder.filePath("log/" + dayFile(kToday, "log")));
        // The source named in the line comes from the Qt message context, here this test file.
        QVERIFY(content.contains(" INFO tst_logger.cpp:"));
        QVERIFY(content.endsWith(" through the handler\n"));
        QVERIFY(!content.contains("dropped"));
    }

    // Returning from main writes every queued line to the file, however
    // many and however slow the console, and the process ends normally.
    void everyQueuedLineReachesTheFileAtExit()
    {
        TempProgramFolder folder;
        const QString log = folder.filePath("log");
        // The arguments are the log folder, 20 000 lines, the default stall limit and a writer
        // that is not held.
        const ChildResult child = runLogChild({log, "20000", "0", "0"});
        QCOMPARE(child.exitStatus, 0);
        const QList<QByteArray> lines = readAll(log + '/' + dayFile(kToday, "log")).split('\n');
        // That is 20 000 lines plus the empty part after the last newline.
        QCOMPARE(lines.size(), 20001);
        for (int i : {0, 1, 9999, 19999})
            QVERIFY2(lines.at(i).endsWith(" exit test line " + QByteArray::number(i)), lines.at(i).constData());
        // The lines also reach the console, which is read here through the slow pipe.
        QVERIFY(child.output.contains("exit test line 19999\n"));
    }

    // A writer that stands still is given up at exit, with the count of
    // lines it never wrote; the process still ends normally.
    void stuckWriterIsAbandonedAtExit()
    {
        TempProgramFolder folder;
        // Five lines, with the writer held forever and a 300 ms stall limit.
        const ChildResult child = runLogChild({folder.filePath("log"), "5", "300", "1"});
        QCOMPARE(child.exitStatus, 0);
        QVERIFY2(child.output.contains("The log writer is stuck: 5 lines not written\n"), child.output.constData());
    }

    void processPeriod()
    {
        // Static because the handler must be a plain function pointer, so the lambda cannot
        // capture anything.
        static QStringList messages;
        messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &, const QString &text) {
                if (type == QtDebugMsg)
                    messages << text;
            });
        {
            // At the end of this block the period's destructor logs the total, marked ~, after the
            // step that log reports.
            ProcessPeriod period(QStringLiteral("render"));
            QThread::msleep(25);
            period.log(QStringLiteral("layout"));
        }
        qInstallMessageHandler(previous);

        QCOMPARE(messages.size(), 2);
        const QRegularExpression step(R"(^Process time for\s+"render" ---> "layout"\s+:\s+(\d+) ms$)");
        const QRegularExpression total(R"(^Process time for\s+"render" ---> ~ :\s+(\d+) ms$)");
        const QRegularExpressionMatch stepMatch = step.match(messages.at(0));
        const QRegularExpressionMatch totalMatch = total.match(messages.at(1));
        QVERIFY2(stepMatch.hasMatch(), qPrintable(messages.at(0)));
        QVERIFY2(totalMatch.hasMatch(), qPrintable(messages.at(1)));
        // The step covers at least the 25 ms sleep, and the total covers at least the step.
        QVERIFY(stepMatch.captured(1).toInt() >= 25);
        QVERIFY(totalMatch.captured(1).toInt() >= stepMatch.captured(1).toInt());
    }
};

int main(int argc, char *argv[])
{
    // The child mode is chosen before any QCoreApplication exists, because logChild makes its own.
    if (argc > 1 && qstrcmp(argv[1], "--log-child") == 0)
        return logChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestLogger test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_logger.moc"
