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

// One GET of one URL, streamed into a file or into memory, reported once
// through finished(bool). Never retries; the owner disposes of the object.
class RemoteFile : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultWatchdogMs = 10000;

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

    // How long a download may go without receiving data; tests shorten it.
    static void setWatchdogInterval(int ms);
    static int watchdogInterval();

signals:
    void finished(bool ok);

private slots:
    void receive();
    void finish();

private:
    void dropReply();

    QUrl m_url;
    // Guarded: the reply is deleted later by Qt after finish().
    QPointer<QNetworkReply> m_reply;
    QByteArray m_buffer;
    QIODevice *m_output = nullptr;
    QTimer m_watchdog;
};
