#pragma once

#include "http_file_server.h"
#include "print_db.h"
#include "printing_service.h"
#include "remote_printer_configuration.h"
#include "web_socket_manager.h"

#include <QSslConfiguration>
#include <QString>
#include <QTimer>

// The shell's printing service: adds the print database, the WebSocket
// servers, the plain and TLS file servers on the output folder with the TLS
// identity they share, the rule for which task errors stop a printer's
// queue (only with a display, where the failure box can resume it), and the
// download of the remote printer configuration. GUI thread.
class PrintingServiceExtend : public PrintingService
{
    Q_OBJECT
public:
    // Where a failed configuration download waits before the next try.
    static constexpr int ConfigurationRetryMs = 3600000;
    // The path of the configuration on the content host.
    static const QString ConfigurationPath;

    // Makes or renews the TLS identity and loads it; the first configuration
    // download follows on
    // the first turn of the event loop. The printer manager takes the
    // adapters and the discovery helper over.
    explicit PrintingServiceExtend(QNetworkAccessManager *networkAccessManager,
                                   const PrinterManager::Adapters &adapters = {},
                                   DiscoverHelper *discoverHelper = nullptr);
    ~PrintingServiceExtend() override;

    PrintDb *printDb() { return &m_printDb; }
    // Empty when the identity could not be made or loaded.
    QSslConfiguration sslConfiguration() const { return m_sslConfiguration; }
    bool hasTlsIdentity() const;
    WebSocketManager *webSocketManager() { return &m_webSocketManager; }
    HttpFileServer *httpFileServer() { return &m_httpFileServer; }
    HttpFileServer *httpsFileServer() { return &m_httpsFileServer; }
    // Armed only after a failed download.
    QTimer *configurationRetryTimer() { return &m_configurationRetry; }

    // What the printer manager lists now, in its order.
    RemotePrinterConfiguration::PrinterSnapshot printerSnapshot();

public slots:
    // Starts the base, the file servers (with the listen-address fallback),
    // the WebSocket servers and the database; ports stay fixed from then on.
    // The two secure servers start only with a TLS identity.
    bool init() override;
    // The base's answer; an accepted task is recorded with the request text
    // and carries the file servers' actual ports.
    std::tuple<Error, PrintTask *> handlePrintTaskJson(const QByteArray &message, QJsonObject &request,
                                                       const Site &site = Site()) override;
    // The documents are stored before the base lets the task go.
    void finish(PrintTask *task) override;
    void triggerError(PrintTask *task) override;
    // Closes the WebSocket connections, waiting for them as long as for a
    // render at shut-down.
    void closeConnections() override;

    void checkRemotePrinterConfiguration();
    void onPrinterVersionsDownloaded(bool ok);
    void updateDefaultPrintDataType(const QString &printerName, const QString &makeAndModel, int type);

signals:
    // The downloaded document, with the printers it is to be applied to.
    void remotePrinterConfigurationCheck(const QString &text,
                                         const RemotePrinterConfiguration::PrinterSnapshot &printers);

private:
    void loadTlsIdentity();
    bool startHttpFileServer();

    PrintDb m_printDb;
    QSslConfiguration m_sslConfiguration;
    WebSocketManager m_webSocketManager;
    HttpFileServer m_httpFileServer;
    HttpFileServer m_httpsFileServer;
    QTimer m_configurationRetry;
};
