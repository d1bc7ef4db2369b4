#pragma once

#include "client_sandbox.h"
#include "client_socket.h"
#include "private_cupsd.h"

#include <QProcess>

// Starts the built client of the sandbox as a user starts it, on the private
// spooler, and waits until a page sees it list the queue; null with the
// reason otherwise.
inline QProcess *startListing(ClientSandbox &sandbox, const PrivateCupsd &cupsd, const QString &queue,
                              QString *error)
{
    if (!sandbox.isValid() || !sandbox.writeSettings()) {
        *error = QStringLiteral("no sandbox");
        return nullptr;
    }
    sandbox.useCupsd(cupsd);
    QProcess *process = sandbox.start();
    // That page leaves again.
    ClientSocket page;
    if (!page.connect(sandbox.webSocketUrl(), *process) || !page.waitForPrinter(queue)) {
        *error = QStringLiteral("the client did not list %1: %2").arg(queue, processOutput(process).right(2000));
        return nullptr;
    }
    return process;
}
