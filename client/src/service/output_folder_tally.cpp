/*
 * Keeps a running byte count of the folder's counted files, fed by folder events, and deletes
 * files two ways: expire() removes those modified before a cutoff, and removeOldestPastBound()
 * relists the folder and removes the oldest files once the total passes the bound. Only names that
 * counts() accepts are counted or removed, and a folder that is a link lists as empty. watch()
 * must run first to get events; it retries every RewatchMs until the watch can be made. Listing
 * stops early when the thread is asked to interrupt.
 */
#include "output_folder_tally.h"

#include "file_monitor.h"
#include "folder_events.h"
#include "render.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <algorithm>

namespace {

// A function-local static, empty by default; list() calls it, when set, before each listing.
std::function<void()> &listingHook()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace

void OutputFolderTally::setListingHook(const std::function<void()> &hook)
{
    listingHook() = hook;
}

OutputFolderTally::OutputFolderTally(const QString &folderPath)
    : m_folderPath(folderPath)
    , m_maxTotalBytes(FileMonitor::MaxTotalBytes)
{
}

OutputFolderTally::~OutputFolderTally() = default;

// Each hex digit carries four bits, so the digit count is the name's bits divided by four.
bool OutputFolderTally::counts(const QString &name)
{
    // The names Render::outputFileName gives, and a preview's error page.
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{8}_\\d{6}_\\d{3}_\\d+_-?\\d+_[0-9a-f]{%1}(\\..*)?|error_[0-9a-f]{%1}\\.html)$")
            .arg(Render::UnguessableNameBits / 4));
    return pattern.match(name).hasMatch();
}

bool OutputFolderTally::folderIsOwn()
{
    // Through a link the "expired" files are someone else's.
    const bool link = QFileInfo(m_folderPath).isSymLink();
    // m_linkTold follows the last state, so the warning comes once each time the folder becomes a
    // link.
    if (link && !m_linkTold)
        qWarning() << "Output folder is a link; its files are not cleaned up:" << m_folderPath;
    m_linkTold = link;
    return !link;
}

void OutputFolderTally::watch()
{
    // A call while already watching does nothing, so watches never stack.
    if (m_events)
        return;
    m_events = FolderEvents::createSystem(m_folderPath, this);
    if (!m_events) {
        if (!m_unwatchedTold)
            qWarning() << "Output folder not watched yet, tried again each second:" << m_folderPath;
        m_unwatchedTold = true;
        // A folder removed under it is made again by the next render.
        QTimer::singleShot(RewatchMs, this, &OutputFolderTally::watch);
        return;
    }
    m_unwatchedTold = false;
    connect(m_events, &FolderEvents::written, this, &OutputFolderTally::onWritten);
    connect(m_events, &FolderEvents::removed, this, &OutputFolderTally::onRemoved);
    // Events were dropped, or the folder went and was made again: count it
    // afresh, and watch the new one.
    connect(m_events, &FolderEvents::lost, this, [this, events = m_events] {
        // The lambda holds the watcher it was made for; a stale one's signal is ignored.
        if (events != m_events)
            return; // the rest of a batch the old watch read
        m_events->deleteLater();
        m_events = nullptr;
        watch();
    });
    // Sizes alone suffice to count; times are listed only when files must be ordered or expired.
    recount(list(false));
    removeOldestPastBound();
}

void OutputFolderTally::setMaxTotalBytes(qint64 bytes)
{
    m_maxTotalBytes = bytes;
    removeOldestPastBound();
}

QVector<OutputFolderTally::Entry> OutputFolderTally::list(bool withTimes)
{
    if (listingHook())
        listingHook()();
    QVector<Entry> entries;
    if (!folderIsOwn())
        return entries;
    QDirIterator files(m_folderPath, QDir::Files | QDir::NoSymLinks);
    while (files.hasNext()) {
        files.next();
        // An interrupted listing returns only the files reached so far.
        if (QThread::currentThread()->isInterruptionRequested())
            break;
        const QFileInfo info = files.fileInfo();
        if (!counts(info.fileName()))
            continue;
        entries.append({info.absoluteFilePath(), info.size(),
                        withTimes ? info.lastModified().toMSecsSinceEpoch() : 0});
    }
    return entries;
}

void OutputFolderTally::recount(const QVector<Entry> &entries)
{
    m_bytes.clear();
    m_total = 0;
    for (const Entry &entry : entries) {
        m_bytes.insert(QFileInfo(entry.path).fileName(), entry.bytes);
        m_total += entry.bytes;
    }
}

void OutputFolderTally::onWritten(const QString &name)
{
    if (!counts(name))
        return;
    const QFileInfo info(QDir(m_folderPath).filePath(name));
    if (!info.isFile()) {
        onRemoved(name);
        return;
    }
    // A file that was 300 bytes and is now 500 adds 200; an unknown name reads as 0 and adds its
    // whole size.
    m_total += info.size() - m_bytes.value(name);
    m_bytes.insert(name, info.size());
    removeOldestPastBound();
}

void OutputFolderTally::onRemoved(const QString &name)
{
    // take() gives 0 for a name never counted, leaving the total as it was.
    m_total -= m_bytes.take(name);
}

void OutputFolderTally::expire(qint64 expiredBeforeMs)
{
    QVector<Entry> entries = list(true);
    // A file still in use goes at a later pass.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const Entry &entry) {
                                     // The age is checked first; once interruption is requested no
                                     // file is removed, and what stays in entries is what
                                     // recount() then counts.
                                     return entry.modifiedMs < expiredBeforeMs
                                         && !QThread::currentThread()->isInterruptionRequested()
                                         && QFile::remove(entry.path);
                                 }),
                  entries.end());
    recount(entries);
    removeOldestPastBound();
    emit expiryPassDone();
}

void OutputFolderTally::removeOldestPastBound()
{
    if (m_total <= m_maxTotalBytes)
        return;
    // The running count may miss what changed while events were not read:
    // the listing is the truth.
    QVector<Entry> entries = list(true);
    recount(entries);
    if (m_total <= m_maxTotalBytes)
        return;
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return a.modifiedMs < b.modifiedMs; });
    const qint64 before = m_total;
    // Bound 512 MiB, total 600 MiB: the oldest files go until at most 256 MiB is left, so the next
    // few files do not cross the bound again at once.
    const qint64 target = m_maxTotalBytes / 2;
    int removed = 0;
    for (const Entry &entry : qAsConst(entries)) {
        if (m_total <= target || QThread::currentThread()->isInterruptionRequested())
            break;
        // A file that cannot be removed stays counted, and the loop goes on to the next.
        if (QFile::remove(entry.path)) {
            m_total -= entry.bytes;
            m_bytes.remove(QFileInfo(entry.path).fileName());
            ++removed;
        }
    }
    if (removed > 0)
        qInfo() << "Output folder held" << before << "bytes, over" << m_maxTotalBytes << "; the oldest" << removed
                << "files went";
}
