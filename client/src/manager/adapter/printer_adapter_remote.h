#pragma once

#include "printer_adapter_no_driver.h"
#include "remote/remote_connection_pool.h"

#include <QHostAddress>

class RemoteConnection;

// The printers that LAN peers share, remembered in the Remote_Printer
// section under their remote printer names. All printers of one peer send
// through one pooled connection; listing a peer's printers borrows that
// connection or opens a short-lived one. GUI thread only.
class PrinterAdapterRemote : public PrinterAdapterNoDriver
{
    Q_OBJECT
public:
    explicit PrinterAdapterRemote(QObject *parent = nullptr);
    // Ends every connection; the printers' links to them clear themselves.
    ~PrinterAdapterRemote() override;

    // A printer bound both ways to the pooled connection of its host.
    Printer *newPrinter(NoDriverPrinterConfig::PrinterConfig &config) override;
    // Unbinds the printer and hands its connection back.
    void unbindPrinter(const QString &name) override;

    const RemoteConnectionPool &connectionPool() const { return m_pool; }

public slots:
    // Peer printers are only ever added by the user.
    void refresh() override {}
    // Answers with unAddedPrinterList: the host's printers not added yet,
    // or an empty list when the host cannot be asked.
    void listUnAddedPrinters(const QString &host) override;

    // A LAN peer was heard: its link, if down, need not wait to reopen.
    void peerHeard(const QHostAddress &address) { m_pool.peerHeard(address); }
    void onError();
    void onGetPrinters(const QStringList &printers);

private:
    void answerListing(RemoteConnection *connection, const QStringList &printers);

    RemoteConnectionPool m_pool;
};
