#include "message_processor.h"
#include "printer_info_ex.h"
#include "printing_service.h"
#include "processor_replies.h"
#include "private_cupsd.h"
#include "raw_print_listener.h"
#include "scripted_printing_service.h"
#include "temp_program_folder.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

const QString HoldQueue = QStringLiteral("ZR_HOLD");

QStringList jobNames(PrinterInfoEx &queue)
{
    QStringList names;
    for (const SpoolerJob &job : queue.enumJobs().value_or(QVector<SpoolerJob>()))
        names.append(job.documentName);
    return names;
}

} // namespace

// The job commands against a cupsd of the test's own.
class TestPrinterCommandsCups : public QObject
{
    Q_OBJECT

private:
    PrivateCupsd m_cupsd;
    RawPrintListener m_busyPrinter;
    TempProgramFolder m_folder;
    QNetworkAccessManager m_nam;
    std::unique_ptr<PrintingService> m_service;
    std::unique_ptr<MessageProcessor> m_processor;

    QJsonObject reply(const char *request)
    {
        QSignalSpy replies(m_processor.get(), &MessageProcessor::resulted);
        return QJsonDocument::fromJson(processedReply(*m_processor, replies, json(request)).toUtf8()).object();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_busyPrinter.listen());
        m_busyPrinter.hold();
        ZR_START_PRIVATE_CUPSD(m_cupsd);
        QVERIFY2(m_cupsd.addRawQueue(HoldQueue, m_busyPrinter.port()), qPrintable(m_cupsd.errorString()));

        m_folder.useAllUsersProfile();
        m_service = std::make_unique<PrintingService>(&m_nam);
        m_processor.reset(m_service->createMessageProcessor(QStringLiteral("http"), QStringLiteral("127.0.0.1")));
    }

    void cleanupTestCase()
    {
        m_processor.reset();
        m_service.reset();
        m_cupsd.stop();
    }

    // The first job's printer never reads to the end, so it stays printing.
    void clearPrintJobsKeepsTheJobBeingPrinted()
    {
        PrinterInfoEx queue(HoldQueue);
        QVERIFY(queue.writeRawDataToPrinter(QStringLiteral("J1"), "first"));
        QTRY_VERIFY_WITH_TIMEOUT(queue.enumJobs().value_or(QVector<SpoolerJob>()).value(0).state
                                     == SpoolerJob::Processing,
                                 20000);
        QVERIFY(queue.writeRawDataToPrinter(QStringLiteral("J2"), "second"));
        QVERIFY(queue.writeRawDataToPrinter(QStringLiteral("J3"), "third"));

        QCOMPARE(reply("{'cmd':'getPrinterInfo','printer':'ZR_HOLD'}").value(QLatin1String("printerInfo")),
                 QJsonValue(QJsonObject{{QStringLiteral("memoryTaskNum"), 0}, {QStringLiteral("printerTaskNum"), 3}}));

        QCOMPARE(reply("{'cmd':'clearPrintJobs','printer':'ZR_HOLD','requestID':'c1'}"),
                 QJsonDocument::fromJson(json("{'cmd':'clearPrintJobs','jobCount':3,'msg':'no error',"
                                              "'printer':'ZR_HOLD','requestID':'c1','status':'success'}")
                                             .toUtf8())
                     .object());
        QTRY_COMPARE(jobNames(queue), QStringList{"J1"});

        QCOMPARE(reply("{'cmd':'clearPrintJobs','printer':'ZR_NONE'}").value(QLatin1String("msg")),
                 QJsonValue(QStringLiteral("invalid printer")));

        // Let the held job go, so the scheduler stops at once.
        const int held = queue.enumJobs().value_or(QVector<SpoolerJob>()).value(0).id;
        QVERIFY(Spooler::instance()->open(HoldQueue)->cancelJob(held));
        QTRY_COMPARE(queue.jobCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPrinterCommandsCups)
#include "tst_printer_commands_cups.moc"
