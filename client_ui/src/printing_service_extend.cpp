#include "printing_service_extend.h"

#include "configuration.h"
#include "general_config.h"
#include "global.h"
#include "local_identity.h"
#include "log_excerpt.h"
#include "printer/printer.h"
#include "remote_file.h"
#include "services_config.h"
#include "web_socket_config.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QUrl>

namespace {

constexpr int kFileServerTries = 10;

QString configurationUrl()
{
    const QString host = ServicesConfig::value(QStringLiteral("content"), QStringLiteral("host"));
    if (host.isEmpty())
        return QString();
    return QStringLiteral("https://") + host + PrintingServiceExtend::ConfigurationPath;
}

} // namespace

const QString PrintingServiceExtend::ConfigurationPath = QStringLiteral("/zarizaz-arire/printer/configuration.json");

PrintingServiceExtend::PrintingServiceExtend(QNetworkAccessManager *networkAccessManager,
                                             const PrinterManager::Adapters &adapters,
                                             DiscoverHelper *discoverHelper)
    : PrintingService(networkAccessManager, adapters, discoverHelper)
    , m_printDb(this, Global::programPath() + QStringLiteral("/resources/print.db"))
    , m_webSocketManager(this)
    , m_httpFileServer(outputPath(), false)
    , m_httpsFileServer(outputPath(), true)
{
    // The snapshot crosses to the assistant worker's thread.
    qRegisterMetaType<RemotePrinterConfiguration::PrinterSnapshot>();
    m_configurationRetry.setObjectName(QStringLiteral("configurationRetry"));
    m_configurationRetry.setSingleShot(true);
    m_configurationRetry.setInterval(ConfigurationRetryMs);
    connect(&m_configurationRetry, &QTimer::timeout, this, &PrintingServiceExtend::checkRemotePrinterConfiguration);

    loadTlsIdentity();
    QTimer::singleShot(0, this, &PrintingServiceExtend::checkRemotePrinterConfiguration);
}

PrintingServiceExtend::~PrintingServiceExtend() = default;

void PrintingServiceExtend::loadTlsIdentity()
{
    // The installation's own identity, made or renewed here before the
    // assistant worker installs its root; no key ships with the program.
    const QString folder = LocalIdentity::defaultFolder();
    const bool made = LocalIdentity::ensure(folder, QCoreApplication::organizationName());
    QFile certificateFile(LocalIdentity::serverCertPath(folder));
    QFile keyFile(LocalIdentity::serverKeyPath(folder));
    const QSslCertificate certificate = made && certificateFile.open(QIODevice::ReadOnly)
        ? QSslCertificate(&certificateFile, QSsl::Pem)
        : QSslCertificate();
    const QSslKey key = made && keyFile.open(QIODevice::ReadOnly)
        ? QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey)
        : QSslKey();
    if (certificate.isNull() || key.isNull()) {
        qCritical() << "Failed to open server certificates.";
        qWarning() << "The secure WebSocket and file servers are not started.";
        return;
    }
    m_sslConfiguration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_sslConfiguration.setLocalCertificate(certificate);
    m_sslConfiguration.setPrivateKey(key);
    m_sslConfiguration.setProtocol(QSsl::TlsV1_2OrLater);
}

bool PrintingServiceExtend::hasTlsIdentity() const
{
    return !m_sslConfiguration.localCertificate().isNull();
}

bool PrintingServiceExtend::init()
{
    if (!PrintingService::init()) {
        qInfo() << "Init PrintingService failed";
        return false;
    }
    if (!startHttpFileServer())
        return false;

    // Without an identity no handshake could complete: the secure servers
    // stay off and the plain ones serve alone.
    if (hasTlsIdentity()) {
        // The secure server searches from the configured port + 1, whatever
        // port the plain one found.
        const int port = Configuration::instance()->generalConfig()->localFileServerPort();
        if (!m_httpsFileServer.start(QHostAddress(QHostAddress::LocalHost), port + 1, kFileServerTries)) {
            qCritical() << "Failed to start https file server for localhost.";
            return false;
        }
        m_httpsFileServer.setSslConfiguration(m_sslConfiguration);
    }

    if (!m_webSocketManager.start(m_sslConfiguration))
        return false;
    m_printDb.init();
    return true;
}

bool PrintingServiceExtend::startHttpFileServer()
{
    Configuration *configuration = Configuration::instance();
    WebSocketConfig *socketConfig = configuration->webSocketConfig();
    const int port = configuration->generalConfig()->localFileServerPort();
    QHostAddress address = socketConfig->listenAddress();
    if (m_httpFileServer.start(address, port, kFileServerTries))
        return true;

    // An address the machine no longer has: fall back to the local host,
    // for the WebSocket servers started next and for every later run.
    qWarning() << "Failed to start http file server for" << address.toString();
    socketConfig->setListenAddress(QHostAddress(QHostAddress::LocalHost));
    socketConfig->sync();
    address = socketConfig->listenAddress();
    if (m_httpFileServer.start(address, port, kFileServerTries))
        return true;
    qCritical() << "Failed to start http file server for" << address.toString();
    return false;
}

std::tuple<Error, PrintTask *> PrintingServiceExtend::handlePrintTaskJson(const QByteArray &message,
                                                                        QJsonObject &request, const Site &site)
{
    const std::tuple<Error, PrintTask *> result = PrintingService::handlePrintTaskJson(message, request, site);
    const auto &[error, task] = result;
    if (error.code() == Error::NoError && task) {
        m_printDb.insertTask(message, task);
        task->setHttpPort(m_httpFileServer.serverPort());
        task->setHttpsPort(m_httpsFileServer.serverPort());
    }
    return result;
}

void PrintingServiceExtend::finish(PrintTask *task)
{
    m_printDb.insertDocuments(task);
    PrintingService::finish(task);
}

void PrintingServiceExtend::triggerError(PrintTask *task)
{
    emit taskErrorOccursed(task);
    // A spooler that was away holds no printer, whatever the setting: no one
    // need be at the machine for the printer to print again once the
    // spooler answers, and the tasks behind this one would wait for them.
    const Error error = task->error();
    if (error.isSpoolerAway())
        return;
    if (!error.isDeviceError() && !Configuration::instance()->generalConfig()->suspendPrintQueueOnTaskFailure())
        return;
    // The failure box holds the printer until it is answered: with nobody
    // to see it, every site's tasks there would wait for good.
    if (!hasDisplay()) {
        qWarning() << "No display: printer" << task->printerName() << "goes on after task"
                   << logExcerpt(task->taskID()) << "failed with" << error.code()
                   << ", the answer \"OK\" of the failure box nobody can see";
        return;
    }
    emit taskFailed(task);
}

void PrintingServiceExtend::closeConnections()
{
    connect(&m_webSocketManager, &WebSocketManager::closed, this, &PrintingService::printingServiceStoped,
            Qt::UniqueConnection);
    m_webSocketManager.closeAll(printerManager()->renderWaitMs());
}

void PrintingServiceExtend::checkRemotePrinterConfiguration()
{
    if (!Global::isVistaOrLater()) {
        qWarning() << "Unsupport system no need to check printer version.";
        return;
    }
    auto *file = new RemoteFile(QUrl(configurationUrl()), this);
    connect(file, &RemoteFile::finished, this, &PrintingServiceExtend::onPrinterVersionsDownloaded);
    file->download(networkAccessManager(), QNetworkRequest::AlwaysNetwork);
}

void PrintingServiceExtend::onPrinterVersionsDownloaded(bool ok)
{
    auto *file = qobject_cast<RemoteFile *>(sender());
    if (!file) {
        qCritical() << "Failed to get object form sender.";
        return;
    }
    if (ok) {
        emit remotePrinterConfigurationCheck(QString::fromUtf8(file->data()), printerSnapshot());
    } else {
        // A passing network fault must not end the checks for the whole run.
        qWarning() << "Failed to download printer versions.";
        m_configurationRetry.start();
    }
    file->deleteLater();
}

RemotePrinterConfiguration::PrinterSnapshot PrintingServiceExtend::printerSnapshot()
{
    RemotePrinterConfiguration::PrinterSnapshot snapshot;
    for (const Printer *printer : printerManager()->availablePrinters())
        snapshot.append({printer->printerName(), printer->makeAndModel(), printer->isRemote()});
    return snapshot;
}

void PrintingServiceExtend::updateDefaultPrintDataType(const QString &printerName, const QString &makeAndModel,
                                                       int type)
{
    Printer *printer = printerManager()->findPrinter(printerName);
    if (!printer)
        return;
    // A print data type stored in the printer's settings still wins.
    printer->setDefaultPrintDataType(type);
    qDebug() << "Update default printData type for printer" << printerName << makeAndModel << type;
}
