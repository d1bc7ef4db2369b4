/*
 * Posts one signed QopRequest through a borrowed QNetworkAccessManager and lives until the outcome
 * is known. finish accepts an error-free reply whose body reports success, retries retryable
 * network errors up to three times with doubling delays, and otherwise logs and deletes the
 * handler. If the manager is destroyed first, abandon stops the retry timer, unhooks the reply and
 * deletes the handler. The QPointer members let it see when the manager or the reply has gone.
 */
#include "qop_handler.h"

#include "error.h"
#include "log_excerpt.h"
#include "qop_client.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>

namespace {

const int kMaxRetries = 3;

// Shared by all handlers and read each time a retry is scheduled, so a change affects retries
// scheduled afterwards.
int &retryUnit()
{
    static int unit = 1000;
    return unit;
}

} // namespace

QopHandler::QopHandler(QNetworkAccessManager *manager, const QopRequest &request)
    : m_manager(manager)
    , m_request(request)
{
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &QopHandler::postData);
    if (manager)
        connect(manager, &QObject::destroyed, this, &QopHandler::abandon);
}

QopHandler::~QopHandler()
{
    if (m_reply) {
        // Disconnected before abort so the finished signal abort may raise cannot reach a handler
        // being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

int QopHandler::retryUnitMs()
{
    return retryUnit();
}

void QopHandler::setRetryUnitMs(int milliseconds)
{
    retryUnit() = milliseconds;
}

void QopHandler::postData()
{
    // The manager may be gone by the time the deferred post or a retry fires.
    if (!m_manager) {
        abandon();
        return;
    }
    QNetworkRequest request = m_request.request();
    request.setTransferTimeout(QopClient::TransferTimeoutMs);
    // Each attempt takes body() again, which stamps a new timestamp and request id and signs anew.
    m_reply = m_manager->post(request, m_request.body());
    connect(m_reply, &QNetworkReply::finished, this, &QopHandler::finish);
}

void QopHandler::finish()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    // Cleared first so a second finished signal or the destructor leaves this reply alone;
    // deleteLater keeps it readable for the rest of this call.
    m_reply = nullptr;
    reply->deleteLater();

    const QNetworkReply::NetworkError error = reply->error();
    // An error-free reply whose body does not report success falls through to the failure handling
    // below.
    if (error == QNetworkReply::NoError && handleResponse(reply->readAll())) {
        deleteLater();
        return;
    }

    const int countBefore = m_retryCount++;
    if (isRetryableNetworkError(error) && countBefore < kMaxRetries) {
        // First failure: countBefore 0, m_retryCount 1, delay 2 units (2000 ms by default); then 4
        // and 8 units. The fourth failure has countBefore 3 and ends the handler.
        const int delay = (1 << m_retryCount) * retryUnit();
        qWarning() << "start retry:" << m_retryCount << "time:" << delay;
        m_retryTimer.start(delay);
        return;
    }

    qWarning() << "Gateway upload failed:" << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
               << error << reply->readAll();
    deleteLater();
}

bool QopHandler::handleResponse(const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // Success needs this member to be an object whose result.success is boolean true; anything
    // else counts as failure.
    const QJsonValue response = document.object().value(QStringLiteral("velmora_hazeprint_clientinfo_put_response"));
    if (response.isObject()) {
        const QJsonValue success = response.toObject().value(QStringLiteral("result")).toObject().value(QStringLiteral("success"));
        if (success.isBool() && success.toBool())
            return true;
        qDebug().noquote() << "Got a failure response:" << logExcerpt(body);
        return false;
    }
    // Only a body that does not parse warns; parseable bodies without the member fail quietly.
    if (parseError.error != QJsonParseError::NoError)
        qWarning().noquote() << "Unable to parse the response:" << logExcerpt(body);
    return false;
}

void QopHandler::abandon()
{
    // The client that lent the manager is gone: nothing can be posted any
    // more, so the batch ends here instead of waiting on a dead manager.
    m_retryTimer.stop();
    if (m_reply) {
        m_reply->disconnect(this);
        // Unhooked so its finished signal can no longer reach this handler.
        m_reply = nullptr;
    }
    qDebug() << "Gateway batch" << m_request.requestId() << "dropped: its client was closed";
    deleteLater();
}
