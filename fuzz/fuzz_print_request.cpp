// Reads the input as the JSON text of a "print" request (see
// fuzz_content_keys.h for the seals) and takes it through the preprocessor
// and, when that accepts it, the task factory's checks and task set-up for a
// driver printer and a LAN peer's printer. Tasks are made, never started.

#include "fuzz_content_keys.h"
#include "fuzz_printers.h"
#include "fuzz_qt_init.h"
#include "print_task_factory.h"
#include "print_task_preprocessor.h"
#include "printing_service.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>

#include <memory>

namespace {

struct Fixture
{
    Fixture()
    {
        FuzzContentKeys::install();
        service = std::make_unique<PrintingService>(&network);
        printers = std::make_unique<FuzzPrinters>(*service->printerManager());
        preprocessor = std::make_unique<PrintTaskPreprocessor>();
    }

    QNetworkAccessManager network;
    std::unique_ptr<PrintingService> service;
    std::unique_ptr<FuzzPrinters> printers;
    std::unique_ptr<PrintTaskPreprocessor> preprocessor;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    static Fixture *fixture = new Fixture;
    const QByteArray text = FuzzContentKeys::sealedText(QByteArray(reinterpret_cast<const char *>(bytes), int(size)));
    QJsonObject request = QJsonDocument::fromJson(text).object();
    PrintTask::TaskData data;
    const Error error = fixture->preprocessor->process(request, data, [] { return FuzzPrinters::desk; });
    if (error.code() == Error::NoError) {
        auto [created, task] = PrintTaskFactory::generatePrintTask(data, fixture->service.get());
        Q_UNUSED(created)
        delete task;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
