#pragma once

#include "adapter/remote/remote_connection.h"
#include "configuration.h"
#include "general_config.h"
#include "printer/printer_with_remote.h"
#include "printer_manager.h"
#include "fake_printer.h"

#include <QPointer>

// The printers requests may name, registered for the life of the object: a
// driver printer, the default, and a LAN peer's printer that is never
// connected. Their tasks go with them. All printers share one render thread,
// as the setting allows, and one printer outside the manager lives as long
// as the process so that the thread is not stopped and started per input:
// that costs more than the input itself.
class FuzzPrinters
{
public:
    inline static const QString desk = QStringLiteral("Desk");
    inline static const QString peer = QStringLiteral("ZRPrinter\\127.0.0.1\\Peer");

    explicit FuzzPrinters(PrinterManager &manager)
        : m_manager((useSharedRenderThread(), manager))
        , m_desk(new FakePrinter(desk, FakePrinter::driverTypes(), FakePrinter::allDuplexModes()))
        , m_peer(new PrinterWithRemote(peer))
    {
        m_manager.addPrinter(desk, m_desk);
        m_manager.addPrinter(peer, m_peer);
    }

    ~FuzzPrinters()
    {
        // Owned here: the manager forgets them rather than keeping them.
        m_manager.releasePrinter(desk);
        m_manager.releasePrinter(peer);
        // The client's driver printers outlive the manager's spooler calls,
        // which may still read this one.
        m_manager.waitForSpoolerCalls();
        delete m_desk;
        delete m_peer;
    }

    FuzzPrinters(const FuzzPrinters &) = delete;
    FuzzPrinters &operator=(const FuzzPrinters &) = delete;

    PrinterWithRemote *peerPrinter() const { return m_peer; }

private:
    static void useSharedRenderThread()
    {
        static const Printer *const keeper = [] {
            Configuration::instance()->generalConfig()->setIsMultithread(false);
            return new Printer(QStringLiteral("Keeper"));
        }();
        Q_UNUSED(keeper)
    }

    PrinterManager &m_manager;
    QPointer<Printer> m_desk;
    QPointer<PrinterWithRemote> m_peer;
};
