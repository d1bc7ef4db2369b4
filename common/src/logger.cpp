#include "logger.h"

#include "global.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <cstdio>

namespace {

std::atomic<bool> g_processLoggerGone{false};

// The program's logger: once it is gone, late messages at exit take Qt's
// default path instead of reaching a destroyed object.
class ProcessLogger : public Logger
{
public:
    ProcessLogger()
    {
        // Events reach the logger thread only while the application object
        // exists, so the lines still queued are written before it goes.
        qAddPostRoutine([] { Logger::instance()->stop(); });
    }

    ~ProcessLogger() override
    {
        g_processLoggerGone = true;
        qInstallMessageHandler(nullptr);
    }
};

const char kLogExtension[] = "log";
const char kCompressedExtension[] = "log.gz";

// The retention comes from the settings file; the day walks below stop at a
// century so that a huge value cannot stall the logger thread.
constexpr int kMaxKeptDays = 36500;

} // namespace

Logger::Logger()
    : m_logFile(this)
    , m_console(stdout, QIODevice::ReadWrite)
    , m_errors(stderr, QIODevice::ReadWrite)
{
    moveToThread(&m_thread);
}

Logger::~Logger()
{
    stop();
    if (m_logFile.isOpen())
        m_logFile.close();
}

void Logger::stop()
{
    if (!m_thread.isRunning())
        return;
    if (QCoreApplication::instance()) {
        // Queued behind every line still waiting, so those are written first.
        QMetaObject::invokeMethod(this, [this] { m_thread.quit(); }, Qt::QueuedConnection);
    } else {
        m_thread.quit();
    }
    m_thread.wait(1000);
}

Logger *Logger::instance()
{
    static ProcessLogger logger;
    return &logger;
}

void qtMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (!g_processLoggerGone)
        Logger::instance()->handleMessage(type, context, text);
}

QString Logger::levelWord(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("DEBUG");
    case QtWarningMsg:
        return QStringLiteral("WARNING");
    case QtCriticalMsg:
        return QStringLiteral("ERROR");
    case QtFatalMsg:
        return QStringLiteral("FATAL");
    case QtInfoMsg:
        return QStringLiteral("INFO");
    }
    return QStringLiteral("UNKNOWN");
}

void Logger::handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Compares the type numbers, not severities: level 1 drops only debug.
    if (static_cast<int>(type) < level())
        return;

    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
    const QString file = context.file ? QFileInfo(QString::fromUtf8(context.file)).fileName() : QString();
    QString line;
    QTextStream stream(&line);
    stream << QLocale::c().toString(now, QStringLiteral("yyyy-MM-dd hh:mm:ss")) << " ("
           << static_cast<const void *>(QThread::currentThreadId()) << ") " << levelWord(type) << ' '
           << file << ':' << context.line << ' ' << text << '\n';
    stream.flush();
    // Qt aborts right after a fatal message, before the logger thread could
    // write it: say it here, or the program dies without a word.
    if (type == QtFatalMsg) {
        std::fputs(line.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
    }
    emit log(line);
}

void Logger::start(const QString &basePath, int level)
{
    changeLogLevel(level);
    if (m_thread.isRunning()) {
        m_errors << "The log thread is already running" << '\n';
        m_errors.flush();
        return;
    }
    connect(this, &Logger::log, this, &Logger::doLog);
    m_basePath = QFileInfo(basePath);
    m_thread.start(QThread::InheritPriority);
}

void Logger::setMaxDays(int days)
{
    m_maxDays = days;
}

void Logger::changeLogLevel(int level)
{
    m_level.store(level, std::memory_order_relaxed);
}

void Logger::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

QDir Logger::logDir() const
{
    return QDir(m_basePath.absolutePath());
}

QString Logger::fileName(const QDate &date, const QString &extension) const
{
    return m_basePath.absoluteFilePath() + QLatin1Char('_')
           + QLocale::c().toString(date, QStringLiteral("yyyy_MM_dd")) + QLatin1Char('.') + extension;
}

void Logger::doLog(const QString &line)
{
    if (m_console.status() == QTextStream::Ok) {
        m_console << line;
        m_console.flush();
    }
    if (!ensureLogFile())
        return;
    m_logFile.write(line.toUtf8());
    m_logFile.flush();
}

bool Logger::ensureLogFile()
{
    // Without a base path the folder would be the working folder, which
    // the clean-up below would empty.
    if (m_basePath.filePath().isEmpty())
        return false;

    const QDate today = (m_clock ? m_clock() : QDateTime::currentDateTime()).date();
    if (today == m_fileDate && m_logFile.isOpen())
        return true;
    if (m_logFile.isOpen())
        m_logFile.close();

    const QString name = fileName(today, QLatin1String(kLogExtension));
    const QDir folder = logDir();
    if (!folder.exists() && !QDir().mkpath(folder.absolutePath())) {
        m_errors << "Log directory not found" << folder.absolutePath() << '\n';
        m_errors.flush();
        return false;
    }
    compressPreviousLog(today);
    removeExpiredLogs(folder, today);

    m_logFile.setFileName(name);
    if (!m_logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        m_errors << "Failed to open file" << name << '\n';
        m_errors.flush();
        return false;
    }
    m_fileDate = today;
    return true;
}

void Logger::compressPreviousLog(const QDate &today)
{
    // Only the newest earlier day still uncompressed; older ones are
    // left to the clean-up.
    const int maxDays = std::min(m_maxDays.load(), kMaxKeptDays);
    for (int i = 1; i < maxDays; ++i) {
        const QString name = fileName(today.addDays(-i), QLatin1String(kLogExtension));
        if (QFile::exists(name)) {
            Global::gzipFile(name);
            QFile::remove(name);
            return;
        }
    }
}

void Logger::removeExpiredLogs(const QDir &folder, const QDate &today)
{
    QSet<QString> keep{QFileInfo(fileName(today, QLatin1String(kLogExtension))).fileName()};
    const int maxDays = std::min(m_maxDays.load(), kMaxKeptDays);
    for (int i = 1; i < maxDays; ++i)
        keep << QFileInfo(fileName(today.addDays(-i), QLatin1String(kCompressedExtension))).fileName();

    const QStringList entries =
        folder.entryList(QDir::Files | QDir::Dirs | QDir::Drives | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (!keep.contains(entry))
            QDir(folder).remove(entry);
    }
}
