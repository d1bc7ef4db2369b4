#pragma once

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
class Logger : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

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

signals:
    void log(const QString &line);

public slots:
    void changeLogLevel(int level);
    void doLog(const QString &line);

private:
    static QString levelWord(QtMsgType type);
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
};

// Installed with qInstallMessageHandler: hands every message to the
// program's logger.
void qtMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);
