#pragma once

#include <QHostAddress>
#include <QSslConfiguration>
#include <QTcpServer>

class QDataStream;

// A tiny HTTP/1.0 server for what the client produced: one GET per
// connection, either the "check.json" status probe (optionally JSONP) or a
// file below the root folder. The secure variant wraps every connection in
// TLS. GUI thread only; each request is handled within one readyRead.
class HttpFileServer : public QTcpServer
{
    Q_OBJECT

public:
    HttpFileServer(const QString &rootPath, bool secure, QObject *parent = nullptr);

    void setSslConfiguration(const QSslConfiguration &configuration);
    // Listens on port, else on the following ports, up to tries more.
    bool start(const QHostAddress &address, int port, int tries);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private slots:
    void procNewConnection();
    void procReq();
    void procDisconnected();

private:
    bool procFileReq(QDataStream &stream, const QString &path);
    // The cleaned path when it lies inside the root folder, else empty.
    QString pathInsideRoot(const QString &path) const;

    QString m_rootPath;
    bool m_secure = false;
    QSslConfiguration m_sslConfiguration;
};
