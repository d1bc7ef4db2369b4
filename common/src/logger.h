#pragma once

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTextStream>
#include <QThread>

#include <atomic>
#include <functional>

// The process-wide log. Every Qt message reaches handleMessage on the thread
// that emitted it; accepted messages become one line each, which the
// logger's own thread echoes to the console and appends to the day's file
// "<stem>_yyyy_MM_dd.log". Earlier days are kept gzipped for maxDays - 1
// days; everything else in the log folder goes at each day's first line.
//
// Pages and peers make the program log, so what the log takes is bounded
// by rate and by size, never by closing a place for the day. A message is
// cut to MessageMaxBytes. Each call site (source file and line) may write a
// burst, then at a steady rate; lines that come faster are left out for the
// few seconds until the site slows down, and their count is written with
// the site's next line. Today's file keeps its newest part: past
// dayFileBytes its older half goes. All files of the log folder together
// stay within totalBytes, the oldest days going first.
class Logger : public QObject
{
    Q_OBJECT

public:
    // What a cut in place left: the file trimmed, as it was, or, after a
    // write failed partway, its first bytes rewritten and the rest as it was.
    enum class InPlaceCut { Done, Untouched, Partway };
    // Moves the lines from that offset on to the start of a file open for
    // reading and writing, after the notice, and cuts what is left over:
    // needs no room on the disk. `rewritten` tells how many leading bytes
    // were written.
    static InPlaceCut cutInPlace(QFileDevice &file, qint64 from, const QByteArray &noticeLine, qint64 *rewritten);
    using Clock = std::function<QDateTime()>;

    // A busy day (50 000 print requests with debug off, or 20 000 previews
    // with debug on, at some 3 to 10 KB of lines each) fits a day's file
    // whole; four pages previewing flat out, some 65 previews a second,
    // stay below a site's rate even when every line carries a received
    // text's excerpt.
    struct Bounds {
        qint64 siteBurstBytes = 2 << 20;
        qint64 siteBytesPerSecond = 128 << 10;
        qint64 dayFileBytes = 512 << 20;
        qint64 totalBytes = qint64(2) << 30;
    };
    static constexpr int MessageMaxBytes = 16 << 10;

    Logger();
    ~Logger() override;

    // The program's logger. It lives to the end of the process: the lines
    // queued when the application object goes are written then, and later
    // lines are written at once by the thread that emits them.
    static Logger *instance();

    // Drops messages of a type number below the level, formats the rest
    // and queues them to the logger thread. Safe on any thread.
    void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &text);

    // basePath is folder + file-name stem, e.g. "<program>/log/ZRPrint".
    void start(const QString &basePath, int level);
    void setMaxDays(int days);
    // Writes every line still queued, however many, then ends the logger
    // thread; lines emitted afterwards are written by their own thread. A
    // writer that makes no progress for the stall limit is abandoned, and
    // the count of lines it left unwritten goes to standard error. Also
    // done on destruction.
    void stop();
    void setStallLimit(int milliseconds);
    int level() const { return m_level.load(std::memory_order_relaxed); }
    QDir logDir() const;

    // Where the time of lines, the day of the file and the pace of call
    // sites come from; set before start. Tests use it to move across days.
    void setClock(Clock clock);
    void setBounds(const Bounds &bounds);
    Bounds bounds() const;

signals:
    void log(const QString &line);

public slots:
    void changeLogLevel(int level);
    void doLog(const QString &line);

private:
    static QString levelWord(QtMsgType type);
    QString formatLine(QtMsgType type, const char *file, int line, const QString &text,
                       const QDateTime &now) const;
    // Whether the line's call site may write it now; when the site writes
    // again after lines were left out, notice holds the line that counts them.
    bool admit(const QMessageLogContext &context, qint64 bytes, qint64 msecs, QString *notice);
    void emitLine(QtMsgType type, const QString &line);
    // Full path of the day's file: "<base path>_yyyy_MM_dd.<extension>".
    QString fileName(const QDate &date, const QString &extension) const;
    void writeQueued(const QString &line);
    void quitWhenDrained();
    bool ensureLogFile();
    bool openLogFile();
    // Makes room for a line of that many bytes in today's file by dropping
    // its older half; false, and the line is left out, when the file could
    // neither be trimmed nor opened again.
    bool keepDayFileBound(qint64 incoming);
    // Reopens the untrimmed file; false, so the line is left out.
    bool trimFailed(const QString &name);
    // Writes the notice and the rest of older into a new file of that name.
    static bool copyFrom(QFile &older, const QString &name, const QByteArray &noticeLine);
    // Returns the earlier day's plain file that could not be compressed and
    // must stay, if any.
    QString compressPreviousLog(const QDate &today);
    void removeExpiredLogs(const QDir &folder, const QDate &today, const QString &alsoKeep);
    // Deletes the oldest earlier days until they leave room for today's
    // file, and for the copy that trims it, within the total.
    void keepTotalBound(const QDir &folder, const QDate &today);

    QFileInfo m_basePath;
    QFile m_logFile;
    qint64 m_fileBytes = 0;
    QDate m_fileDate;
    QTextStream m_console;
    QTextStream m_errors;
    // On the heap: a writer abandoned at exit keeps its thread object.
    QThread *m_thread;
    std::atomic<int> m_level{1};
    std::atomic<int> m_maxDays{7};
    Clock m_clock;

    std::atomic<bool> m_accepting{false};
    std::atomic<bool> m_stopped{false};
    bool m_abandoned = false;
    std::atomic<qint64> m_queued{0};
    std::atomic<qint64> m_written{0};
    int m_stallLimit = 30000;
    QMutex m_directWrite;

    // A token bucket in bytes. Once the site runs dry, it stays quiet until
    // a quarter of its burst is back, so a flood is written in a few large
    // pieces, each after the line that counts what came between.
    struct SiteFlow {
        qint64 bytes = 0;
        qint64 refilledAt = 0;
        bool held = false;
        qint64 leftOutLines = 0;
        qint64 leftOutBytes = 0;
    };
    mutable QMutex m_boundsLock;
    Bounds m_bounds;
    QHash<QByteArray, SiteFlow> m_sites;
};

// Installed with qInstallMessageHandler: hands every message to the
// program's logger.
void qtMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);
