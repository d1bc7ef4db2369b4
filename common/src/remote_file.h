#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

// Downloads go to the network only for absolute http and https URLs: a local
// file, a resource or any other scheme is never read through one.
bool isWebUrl(const QUrl &url);
// The warning for a URL that isWebUrl refuses; it names the scheme.
void warnNotWebUrl(const QUrl &url);

// One GET of one URL, streamed into a file or into memory, reported once
// through finished(bool). Never retries; the owner disposes of the object.
class RemoteFile : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultWatchdogMs = 10000;
    // Largest body taken unless the owner sets its own limit.
    static constexpr qint64 DefaultMaxBytes = 8 * 1024 * 1024;

    // File kind: the body goes to the file at filePath.
    RemoteFile(const QUrl &url, const QString &filePath, QObject *parent = nullptr);
    // In-memory kind: the body is kept for data().
    explicit RemoteFile(const QUrl &url, QObject *parent = nullptr);
    ~RemoteFile() override;

    // Connect to finished(bool) first: a URL that is not valid or an output
    // that cannot be opened reports before this returns. A call while an
    // earlier download runs drops the earlier one without a signal.
    void download(QNetworkAccessManager *manager, QNetworkRequest::CacheLoadControl cacheControl);

    QByteArray data() const { return m_buffer; }
    QIODevice *output() const { return m_output; }
    QUrl url() const { return m_url; }

    // A body announced or growing past this many bytes fails the download.
    void setMaxBytes(qint64 bytes) { m_maxBytes = bytes; }
    qint64 maxBytes() const { return m_maxBytes; }

    // How long a download may go without receiving data; tests shorten it.
    static void setWatchdogInterval(int ms);
    static int watchdogInterval();

signals:
    void finished(bool ok);

private slots:
    void receive();
    void finish();
    void checkAnnouncedLength();

private:
    void dropReply();
    void abortTooLarge();

    QUrl m_url;
    // Guarded: the reply is deleted later by Qt after finish().
    QPointer<QNetworkReply> m_reply;
    QByteArray m_buffer;
    QIODevice *m_output = nullptr;
    QTimer m_watchdog;
    qint64 m_maxBytes = DefaultMaxBytes;
    qint64 m_received = 0;
    bool m_tooLarge = false;
};
