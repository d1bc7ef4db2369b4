#include "logger.h"

#include "global.h"
#include "log_excerpt.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <zlib.h>

namespace {

// The program's logger. It is never destroyed: a writer stuck at exit would
// otherwise take the process down with it, and lines of late messages
// still have somewhere to go.
class ProcessLogger : public Logger
{
public:
    ProcessLogger()
    {
        // Events reach the logger thread only while the application object
        // exists, so the lines still queued are written before it goes.
        qAddPostRoutine([] { Logger::instance()->stop(); });
    }
};

const char kLogExtension[] = "log";
const char kCompressedExtension[] = "log.gz";

// The retention comes from the settings file; the day walks below stop at a
// century so that a huge value cannot stall the logger thread.
constexpr int kMaxKeptDays = 36500;

// Whether the gzip file holds exactly the plain file's bytes.
bool sameContent(const QString &gzipName, const QString &plainName)
{
    QFile plain(plainName);
    if (!plain.open(QIODevice::ReadOnly))
        return false;
    gzFile packed = gzopen(QFile::encodeName(gzipName).constData(), "rb");
    if (!packed)
        return false;
    bool same = true;
    char expected[8192];
    char actual[8192];
    while (same) {
        const qint64 want = plain.read(expected, sizeof expected);
        if (want < 0) {
            same = false;
            break;
        }
        const int got = gzread(packed, actual, static_cast<unsigned>(want));
        same = got == want && std::memcmp(expected, actual, static_cast<size_t>(got)) == 0;
        if (want == 0)
            break;
    }
    // Nothing may follow, and the trailer's checksum must hold.
    char extra = 0;
    same = same && gzread(packed, &extra, 1) == 0;
    return gzclose(packed) == Z_OK && same;
}

} // namespace

Logger::Logger()
    : m_logFile(this)
    , m_console(stdout, QIODevice::ReadWrite)
    , m_errors(stderr, QIODevice::ReadWrite)
    , m_thread(new QThread)
{
    moveToThread(m_thread);
}

Logger::~Logger()
{
    stop();
    if (m_logFile.isOpen())
        m_logFile.close();
    // An abandoned writer keeps its thread; destroying a running thread aborts.
    if (!m_thread->isRunning())
        delete m_thread;
}

void Logger::stop()
{
    if (!m_thread->isRunning() || m_abandoned)
        return;
    if (QCoreApplication::instance()) {
        // Queued behind every line still waiting, so those are written first.
        QMetaObject::invokeMethod(this, [this] { quitWhenDrained(); }, Qt::QueuedConnection);
    } else {
        m_thread->quit();
    }
    // However long the queue, wait while lines are being written; give up
    // only on a writer that stands still.
    qint64 lastWritten = m_written.load();
    QElapsedTimer still;
    still.start();
    while (!m_thread->wait(50)) {
        const qint64 written = m_written.load();
        if (written != lastWritten) {
            lastWritten = written;
            still.restart();
        } else if (still.hasExpired(m_stallLimit)) {
            std::fprintf(stderr, "The log writer is stuck: %lld lines not written\n",
                         static_cast<long long>(m_queued.load() - written));
            std::fflush(stderr);
            m_abandoned = true;
            return;
        }
    }
    m_stopped = true;
}

void Logger::quitWhenDrained()
{
    // Lines queued after the request to stop go first.
    if (m_queued.load() > m_written.load())
        QMetaObject::invokeMethod(this, [this] { quitWhenDrained(); }, Qt::QueuedConnection);
    else
        m_thread->quit();
}

void Logger::setStallLimit(int milliseconds)
{
    m_stallLimit = milliseconds;
}

Logger *Logger::instance()
{
    static ProcessLogger *const logger = new ProcessLogger;
    return logger;
}

void qtMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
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
    const QString line = formatLine(type, context.file, context.line, logExcerpt(text, MessageMaxBytes), now);
    // The local time's conversion back costs more than a clock read.
    const qint64 msecs = m_clock ? now.toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
    QString notice;
    // A fatal message ends the program: it is always said.
    if (type != QtFatalMsg && !admit(context, line.toUtf8().size(), msecs, &notice))
        return;
    if (!notice.isEmpty())
        emitLine(QtWarningMsg, formatLine(QtWarningMsg, __FILE__, __LINE__, notice, now));
    emitLine(type, line);
}

QString Logger::formatLine(QtMsgType type, const char *file, int line, const QString &text,
                           const QDateTime &now) const
{
    QString formatted;
    QTextStream stream(&formatted);
    stream << Global::timeText(now) << " (" << static_cast<const void *>(QThread::currentThreadId()) << ") "
           << levelWord(type) << ' ' << (file ? QFileInfo(QString::fromUtf8(file)).fileName() : QString())
           << ':' << line << ' ' << text << '\n';
    stream.flush();
    return formatted;
}

bool Logger::admit(const QMessageLogContext &context, qint64 bytes, qint64 msecs, QString *notice)
{
    // Qt's own messages carry no file in a release build; their category
    // tells them apart.
    const QByteArray site = QByteArray(context.category) + ' ' + QByteArray(context.file) + ':'
                            + QByteArray::number(context.line);
    QMutexLocker locker(&m_boundsLock);
    auto flow = m_sites.find(site);
    if (flow == m_sites.end())
        flow = m_sites.insert(site, SiteFlow{m_bounds.siteBurstBytes, msecs});
    // A clock set back gives nothing; one set forward at most a full burst.
    if (msecs > flow->refilledAt) {
        const qint64 gained = (msecs - flow->refilledAt) * m_bounds.siteBytesPerSecond / 1000;
        flow->bytes = std::min(m_bounds.siteBurstBytes, flow->bytes + gained);
        flow->refilledAt = msecs;
    }
    // A full bucket takes any line, however long.
    const bool full = flow->bytes >= m_bounds.siteBurstBytes;
    if (!full && (flow->bytes < bytes || (flow->held && flow->bytes < m_bounds.siteBurstBytes / 4))) {
        flow->held = true;
        ++flow->leftOutLines;
        flow->leftOutBytes += bytes;
        return false;
    }
    flow->held = false;
    flow->bytes -= bytes;
    if (flow->leftOutLines > 0) {
        const QString file = context.file ? QFileInfo(QString::fromUtf8(context.file)).fileName() : QString();
        *notice = QStringLiteral("%1 lines (%2 bytes) from %3:%4 were left out: they came faster than the log "
                                 "takes")
                      .arg(flow->leftOutLines)
                      .arg(flow->leftOutBytes)
                      .arg(file)
                      .arg(context.line);
        flow->leftOutLines = 0;
        flow->leftOutBytes = 0;
    }
    return true;
}

void Logger::emitLine(QtMsgType type, const QString &line)
{
    // Qt aborts right after a fatal message, before the logger thread could
    // write it: say it here, or the program dies without a word.
    if (type == QtFatalMsg) {
        std::fputs(line.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
    }
    if (m_stopped) {
        // The logger thread is gone: write here, one thread at a time.
        QMutexLocker locker(&m_directWrite);
        doLog(line);
        return;
    }
    if (m_accepting)
        ++m_queued;
    emit log(line);
}

void Logger::setBounds(const Bounds &bounds)
{
    QMutexLocker locker(&m_boundsLock);
    m_bounds = bounds;
    m_sites.clear();
}

Logger::Bounds Logger::bounds() const
{
    QMutexLocker locker(&m_boundsLock);
    return m_bounds;
}

void Logger::start(const QString &basePath, int level)
{
    changeLogLevel(level);
    if (m_thread->isRunning() || m_stopped) {
        m_errors << "The log thread is already running" << '\n';
        m_errors.flush();
        return;
    }
    connect(this, &Logger::log, this, &Logger::writeQueued);
    m_basePath = QFileInfo(basePath);
    m_accepting = true;
    m_thread->start(QThread::InheritPriority);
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

void Logger::writeQueued(const QString &line)
{
    doLog(line);
    ++m_written;
}

void Logger::doLog(const QString &line)
{
    // The file first: a slow console must not hold the file back.
    const QByteArray bytes = line.toUtf8();
    if (ensureLogFile() && keepDayFileBound(bytes.size())) {
        m_fileBytes += m_logFile.write(bytes);
        m_logFile.flush();
    }
    if (m_console.status() == QTextStream::Ok) {
        m_console << line;
        m_console.flush();
    }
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

    const QDir folder = logDir();
    if (!folder.exists() && !QDir().mkpath(folder.absolutePath())) {
        m_errors << "Log directory not found" << folder.absolutePath() << '\n';
        m_errors.flush();
        return false;
    }
    const QString uncompressed = compressPreviousLog(today);
    removeExpiredLogs(folder, today, uncompressed);
    keepTotalBound(folder, today);

    m_logFile.setFileName(fileName(today, QLatin1String(kLogExtension)));
    if (!openLogFile())
        return false;
    m_fileDate = today;
    return true;
}

bool Logger::openLogFile()
{
    if (!m_logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        m_errors << "Failed to open file" << m_logFile.fileName() << '\n';
        m_errors.flush();
        return false;
    }
    m_fileBytes = m_logFile.size();
    return true;
}

bool Logger::keepDayFileBound(qint64 incoming)
{
    const qint64 bound = bounds().dayFileBytes;
    if (m_fileBytes + incoming <= bound)
        return true;
    m_logFile.flush();
    m_logFile.close();
    const QString name = m_logFile.fileName();
    QFile older(name);
    if (!older.open(QIODevice::ReadOnly))
        return trimFailed(name);
    // From the first whole line of the newer half on.
    qint64 from = std::max<qint64>(0, m_fileBytes - bound / 2);
    if (from > 0 && older.seek(from))
        older.readLine(MessageMaxBytes * 4);
    from = older.pos();
    const QString notice =
        QStringLiteral("%1 bytes of older lines were left out here to keep today's log within %2 bytes")
            .arg(from)
            .arg(bound);
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
    const QByteArray noticeLine = formatLine(QtWarningMsg, __FILE__, __LINE__, notice, now).toUtf8();
    // A copy leaves the file whole should the process die halfway; on a
    // disk too short for it the file is cut where it lies instead.
    bool trimmed = copyFrom(older, name, noticeLine);
    older.close();
    if (!trimmed) {
        m_errors << "Failed to copy " << name << " to trim it, it is cut in place" << '\n';
        QFile file(name);
        qint64 rewritten = 0;
        const InPlaceCut cut = file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)
            ? cutInPlace(file, from, noticeLine, &rewritten)
            : InPlaceCut::Untouched;
        file.close();
        if (cut == InPlaceCut::Partway) {
            m_errors << "Failed to trim " << name << " partway: its first " << rewritten
                     << " bytes were rewritten with the notice and the newer lines moved so far, the rest is as"
                     << " it was; lines are left out until it can be trimmed" << '\n';
            m_errors.flush();
            openLogFile();
            return false;
        }
        trimmed = cut == InPlaceCut::Done;
    }
    m_errors.flush();
    if (!trimmed)
        return trimFailed(name);
    return openLogFile();
}

bool Logger::trimFailed(const QString &name)
{
    // Never at the cost of the newest lines: the file stays as it is.
    m_errors << "Failed to trim " << name << ", it stays whole; lines are left out until it can be trimmed" << '\n';
    m_errors.flush();
    openLogFile();
    return false;
}

bool Logger::copyFrom(QFile &older, const QString &name, const QByteArray &noticeLine)
{
    QSaveFile newer(name);
    if (!newer.open(QIODevice::WriteOnly) || newer.write(noticeLine) != noticeLine.size())
        return false;
    while (!older.atEnd()) {
        const QByteArray piece = older.read(1 << 20);
        if (piece.isEmpty() || newer.write(piece) != piece.size())
            return false;
    }
    return newer.commit();
}

Logger::InPlaceCut Logger::cutInPlace(QFileDevice &file, qint64 from, const QByteArray &noticeLine,
                                      qint64 *rewritten)
{
    *rewritten = 0;
    const qint64 size = file.size();
    // What a failed write did write counts as rewritten.
    qint64 writeAt = 0;
    const auto writeAtStart = [&](const QByteArray &piece) {
        if (!file.seek(writeAt))
            return false;
        const qint64 written = file.write(piece);
        if (written > 0)
            *rewritten = writeAt + written;
        if (written != piece.size())
            return false;
        writeAt += piece.size();
        return true;
    };
    const auto failed = [&] { return *rewritten > 0 ? InPlaceCut::Partway : InPlaceCut::Untouched; };
    // The notice takes the place of older lines only, never of unread ones.
    if (noticeLine.size() <= from && !writeAtStart(noticeLine))
        return failed();
    for (qint64 readAt = from; readAt < size;) {
        if (!file.seek(readAt))
            return failed();
        const QByteArray piece = file.read(1 << 20);
        if (piece.isEmpty() || !writeAtStart(piece))
            return failed();
        readAt += piece.size();
    }
    if (!file.resize(writeAt))
        return failed();
    return InPlaceCut::Done;
}

QString Logger::compressPreviousLog(const QDate &today)
{
    // Only the newest earlier day still uncompressed; older ones are
    // left to the clean-up.
    const int maxDays = std::min(m_maxDays.load(), kMaxKeptDays);
    for (int i = 1; i < maxDays; ++i) {
        const QString name = fileName(today.addDays(-i), QLatin1String(kLogExtension));
        if (!QFile::exists(name))
            continue;
        // The plain file is the day's only copy until its compressed twin
        // is complete and reads back the same.
        const QString compressed = name + QStringLiteral(".gz");
        Global::gzipFile(name);
        if (sameContent(compressed, name)) {
            QFile::remove(name);
            return QString();
        }
        QFile::remove(compressed);
        m_errors << "Failed to compress " << name << ", the plain file is kept" << '\n';
        m_errors.flush();
        return name;
    }
    return QString();
}

void Logger::removeExpiredLogs(const QDir &folder, const QDate &today, const QString &alsoKeep)
{
    QSet<QString> keep{QFileInfo(fileName(today, QLatin1String(kLogExtension))).fileName()};
    if (!alsoKeep.isEmpty())
        keep << QFileInfo(alsoKeep).fileName();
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

void Logger::keepTotalBound(const QDir &folder, const QDate &today)
{
    const Bounds limits = bounds();
    qint64 room = limits.totalBytes - limits.dayFileBytes - limits.dayFileBytes / 2;
    const QString todays = QFileInfo(fileName(today, QLatin1String(kLogExtension))).fileName();
    // Newest first: the names carry the date.
    const QFileInfoList files = folder.entryInfoList(QDir::Files, QDir::Name | QDir::Reversed);
    for (const QFileInfo &file : files) {
        if (file.fileName() == todays)
            continue;
        room -= file.size();
        if (room < 0)
            QFile::remove(file.absoluteFilePath());
    }
}
