// Reads the input as what LAN peers send, split at NUL bytes: each part is
// taken once as a discovery datagram from a loopback sender and once as a
// text message on the link to a peer whose printer holds two tasks (T1, T2)
// that replies may name. Nothing is sent: the helper has no socket and the
// link never opens, so the tasks have failed to send before replies come,
// as when a link drops; the peer's replies still reach them.

#include "discover_helper.h"
#include "discover_message_processor.h"
#include "fuzz_printers.h"
#include "fuzz_qt_init.h"
#include "printing_service.h"
#include "request_data.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QList>
#include <QNetworkAccessManager>


namespace {

const int kMaxMessages = 8;

PrintTask::TaskData taskData(const QString &taskID)
{
    const QJsonObject content = templateContent(QUrl(QStringLiteral("https://gw.test/template/standard/42")),
                                                {{QStringLiteral("a"), 1}});
    PrintTask::TaskData data = requestData(FuzzPrinters::peer, {{content}});
    data.taskID = taskID;
    data.documents[0].rawContents = data.documents[0].contents;
    return data;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    static QNetworkAccessManager network;
    static PrintingService service(&network);
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), int(size));
    const QList<QByteArray> messages = input.split('\0').mid(0, kMaxMessages);

    DiscoverHelper helper;
    DiscoverMessageProcessor discovery(&helper);
    for (const QByteArray &datagram : messages)
        discovery.process(datagram, QHostAddress::LocalHost, 13529);
    for (const QString &name : helper.clientNames())
        helper.clientAddress(name);

    // A printer of its own per input: the tasks of one input never reach the next.
    FuzzPrinters printers(*service.printerManager());
    PrinterWithRemote *printer = printers.peerPrinter();
    // No address in the host: the link stays down and sends nothing.
    RemoteConnection connection{QString()};
    printer->setConnection(&connection);
    connection.addPrinter(printer);
    for (const QString &taskID : {QStringLiteral("T1"), QStringLiteral("T2")}) {
        PrintTask::TaskData data = taskData(taskID);
        if (PrintTask *task = std::get<1>(service.handlePrintTaskData(data))) {
            task->start();
            task->addToQueue();
        }
        QCoreApplication::processEvents();
    }
    for (const QByteArray &message : messages)
        connection.textMessageReceived(QString::fromUtf8(message));
    QCoreApplication::processEvents();
    connection.removePrinter(printer);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
