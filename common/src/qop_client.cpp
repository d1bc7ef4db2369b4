#include "qop_client.h"

#include "qop_handler.h"
#include "qop_request.h"

#include <QJsonArray>

namespace {

const QString kPutMethod = QStringLiteral("velmora.hazeprint.clientinfo.put");

int &batchInterval()
{
    static int interval = 60000;
    return interval;
}

} // namespace

QopClient::QopClient(QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &QopClient::sendQopData);
    m_timer->start(batchInterval());
}

QopClient::~QopClient()
{
    // Pending records are dropped unsent; handlers still under way end
    // themselves when the manager goes.
    m_timer->stop();
    delete m_timer;
}

int QopClient::batchIntervalMs()
{
    return batchInterval();
}

void QopClient::setBatchIntervalMs(int milliseconds)
{
    batchInterval() = milliseconds;
}

void QopClient::setType(const QString &type)
{
    m_type = type;
}

void QopClient::setEnabled(bool enabled)
{
    m_enabled = enabled;
}

void QopClient::addData(const QJsonObject &record)
{
    m_pendingRecords.append(record);
}

void QopClient::sendQopData()
{
    if (m_pendingRecords.isEmpty())
        return;
    const QJsonArray records = QJsonArray::fromVariantList(m_pendingRecords);
    m_pendingRecords.clear();
    if (!m_enabled)
        return;

    QJsonObject batch;
    batch.insert(QStringLiteral("type"), m_type);
    batch.insert(m_type, records);
    send(batch);
}

bool QopClient::send(const QJsonObject &batch)
{
    QopRequest request;
    if (!request.isValid())
        return false;
    request.setMethod(kPutMethod);
    request.insertJson(QStringLiteral("json_data"), batch);
    request.setRequestId(m_requestCounter);
    m_requestCounter = m_requestCounter < 0 ? 0 : m_requestCounter + 1;

    auto *handler = new QopHandler(&m_manager, request);
    QTimer::singleShot(0, handler, &QopHandler::postData);
    return true;
}
