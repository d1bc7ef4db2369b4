#pragma once

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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

    // The program's logger, destroyed at exit.
    static Logger *instance();

    // Drops messages of a type number below the level, formats the rest
    // and queues them to the logger thread. Safe on any thread.
    void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &text);

    // basePath is folder + file-name stem, e.g. "<program>/log/ZRPrint".
    void start(const QString &basePath, int level);
    void setMaxDays(int days);
    // Writes the lines still queued, then ends the logger thread (waiting
    // up to one second). Also done on destruction.
    void stop();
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
    bool ensureLogFile();
    void compressPreviousLog(const QDate &today);
    void removeExpiredLogs(const QDir &folder, const QDate &today);

    QFileInfo m_basePath;
    QFile m_logFile;
    QDate m_fileDate;
    QTextStream m_console;
    QTextStream m_errors;
    QThread m_thread;
    std::atomic<int> m_level{1};
    std::atomic<int> m_maxDays{7};
    Clock m_clock;
};

// Installed with qInstallMessageHandler: hands every message to the
// program's logger.
void qtMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);
