#pragma once

#include "error.h"

#include "remote_resource.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <QVector>

#include <climits>

class QNetworkAccessManager;
class QNetworkReply;

// The time all the downloads of one print task have together: its
// templates, what they include and import, its pictures and fonts. Only the
// time a set is downloading is spent, so a chain of imports, each arriving
// just inside the deadline of one URL, cannot hold the task (and its
// printer's queue) past one deadline either.
class DownloadTime
{
public:
    // Read when first asked: the deadline of one URL's downloads.
    qint64 remainingMs();
    void spend(qint64 milliseconds);

private:
    qint64 m_remainingMs = -1;
};

// The resources one print task needs, downloaded together: one GET per
// distinct URL, and finished() once when every one has arrived or failed.
class RemoteResourceSet : public QObject
{
    Q_OBJECT
public:
    explicit RemoteResourceSet(QObject *parent = nullptr);

    // An optional resource whose URL is black-listed is left out.
    void addResource(RemoteResource *resource);
    void addResources(const QVector<RemoteResource *> &resources);

    // The task's time for downloads: this set's URLs get no more than what
    // is left of it, and the set spends it while it downloads. Not owned;
    // without one each URL has its own deadline only.
    void setDownloadTime(DownloadTime *time) { m_time = time; }
    void download(QNetworkAccessManager *manager, QNetworkRequest::CacheLoadControl cacheLoadControl,
                  QSslSocket::PeerVerifyMode peerVerifyMode);

    int count() const { return m_pending.size(); }
    bool isEmpty() const { return m_pending.isEmpty(); }
    bool hasError() const { return m_error; }
    QUrl errorUrl() const { return m_failedUrl; }
    // Code 2 with what failed the set: the first URL that did and why.
    Error failure() const { return m_failure; }
    // Code 2 for url, without a cause.
    static Error downloadFailure(const QUrl &url);

    // Called by the handler of url once it is done; failure says why it
    // failed.
    void resourceDone(const QUrl &url, bool ok, const Error &failure = Error());

signals:
    // The owner reads the result here and disposes of the set with deleteLater.
    void finished(RemoteResourceSet *set);

private:
    void finish();

    DownloadTime *m_time = nullptr;
    QElapsedTimer m_clock;
    bool m_error = false;
    QUrl m_failedUrl;
    Error m_failure;
    QVector<RemoteResource *> m_pending;
    bool m_finished = false;
};

// Downloads one URL of a set: stall watchdog, one plain retry, then one
// attempt from the disk cache only. The network attempts together have a
// deadline, so a server that trickles its answer cannot hold the task (and
// its printer's queue) for ever: past it only the cache is asked. A data
// URL of resources that accept one is decoded in place instead.
class ResourceHandler : public QObject
{
    Q_OBJECT
public:
    // The URL's network attempts end within deadlineMs, or within
    // the limit given when that is shorter.
    ResourceHandler(RemoteResourceSet *set, const QUrl &url, bool optional, qint64 limitMs = INT_MAX);
    ~ResourceHandler() override;

    void addResource(RemoteResource *resource);
    void download(QNetworkAccessManager *manager, QNetworkRequest::CacheLoadControl cacheLoadControl,
                  QSslSocket::PeerVerifyMode peerVerifyMode);

    // Pause before each further attempt; tests shorten it.
    static int retryDelayMs();
    static void setRetryDelayMs(int milliseconds);
    // The time the network attempts of one URL have together, and all the
    // downloads of one task too: as long as the first byte may take, six
    // times "resourceTimeout". Tests shorten it; 0 puts the default back.
    static int deadlineMs();
    static void setDeadlineMs(int milliseconds);

private slots:
    void receive();
    void finish();
    void sendRequest();

private:
    void passDeadline();
    void errorResolve();
    // The URL is done: told to the set, once.
    void report(bool ok);
    // Code 2 naming the cause: the deadline, the size limit, or none.
    Error failure() const;
    void releaseReply();
    void checkAnnouncedLength();
    void abortTooLarge();
    void fail();
    void decodeDataUrl();
    void storeUnderOriginalUrl();

    QUrl m_url;
    RemoteResourceSet *m_set;
    QVector<RemoteResource *> m_resources;
    QByteArray m_received;
    // Both guarded: the manager may be deleted before the set, and deletes
    // its replies with it.
    QPointer<QNetworkAccessManager> m_manager;
    QNetworkRequest m_request;
    QPointer<QNetworkReply> m_reply;
    QTimer m_watchdog;
    QTimer m_retry;
    QTimer m_deadline;
    qint64 m_limitMs;
    int m_timeoutMs = 0; // "resourceTimeout" as read for the current attempt
    qint64 m_maxBytes = 0;
    QNetworkRequest::CacheLoadControl m_cacheLoadControl = QNetworkRequest::PreferNetwork;
    bool m_retried = false;
    bool m_cacheOnly = false;
    bool m_deadlinePassed = false;
    bool m_limitedByTask = false; // the deadline is what was left of the task's time
    bool m_tooLarge = false;
    // An attempt was refused for its size: the failure names the limit.
    bool m_wasTooLarge = false;
    bool m_rewritten = false; // the current attempt goes to an address from HTTP DNS
    bool m_acceptsDataUrl = false; // every resource of the URL does
    bool m_optional;
};
