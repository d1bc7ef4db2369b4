/*
 * Stands for a peer's printer: the constructor gives it fixed remote traits and no data types, and
 * each task's bytes go as UTF-8 text over a connection set from outside.
 */
#include "printer_with_remote.h"

#include "adapter/remote/remote_connection.h"
#include "log_excerpt.h"

#include <QtDebug>

PrinterWithRemote::PrinterWithRemote(const QString &name)
    : Printer(name)
{
    setMakeAndModel(QStringLiteral("Remote"));
    setKind(RemoteKind);
    setRemote(true);
    setDuplexModes({QPrinter::DuplexNone});
    setPrintDataTypes({});
}

PrinterWithRemote::~PrinterWithRemote()
{
    // The connection must not route replies to a queue that is going.
    if (m_connection)
        m_connection->removePrinter(this);
}

qint64 PrinterWithRemote::writeRawData(const QString &taskID, QByteArray &data)
{
    // QPointer reads null once the connection object is destroyed, so a deleted connection and a
    // disconnected one both end in the 0 return.
    if (m_connection && m_connection->isConnected())
        return m_connection->sendTextMessage(QString::fromUtf8(data));
    qDebug() << "not connected" << logExcerpt(taskID) << data.size();
    return 0;
}
