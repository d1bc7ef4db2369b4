#pragma once

#include "printer.h"

#include <QPointer>

class RemoteConnection;

// A printer of a LAN peer: its tasks' requests go to the peer over the
// connection shared by all printers of that peer. GUI thread only.
class PrinterWithRemote : public Printer
{
    Q_OBJECT
public:
    explicit PrinterWithRemote(const QString &name);
    ~PrinterWithRemote() override;

    // Sends the bytes as one text message; 0 when the peer is not reachable.
    qint64 writeRawData(const QString &taskID, QByteArray &data) override;

    void setConnection(RemoteConnection *connection) { m_connection = connection; }
    RemoteConnection *connection() const { return m_connection; }

private:
    QPointer<RemoteConnection> m_connection;
};
