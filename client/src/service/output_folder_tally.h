#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class FolderEvents;

// The byte count of one folder's plain visible files, kept from the
// system's events of the folder rather than by listing it, and the work
// that must list it: the pass that deletes expired files and, past the
// bound, the removal of the oldest files. Lives on a thread of its own, as
// a listing of a busy folder takes long.
class OutputFolderTally : public QObject
{
    Q_OBJECT
public:
    static constexpr int RewatchMs = 1000;

    explicit OutputFolderTally(const QString &folderPath);
    ~OutputFolderTally() override;

    // Counts the folder once and follows its events from then on. While
    // they cannot be had (the folder is gone) it tries again each second,
    // and the expiry passes keep the bound.
    void watch();
    void setMaxTotalBytes(qint64 bytes);
    // Deletes the files last modified before `expiredBeforeMs` (since the
    // epoch), then keeps the bound.
    void expire(qint64 expiredBeforeMs);

    // Called at the start of each listing, on the thread that lists; tests
    // see where and when the folder is listed. Set while no tally runs.
    static void setListingHook(const std::function<void()> &hook);

signals:
    void expiryPassDone();

private:
    struct Entry
    {
        QString path;
        qint64 bytes = 0;
        qint64 modifiedMs = 0;
    };
    // Only files the client wrote count and may go: the folder may hold
    // others, and a link may put it anywhere.
    static bool counts(const QString &name);
    // False, and said once, while the folder is a link.
    bool folderIsOwn();
    // Times are read once per file: a comparison of QFileInfo times turns
    // each into local time, which reads the zone file when TZ is unset.
    QVector<Entry> list(bool withTimes);
    void recount(const QVector<Entry> &entries);
    void onWritten(const QString &name);
    void onRemoved(const QString &name);
    void removeOldestPastBound();

    QString m_folderPath;
    qint64 m_maxTotalBytes;
    QHash<QString, qint64> m_bytes;
    qint64 m_total = 0;
    FolderEvents *m_events = nullptr;
    bool m_unwatchedTold = false;
    bool m_linkTold = false;
};
