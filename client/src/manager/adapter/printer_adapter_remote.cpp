#include "printer_adapter_remote.h"

#include "configuration.h"
#include "printer/printer_with_remote.h"
#include "remote/remote_connection.h"
#include "remote/remote_message_processor.h"

#include <QtDebug>

PrinterAdapterRemote::PrinterAdapterRemote(QObject *parent)
    : PrinterAdapterNoDriver(parent)
{
    m_configSection = Configuration::instance()->remotePrinterConfig();
}

PrinterAdapterRemote::~PrinterAdapterRemote() = default;

// A name without a dotted address gives an empty host: its connection never
// opens and the printer's requests are refused as not connected.
Printer *PrinterAdapterRemote::newPrinter(NoDriverPrinterConfig::PrinterConfig &config)
{
    auto *printer = new PrinterWithRemote(config.name);
    const QString host = RemoteMessageProcessor::hostOfRemotePrinter(config.name);
    m_pool.add(host);
    RemoteConnection *connection = m_pool.get(host);
    printer->setConnection(connection);
    connection->addPrinter(printer);
    return printer;
}

void PrinterAdapterRemote::unbindPrinter(const QString &name)
{
    auto entry = m_printerById.find(name);
    // The id is the printer's name; a group written with another id is
    // still found by its printer.
    if (entry == m_printerById.end()) {
        entry = std::find_if(m_printerById.begin(), m_printerById.end(),
                             [&name](const Printer *printer) { return printer->printerName() == name; });
    }
    if (entry == m_printerById.end())
        return;
    auto *printer = qobject_cast<PrinterWithRemote *>(entry.value());
    if (!printer)
        return;
    m_printerById.erase(entry);
    RemoteConnection *connection = printer->connection();
    if (connection) {
        connection->removePrinter(printer);
        printer->setConnection(nullptr);
        m_pool.release(connection);
    }
}

void PrinterAdapterRemote::listUnAddedPrinters(const QString &host)
{
    RemoteConnection *connection = m_pool.get(host);
    disconnect(connection, &RemoteConnection::error, this, &PrinterAdapterRemote::onError);
    disconnect(connection, &RemoteConnection::getPrinters, this, &PrinterAdapterRemote::onGetPrinters);
    connect(connection, &RemoteConnection::error, this, &PrinterAdapterRemote::onError);
    connect(connection, &RemoteConnection::getPrinters, this, &PrinterAdapterRemote::onGetPrinters);

    switch (connection->state()) {
    case RemoteConnection::Connected:
        emit connection->updatePrinters();
        break;
    case RemoteConnection::Opening:
        // It asks for the printers itself once connected, or reports an error.
        break;
    case RemoteConnection::Down:
        // Nothing would answer before the link is back, if ever.
        answerListing(connection, {});
        break;
    }
}

void PrinterAdapterRemote::onError()
{
    if (auto *connection = qobject_cast<RemoteConnection *>(sender()))
        answerListing(connection, {});
}

void PrinterAdapterRemote::onGetPrinters(const QStringList &printers)
{
    if (auto *connection = qobject_cast<RemoteConnection *>(sender()))
        answerListing(connection, printers);
}

void PrinterAdapterRemote::answerListing(RemoteConnection *connection, const QStringList &printers)
{
    disconnect(connection, &RemoteConnection::error, this, &PrinterAdapterRemote::onError);
    disconnect(connection, &RemoteConnection::getPrinters, this, &PrinterAdapterRemote::onGetPrinters);
    emit unAddedPrinterList(processUnAddedPrinterList(printers));
    m_pool.release(connection);
}
