#pragma once

#include "qop_request.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QNetworkAccessManager;

// One gateway batch on its way: posts the signed request, judges the answer
// and retries transient network failures after 2, 4 and 8 seconds. It
// deletes itself when done, and also when the borrowed network manager
// goes away first (its client was closed).
class QopHandler : public QObject
{
    Q_OBJECT
public:
    QopHandler(QNetworkAccessManager *manager, const QopRequest &request);
    ~QopHandler() override;

    // Whether the gateway's answer reports success.
    static bool handleResponse(const QByteArray &body);

    // Unit of the back-off: the n-th retry waits 2^n units (default 1000 ms);
    // tests shorten it.
    static int retryUnitMs();
    static void setRetryUnitMs(int milliseconds);

public slots:
    void postData();
    void finish();

private slots:
    void abandon();

private:
    QPointer<QNetworkAccessManager> m_manager;
    QPointer<QNetworkReply> m_reply;
    QopRequest m_request;
    int m_retryCount = 0;
    QTimer m_retryTimer;
};
