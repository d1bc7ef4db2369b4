#pragma once

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>
#include <functional>

// One signed call to the open-platform gateway. The environment (production
// or sandbox) is chosen from the "daily" debug switch when the request is
// made; its key, secret and host come from zr_services.ini. No input or
// output happens here.
class QopRequest
{
public:
    QopRequest();

    void setMethod(const QString &method);
    // Adds or replaces a parameter; "+" is removed from the name, and the
    // name "sign" is refused. The value is kept as it is.
    void insert(const QString &name, const QVariant &value);
    void insertJson(const QString &name, const QJsonObject &object);
    // The same with the object's compact JSON text already made.
    void insertJsonText(const QString &name, const QByteArray &compactJson);
    void setRequestId(int requestId);
    int requestId() const { return m_requestId; }

    // False when a key, secret or host of the environment is not configured;
    // ServicesConfig has then warned about the first missing one.
    bool isValid() const { return m_valid; }

    QString sign() const;
    // Each of these takes a new time stamp and signs again. The query holds
    // every name and value percent-encoded.
    QUrlQuery query();
    QByteArray body();
    QUrl urlWithQuery();
    QNetworkRequest request() const;

    QMap<QString, QString> parameters() const;

    // The clock behind "timestamp"; tests fix it. An empty function restores
    // the local time.
    static void setClock(const std::function<QDateTime()> &clock);

private:
    void insertUtf8(const QString &name, const QByteArray &value);
    // Sets "timestamp" and "request_id" and returns the signature.
    QString stampAndSign();

    // Values as UTF-8: a batch of records is held once, in its smallest form.
    QMap<QString, QByteArray> m_parameters;
    QString m_secret;
    QUrl m_url;
    int m_requestId = 0;
    QCryptographicHash::Algorithm m_algorithm = QCryptographicHash::Md5;
    bool m_valid = false;
};
