#pragma once

#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

// Collects the records of one record type and sends them to the gateway as
// one batch per period (default 60 s). Each batch travels in a QopHandler of
// its own; nothing waits for its outcome.
class QopClient : public QObject
{
    Q_OBJECT
public:
    explicit QopClient(QObject *parent = nullptr);
    ~QopClient() override;

    void setType(const QString &type);
    QString type() const { return m_type; }
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }

    void addData(const QJsonObject &record);
    // The records waiting for the next batch, oldest first.
    const QList<QVariant> &pendingRecords() const { return m_pendingRecords; }

    // Starts a handler for the batch; false when the gateway is not
    // configured and the batch was dropped.
    bool send(const QJsonObject &batch);

    // Batch period of clients made afterwards; tests shorten it.
    static int batchIntervalMs();
    static void setBatchIntervalMs(int milliseconds);

public slots:
    void sendQopData();

private:
    QTimer *m_timer = nullptr;
    QString m_type;
    int m_requestCounter = 0;
    bool m_enabled = true;
    QList<QVariant> m_pendingRecords;
    QNetworkAccessManager m_manager;
};
