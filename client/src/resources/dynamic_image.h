#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

class QNetworkAccessManager;
class RemoteFile;

// The table from bind codes to image addresses that templates name pictures
// by. The list is fetched once at start-up, chosen by the user's language,
// and fetched again until a download succeeds: five seconds after the first
// failure, each further wait twice the last, up to ten minutes. GUI thread
// only.
class DynamicImage : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultRetryDelayMs = 5000;
    static constexpr int MaxRetryDelayMs = 600000;

    // Created on first use, never destroyed.
    static DynamicImage *instance();

    // The manager stays the caller's; starts the first download.
    void init(QNetworkAccessManager *manager);
    // Empty when the code is unknown or the list has not arrived.
    QString getDynamicImage(const QString &bindCode) const;
    // The whole table as it is now, for markup read on another thread.
    QMap<QString, QString> table() const { return m_images; }

    // The list for the default locale's language; empty when its host is
    // not configured.
    static QString listUrl();

    // Pause before fetching again after the first failure; tests shorten it.
    static void setRetryDelayMs(int milliseconds);
    static int retryDelayMs();
    // Runs the next fetch after a failure.
    QTimer *retryTimer() { return &m_retry; }

public slots:
    void downLoad();
    void loadData(bool ok);

private:
    explicit DynamicImage(QObject *parent = nullptr);

    RemoteFile *m_listDownload = nullptr;
    QNetworkAccessManager *m_networkAccessManager = nullptr;
    QMap<QString, QString> m_images;
    QTimer m_retry;
    int m_retryMs = 0;
};
