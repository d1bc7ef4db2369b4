// Reads the input as what a web page sends over one connection: text
// messages split at NUL bytes (see fuzz_content_keys.h for the seals), each
// handled by the request protocol of a printing service that has a driver
// printer and a LAN peer's printer. Accepted tasks are queued but never run:
// nothing is downloaded or printed, and no spooler is reachable.

#include "fuzz_content_keys.h"
#include "fuzz_printers.h"
#include "fuzz_qt_init.h"
#include "message_processor.h"
#include "print_task_factory.h"
#include "printing_service.h"
#include "recording_task.h"

#include <QCoreApplication>
#include <QList>
#include <QNetworkAccessManager>

#include <memory>

namespace {

// Messages of one input: enough for a task to be asked about, restarted,
// cleared and repeated.
const int kMaxMessages = 8;

void setUp()
{
    FuzzContentKeys::install();
    PrintTaskFactory::setTaskMaker(
        [](PrintTaskFactory::Kind, const PrintTask::TaskData &data, PrintingService *, Printer *printer) {
            return new RecordingTask(data, printer);
        });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    static const bool ready = (setUp(), true);
    Q_UNUSED(ready)
    static QNetworkAccessManager network;
    static PrintingService service(&network);

    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), int(size));
    const QList<QByteArray> messages = input.split('\0').mid(0, kMaxMessages);

    // Printers of its own per input: the tasks of one input never reach the next.
    FuzzPrinters printers(*service.printerManager());
    std::unique_ptr<MessageProcessor> processor(
        service.createMessageProcessor(QStringLiteral("https"), QStringLiteral("shop.test")));
    for (const QByteArray &message : messages)
        processor->process(QString::fromUtf8(FuzzContentKeys::sealedText(message)));
    QCoreApplication::processEvents();
    processor.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
