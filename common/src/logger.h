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
// Pages and peers make the program log, so what a day's file takes is
// bounded: a message is cut to MessageMaxBytes, and each call site (source
// file and line) has a daily budget in bytes, all sites together another.
// Once the day's total is spent, a site still writes up to its reserve, so
// the program's own lines get through a flood that came through other
// sites. A site over budget writes nothing more that day, after one line
// that says so.
class Logger : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    // Bytes a day; the defaults leave room for a busy day of printing with
    // debug lines on.
    struct Budget {
        qint64 siteBytes = 8 << 20;
        qint64 dayBytes = 128 << 20;
        qint64 siteReserveBytes = 64 << 10;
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

    // Where the time of lines and the day of the file come from; set before
    // start. Tests use it to move across days.
    void setClock(Clock clock);
    void setBudget(const Budget &budget);

signals:
    void log(const QString &line);

public slots:
    void changeLogLevel(int level);
    void doLog(const QString &line);

private:
    static QString levelWord(QtMsgType type);
    QString formatLine(QtMsgType type, const char *file, int line, const QString &text,
                       const QDateTime &now) const;
    // Whether the day's budget takes the line; on the first refusal for its
    // call site, notice holds the message that says so.
    bool admit(const QMessageLogContext &context, qint64 bytes, const QDate &today, QString *notice);
    void emitLine(QtMsgType type, const QString &line);
    // Full path of the day's file: "<base path>_yyyy_MM_dd.<extension>".
    QString fileName(const QDate &date, const QString &extension) const;
    void writeQueued(const QString &line);
    void quitWhenDrained();
    bool ensureLogFile();
    // Returns the earlier day's plain file that could not be compressed and
    // must stay, if any.
    QString compressPreviousLog(const QDate &today);
    void removeExpiredLogs(const QDir &folder, const QDate &today, const QString &alsoKeep);

    QFileInfo m_basePath;
    QFile m_logFile;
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

    struct SiteUsage {
        qint64 bytes = 0;
        bool refused = false;
    };
    QMutex m_budgetLock;
    Budget m_budget;
    QDate m_budgetDate;
    qint64 m_dayBytes = 0;
    QHash<QByteArray, SiteUsage> m_sites;
};

// Installed with qInstallMessageHandler: hands every message to the
// program's logger.
void qtMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);
