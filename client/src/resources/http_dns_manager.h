#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDnsLookup>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVector>

#include <functional>

class QNetworkReply;

// The addresses kept for one host, first one preferred.
class DnsResultObj : public QObject
{
    Q_OBJECT
public:
    // Stands in for the system resolver (tests stay off the network): the
    // answer is delivered asynchronously, like a real lookup's.
    struct LookupAnswer {
        QDnsLookup::Error error = QDnsLookup::NoError;
        QStringList addresses;
    };
    using LookupHook = std::function<LookupAnswer(const QString &host)>;
    static void setLookupHook(const LookupHook &hook);

    explicit DnsResultObj(const QString &host, QObject *parent = nullptr);

    // Starts a system lookup of type A unless one (or an HTTP DNS question)
    // is already running.
    void startLookup();
    // Drops a system lookup still running; its answer is never taken.
    void abortLookup();
    QString firstAddress() const;

    QString host() const { return m_host; }
    QVector<QString> addresses() const { return m_ips; }
    void setAddresses(const QVector<QString> &addresses) { m_ips = addresses; }
    // Removes every address equal to the given one, however either is spelled.
    void removeAddress(const QString &address);
    bool isStale() const;
    bool isBusy() const { return m_busy; }
    void setBusy(bool busy) { m_busy = busy; }
    bool httpAsked() const { return m_httpAsked; }
    void setHttpAsked(bool asked) { m_httpAsked = asked; }

public slots:
    void localDnsHandle();

private:
    void takeLookupResult(QDnsLookup::Error error, const QVector<QString> &addresses);

    QVector<QString> m_ips;
    QDateTime m_expiry;
    bool m_httpAsked = false;
    QString m_host;
    QDnsLookup *m_lookup = nullptr;
    bool m_busy = false;
};

// One signed question to the HTTP DNS service; deletes itself once its
// answer has been taken.
class HttpDnsHandler : public QObject
{
    Q_OBJECT
public:
    explicit HttpDnsHandler(QNetworkAccessManager *manager);

    // Asks for the addresses of url's host.
    void request(const QUrl &url);
    QString host() const { return m_host; }

    // Lower-case hex MD5 of "host-secret-validUntil".
    static QString signature(const QString &host, const QString &secret, const QString &validUntil);

    static int timeoutMs();
    static void setTimeoutMs(int milliseconds);

signals:
    void foundHost(QList<QString> ips);

private slots:
    void receive();
    void finish();

private:
    QNetworkAccessManager *m_manager;
    QNetworkRequest m_request;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_body;
    QList<QString> m_ips;
    QTimer m_timer;
    QString m_host;
};

// Keeps addresses for the managed hosts so that resource downloads can be
// sent to a known-good address, with the HTTP DNS service as a fallback when
// the addresses from the system resolver keep failing.
class HttpDnsManager : public QObject
{
    Q_OBJECT
public:
    static HttpDnsManager *instance();

    // The program uses instance(); tests make their own.
    explicit HttpDnsManager(QObject *parent = nullptr);

    void resolveAll();
    void lookup(const QString &host);
    // Called before the application object goes: Qt hands a system
    // lookup's answer to the GUI thread with a blocking call, so one still
    // running then would wait forever on the application's own teardown.
    void abortLookups();
    QUrl convertUrl(const QUrl &url);
    // url as the resource gives it; failedHost as actually requested.
    void reportFailure(const QUrl &url, const QString &failedHost);

    // The clock behind answer ages and signatures; tests move it.
    static QDateTime currentDateTime();
    static void setClock(const std::function<QDateTime()> &clock);

private slots:
    void foundHostSlot(QList<QString> ips);

private:
    QNetworkAccessManager m_manager;
    QMap<QString, DnsResultObj *> m_results;
    QSet<QString> m_hosts;
};
