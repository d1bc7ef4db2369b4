/*
 * Runs the job and printer-list commands through a MessageProcessor backed by a private cupsd
 * whose raw queues point at a listener told to hold, so a started job stays in progress.
 * initTestCase starts the listener and scheduler, creates two queues with one as default, and
 * waits until the PrinterManager knows the printers and the default before any test runs. Each
 * test sends JSON requests through reply() or listed() and compares the decoded answers with what
 * the scheduler holds. cleanupTestCase drops the processor, then the service, then stops the
 * scheduler.
 */
#include "adapter/printer_adapter_driver.h"
#include "message_processor.h"
#include "printer_manager.h"
#include "printer_info_ex.h"
#include "printing_service.h"
#include "processor_replies.h"
#include "private_cupsd.h"
#include "raw_print_listener.h"
#include "scripted_printing_service.h"
#include "temp_program_folder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Queue names made in this scheduler; the JSON requests below spell them literally, so they must
// stay in step.
const QString HoldQueue = QStringLiteral("ZR_HOLD");
const QString OtherQueue = QStringLiteral("ZR_OTHER");
const QString NewQueue = QStringLiteral("ZR_NEW");

// Document names of the queue's jobs in spooler order; a failed listing gives an empty list
// instead of failing the test.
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
    // Created in initTestCase once the scheduler has its queues, and reset before the scheduler
    // stops.
    std::unique_ptr<PrintingService> m_service;
    std::unique_ptr<MessageProcessor> m_processor;

    QJsonObject reply(const char *request)
    {
        // The spy exists before the request goes in, so a result signalled while the request is
        // handled is still seen.
        QSignalSpy replies(m_processor.get(), &MessageProcessor::resulted);
        return QJsonDocument::fromJson(processedReply(*m_processor, replies, json(request)).toUtf8()).object();
    }

    // The names a printer list answer gives (printers set up at once are
    // registered in any order), and its default printer.
    QString listed(const char *request)
    {
        const QJsonObject answer = reply(request);
        QStringList names;
        for (const QJsonValue &entry : answer.value(QLatin1String("printers")).toArray())
            names.append(entry.toObject().value(QLatin1String("name")).toString());
        // Sorting makes the comparison independent of registration order, e.g. "ZR_OTHER,ZR_HOLD"
        // becomes "ZR_HOLD,ZR_OTHER".
        names.sort();
        const QJsonValue defaultPrinter = answer.value(QLatin1String("defaultPrinter"));
        // An answer without defaultPrinter gives just the names; otherwise e.g. "ZR_HOLD,ZR_OTHER
        // / ZR_HOLD".
        return names.join(QLatin1Char(',')) + (defaultPrinter.isUndefined() ? QString() : " / " + defaultPrinter.toString());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_busyPrinter.listen());
        // Held before any queue points at the listener, so the first job sent cannot finish.
        m_busyPrinter.hold();
        ZR_START_PRIVATE_CUPSD(m_cupsd);
        QVERIFY2(m_cupsd.addRawQueue(HoldQueue, m_busyPrinter.port()), qPrintable(m_cupsd.errorString()));
        QVERIFY2(m_cupsd.addRawQueue(OtherQueue, m_busyPrinter.port()), qPrintable(m_cupsd.errorString()));
        // The default is set before the service starts, since the wait below also needs the
        // default printer to be known.
        QVERIFY2(m_cupsd.setDefaultQueue(HoldQueue), qPrintable(m_cupsd.errorString()));

        m_folder.useAllUsersProfile();
        m_service = std::make_unique<PrintingService>(
            &m_nam, PrinterManager::Adapters{new PrinterAdapterDriver, nullptr, nullptr});
        m_processor.reset(m_service->createMessageProcessor(QStringLiteral("http"), QStringLiteral("127.0.0.1")));
        PrinterManager *manager = m_service->printerManager();
        // Up to 30 s for the manager to learn both the list and the default, which every later
        // answer relies on.
        QTRY_VERIFY_WITH_TIMEOUT(manager->arePrintersKnown() && manager->isDefaultPrinterKnown(), 30000);
    }

    void cleanupTestCase()
    {
        // The processor came from the service, so it goes first; both go before the scheduler
        // stops.
        m_processor.reset();
        m_service.reset();
        m_cupsd.stop();
    }

    // The first job's printer never reads to the end, so it stays printing.
    void clearPrintJobsKeepsTheJobBeingPrinted()
    {
        PrinterInfoEx queue(HoldQueue);
        // J1 is sent alone and waited on until Processing, so it is the busy job when J2 and J3
        // join behind it.
        QVERIFY(queue.writeRawDataToPrinter(QStringLiteral("J1"), "first"));
        QTRY_VERIFY_WITH_TIMEOUT(queue.enumJobs().value_or(QVector<SpoolerJob>()).value(0).state
                                     == SpoolerJob::Processing,
                                 20000);
        QVERIFY(queue.writeRawDataToPrinter(QStringLiteral("J2"), "second"));
        QVERIFY(queue.writeRawDataToPrinter(QStringLiteral("J3"), "third"));

        // All three jobs sit in the spooler and none in memory.
        QCOMPARE(reply("{'cmd':'getPrinterInfo','printer':'ZR_HOLD'}").value(QLatin1String("printerInfo")),
                 QJsonValue(QJsonObject{{QStringLiteral("memoryTaskNum"), 0}, {QStringLiteral("printerTaskNum"), 3}}));

        // jobCount is 3 although J1 stays: the count covers every listed job, not only the
        // cancelled ones.
        QCOMPARE(reply("{'cmd':'clearPrintJobs','printer':'ZR_HOLD','requestID':'c1'}"),
                 QJsonDocument::fromJson(json("{'cmd':'clearPrintJobs','jobCount':3,'msg':'no error',"
                                              "'printer':'ZR_HOLD','requestID':'c1','status':'success'}")
                                             .toUtf8())
                     .object());
        // Polled, since the queue may still show J2 and J3 for a moment after the answer.
        QTRY_COMPARE(jobNames(queue), QStringList{"J1"});

        // An unknown queue name answers with msg "invalid printer".
        QCOMPARE(reply("{'cmd':'clearPrintJobs','printer':'ZR_NONE'}").value(QLatin1String("msg")),
                 QJsonValue(QStringLiteral("invalid printer")));

        // Let the held job go, so the scheduler stops at once.
        const int held = queue.enumJobs().value_or(QVector<SpoolerJob>()).value(0).id;
        // Cancelled through the Spooler directly because clearPrintJobs keeps it; left alone it
        // would keep the queue busy for later tests and shutdown.
        QVERIFY(Spooler::instance()->open(HoldQueue)->cancelJob(held));
        QTRY_COMPARE(queue.jobCount(), 0);
    }

    // Each change, once the client has heard of it, is in the next answer
    // of both lists, which were asked before it.
    void printerListsFollowTheSpooler_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("printers");
        QTest::addColumn<QString>("localPrinters");

        QTest::newRow("queue added") << "add" << "ZR_HOLD,ZR_NEW,ZR_OTHER / ZR_HOLD" << "ZR_HOLD,ZR_NEW,ZR_OTHER";
        QTest::newRow("default changed") << "default" << "ZR_HOLD,ZR_NEW,ZR_OTHER / ZR_NEW" << "ZR_HOLD,ZR_NEW,ZR_OTHER";
        QTest::newRow("queue removed") << "remove" << "ZR_HOLD,ZR_NEW / ZR_NEW" << "ZR_HOLD,ZR_NEW";
    }

    void printerListsFollowTheSpooler()
    {
        QFETCH(QString, change);
        QFETCH(QString, printers);
        QFETCH(QString, localPrinters);

        PrinterManager *manager = m_service->printerManager();
        // Both lists are answered once before the change, so the later answers show that an
        // earlier one does not stick.
        QVERIFY(!listed("{'cmd':'getPrinters'}").isEmpty());
        QVERIFY(!listed("{'cmd':'getLocalPrinters'}").isEmpty());
        // Spies are attached before the change so a quick signal is not missed.
        QSignalSpy added(manager, &PrinterManager::printerAdded);
        QSignalSpy deleted(manager, &PrinterManager::printerDeleted);
        if (change == "add") {
            QVERIFY2(m_cupsd.addRawQueue(NewQueue, m_busyPrinter.port()), qPrintable(m_cupsd.errorString()));
            QTRY_VERIFY_WITH_TIMEOUT(!added.isEmpty(), 30000);
        } else if (change == "default") {
            QVERIFY2(m_cupsd.setDefaultQueue(NewQueue), qPrintable(m_cupsd.errorString()));
            // Looked up again as pages ask for it.
            QTRY_COMPARE_WITH_TIMEOUT(manager->defaultPrinterName(), NewQueue, 30000);
        } else {
            QVERIFY2(m_cupsd.deleteQueue(OtherQueue), qPrintable(m_cupsd.errorString()));
            QTRY_VERIFY_WITH_TIMEOUT(!deleted.isEmpty(), 30000);
        }
        // getPrinters carries the default after " / "; getLocalPrinters gives names only.
        QCOMPARE(listed("{'cmd':'getPrinters'}"), printers);
        QCOMPARE(listed("{'cmd':'getLocalPrinters'}"), localPrinters);
    }
};

QTEST_GUILESS_MAIN(TestPrinterCommandsCups)
#include "tst_printer_commands_cups.moc"
