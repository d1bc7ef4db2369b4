/*
 * Queues compact JSON records of one type and, once per timer period, sends them as one batch
 * object holding the records under the type's own name plus a "type" member, posted by a fresh
 * QopHandler on a signed QopRequest. addData trims the oldest records past the bounds. sendQopData
 * reports drops, discards records while disabled, and builds the batch with takeBatch, dropping it
 * when memory runs out. Each handler borrows this client's network manager and ends itself if the
 * manager goes first.
 */
#include "qop_client.h"

#include "qop_handler.h"
#include "qop_request.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtDebug>

#include <new>

namespace {

const QString kPutMethod = QStringLiteral("velmora.hazeprint.clientinfo.put");

// Shared by all clients and read only in the constructor, so a change affects only clients made
// afterwards.
int &batchInterval()
{
    static int interval = 60000;
    return interval;
}

std::function<void(qint64)> &reserveHook()
{
    static std::function<void(qint64)> hook;
    return hook;
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A string as a JSON value, quotes included.
QByteArray jsonString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // Wrapping the text in a one-element array lets Qt escape it; stripping the brackets leaves
    // the quoted string, e.g. a"b becomes "a\"b".
    return array.mid(1, array.size() - 2);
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

void QopClient::setBatchReserveHook(const std::function<void(qint64)> &hook)
{
    reserveHook() = hook;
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
    QByteArray json = compact(record);
    m_pendingBytes += json.size();
    m_pendingRecords.append(std::move(json));
    // The second condition keeps at least one record, so a lone record over the byte bound is left
    // to the check below.
    while (m_pendingRecords.size() > MaxPendingRecords
           || (m_pendingBytes > MaxPendingBytes && m_pendingRecords.size() > 1)) {
        m_pendingBytes -= m_pendingRecords.takeFirst().size();
        ++m_dropped;
    }
    if (m_pendingBytes > MaxPendingBytes) {
        // One record larger than the whole bound: its sender made it so.
        m_pendingBytes = 0;
        m_pendingRecords.clear();
        ++m_dropped;
    }
}

QByteArray QopClient::takeBatch()
{
    const QByteArray type = jsonString(m_type);
    const QByteArray typeMember = "\"type\":" + type;
    // Keys in ascending order, as a JSON object of the batch writes them.
    const bool arrayFirst = m_type < QLatin1String("type");
    // Two braces, the type member, its comma, the array key, ":[" and "]" (3), the records and one
    // comma per record, one more than needed. Pending bytes never exceed MaxPendingBytes after
    // addData, so int(size) below fits.
    qint64 size = 2 + typeMember.size() + 1 + type.size() + 3 + m_pendingBytes + m_pendingRecords.size();
    if (reserveHook())
        reserveHook()(size);

    QByteArray json;
    json.reserve(int(size));
    json.append('{');
    if (!arrayFirst)
        json.append(typeMember).append(',');
    json.append(type).append(":[");
    // Records leave the list as they are appended, so each exists once, either in the list or in
    // the batch.
    for (int i = 0; !m_pendingRecords.isEmpty(); ++i) {
        if (i > 0)
            json.append(',');
        json.append(m_pendingRecords.takeFirst());
    }
    json.append(']');
    if (arrayFirst)
        json.append(',').append(typeMember);
    json.append('}');
    m_pendingBytes = 0;
    return json;
}

void QopClient::sendQopData()
{
    if (m_dropped > 0) {
        qWarning() << "Gateway records of" << m_type << ":" << m_dropped << "oldest dropped, past"
                   << MaxPendingRecords << "records or" << MaxPendingBytes << "bytes waiting";
        m_dropped = 0;
    }
    // Drops are reported even when nothing is pending.
    if (m_pendingRecords.isEmpty())
        return;
    if (!m_enabled) {
        // While disabled, records are discarded, not kept for a later batch.
        m_pendingRecords.clear();
        m_pendingBytes = 0;
        return;
    }
    // Taken before takeBatch empties the list, for the error message.
    const int count = m_pendingRecords.size();
    try {
        // When sendJson returns false the records are already taken, so the batch is lost without
        // a message here.
        sendJson(takeBatch());
    } catch (const std::bad_alloc &) {
        // The records are the pages'; the client goes on without them.
        m_pendingRecords.clear();
        m_pendingBytes = 0;
        qCritical() << "Gateway batch of" << m_type << "dropped, no memory to build it:" << count << "records";
    }
}

bool QopClient::send(const QJsonObject &batch)
{
    return sendJson(compact(batch));
}

bool QopClient::sendJson(const QByteArray &json)
{
    QopRequest request;
    if (!request.isValid())
        return false;
    request.setMethod(kPutMethod);
    request.insertJsonText(QStringLiteral("json_data"), json);
    request.setRequestId(m_requestCounter);
    m_requestCounter = m_requestCounter < 0 ? 0 : m_requestCounter + 1;

    // The handler has no parent and deletes itself; the zero-delay single shot starts the post
    // from the event loop after this call returns.
    auto *handler = new QopHandler(&m_manager, request);
    QTimer::singleShot(0, handler, &QopHandler::postData);
    return true;
}
