#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// Collects the records of one record type and sends them to the gateway as
// one batch per period (default 60 s). Each batch travels in a QopHandler of
// its own; nothing waits for its outcome.
// Pages decide what the records hold, so what waits for a batch is bounded
// in count and bytes: past either bound the oldest records go, and the next
// batch logs how many.
class QopClient : public QObject
{
    Q_OBJECT
public:
    // A busy station's minute of records several times over.
    static constexpr int MaxPendingRecords = 2000;
    static constexpr qint64 MaxPendingBytes = 2 * 1024 * 1024;
    // A post the gateway has not finished in this long counts as timed out,
    // so a batch in flight, with its retries, ends within a few minutes.
    static constexpr int TransferTimeoutMs = 30000;

    explicit QopClient(QObject *parent = nullptr);
    ~QopClient() override;

    void setType(const QString &type);
    QString type() const { return m_type; }
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }

    void addData(const QJsonObject &record);
    // The records waiting for the next batch as compact JSON, oldest first.
    const QList<QByteArray> &pendingRecords() const { return m_pendingRecords; }
    qint64 pendingBytes() const { return m_pendingBytes; }

    // Starts a handler for the batch; false when the gateway is not
    // configured and the batch was dropped.
    bool send(const QJsonObject &batch);

    // Batch period of clients made afterwards; tests shorten it.
    static int batchIntervalMs();
    static void setBatchIntervalMs(int milliseconds);
    // Called with the size of each batch before it is built; tests make it
    // throw std::bad_alloc. An empty function restores the default.
    static void setBatchReserveHook(const std::function<void(qint64)> &hook);

public slots:
    void sendQopData();

private:
    // The batch object's compact JSON, built from the records as they are
    // taken, so it exists once.
    QByteArray takeBatch();
    bool sendJson(const QByteArray &json);

    QTimer *m_timer = nullptr;
    QString m_type;
    int m_requestCounter = 0;
    bool m_enabled = true;
    QList<QByteArray> m_pendingRecords;
    qint64 m_pendingBytes = 0;
    int m_dropped = 0;
    QNetworkAccessManager m_manager;
};
