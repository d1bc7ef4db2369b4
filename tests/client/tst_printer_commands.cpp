/*
 * Tests the printer commands of a MessageProcessor, sending request text and comparing reply text,
 * against a FakeSpooler and a PrintingService. init rebuilds the setup for every test: it removes
 * stored settings groups for every printer name used, fills the spooler with jobs and failure
 * cases, and registers three printers. These are a remote printer, a share-style name and a
 * configured local PaperPrinter, added out of name order. The process waits until the default
 * printer is looked up and empties the log. cleanup tears everything down in reverse order. The
 * tests cover listing, info, config dialog, get and set of config (including what reaches the
 * settings file), and clearing jobs and tasks.
 */
#include "configuration.h"
#include "fake_spooler.h"
#include "log_capture.h"
#include "message_processor.h"
#include "adapter/remote/remote_connection.h"
#include "printer/printer_with_remote.h"
#include "processor_replies.h"
#include "scripted_printing_service.h"
#include "temp_program_folder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// The local printer that init configures and makes the spooler's default.
const QString kLocal = QStringLiteral("P1");
const QString kPeer = QStringLiteral("R1");
// Two backslashes, "srv", a backslash and "p": a share-style name that the local list leaves out.
const QString kShared = QStringLiteral("\\\\srv\\p");
// The log line that the "logged" column of commands_data checks for.
const QString kPrinterMissing = QStringLiteral("Parse json data but can't find printer.");

// A printer with a paper size of its own that records every size it is given.
class PaperPrinter : public Printer
{
public:
    using Printer::Printer;

    // Reports the last size set, starting at 100 by 150, which the "config" row expects.
    QSizeF getPaperSize() override { return paper; }
    bool setPaperSize(const QSizeF &millimetres) override
    {
        // Every request is recorded and always succeeds, so setPaperSize can check exactly which
        // sizes arrived.
        requested.append(millimetres);
        paper = millimetres;
        return true;
    }

    QSizeF paper{100, 150};
    QVector<QSizeF> requested;
};

SpoolerJob pendingJob(int id)
{
    // Only the id is set; the other fields keep their defaults.
    SpoolerJob job;
    job.id = id;
    return job;
}

} // namespace

class TestPrinterCommands : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    QNetworkAccessManager m_nam;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<FakeSpooler> m_spooler;
    // Created in init and deleted in cleanup, so each test gets a fresh service.
    PrintingService *m_service = nullptr;
    // Kept so tests can read and change the PaperPrinters directly after registering them.
    PaperPrinter *m_local = nullptr;
    PaperPrinter *m_shared = nullptr;
    std::unique_ptr<MessageProcessor> m_processor;
    std::unique_ptr<QSignalSpy> m_replies;

    QString reply(const QString &request)
    {
        // Sends the request through the processor and returns the reply text that the spy catches.
        return processedReply(*m_processor, *m_replies, request);
    }

    QJsonObject replyObject(const QString &request)
    {
        return QJsonDocument::fromJson(reply(request).toUtf8()).object();
    }

    // The reply's text to a "setPrinterConfig" with the keys (an object in
    // single-quoted JSON) for the printer.
    QString setConfig(const QString &printer, const QString &keys)
    {
        QJsonObject config = QJsonDocument::fromJson(json(qPrintable(keys)).toUtf8()).object();
        // Inserted after parsing, so it replaces any "name" in the keys.
        config.insert(QStringLiteral("name"), printer);
        const QJsonObject request{{QStringLiteral("cmd"), QStringLiteral("setPrinterConfig")},
                                  {QStringLiteral("printer"), config}};
        return replyObject(QString::fromUtf8(QJsonDocument(request).toJson()))
            .value(QLatin1String("msg"))
            .toString();
    }

private slots:
    void initTestCase()
    {
        m_folder.useAllUsersProfile();
        // Created once and emptied in each init, so each test sees only its own log lines.
        m_log = std::make_unique<LogCapture>();
    }

    void init()
    {
        SettingsStore *settings = Configuration::instance()->settings();
        // Removes every name a test may register or rename to, so config saved by one test never
        // reaches the next.
        for (const QString &name : {kLocal, kPeer, kShared, QStringLiteral("P2"), QStringLiteral("P3"),
                                    QStringLiteral("P4"), QStringLiteral("\\\\srv\\q")})
            settings->remove(AbstractConfig::encodeGroupName(name));

        m_spooler = std::make_unique<FakeSpooler>();
        m_spooler->setDefaultPrinter(kLocal);
        // The two pending jobs make P1's printerTaskNum 2.
        m_spooler->printers[kLocal].jobs = {pendingJob(1), pendingJob(2)};
        // Job listing fails for "Broken", which the replies report as -1.
        m_spooler->printers[QStringLiteral("Broken")].failListing = true;
        m_spooler->printers[QStringLiteral("Stuck")].jobs = {pendingJob(7)};
        // The spooler refuses to cancel job 7 on "Stuck".
        m_spooler->printers[QStringLiteral("Stuck")].refusedCancels = {7};

        m_service = new PrintingService(&m_nam);
        // Registered out of name order.
        PrinterManager *manager = m_service->printerManager();
        // Registered in the order R1, share, P1; list replies follow this order, not name order.
        manager->addPrinter(kPeer, new PrinterWithRemote(kPeer));
        m_shared = new PaperPrinter(kShared);
        manager->addPrinter(kShared, m_shared);
        m_local = new PaperPrinter(kLocal);
        // These values appear in the "config" row and the P1 list entries.
        m_local->setPrinterType(QStringLiteral("thermal"));
        m_local->setNeedTopLogo(true);
        m_local->setOrientation(1);
        m_local->setOffset(QPointF(1.5, -2));
        manager->addPrinter(kLocal, m_local);

        // The processor is made for a client connecting over "http" from 127.0.0.1.
        m_processor.reset(m_service->createMessageProcessor(QStringLiteral("http"), QStringLiteral("127.0.0.1")));
        m_replies = std::make_unique<QSignalSpy>(m_processor.get(), &MessageProcessor::resulted);
        // The default printer is found asynchronously, so the wait keeps early requests from
        // reading an empty default.
        QTRY_COMPARE(manager->defaultPrinterName(), kLocal);
        // Drops the set-up's log lines.
        m_log->take();
    }

    void cleanup()
    {
        // The spy watches the processor and the processor comes from the service, so they go
        // first; deferred deletes run last.
        m_replies.reset();
        m_processor.reset();
        delete m_service;
        m_spooler.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void commands_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("expected");
        // The spooler's default for the row; "shown" is the name that the config dialog signal
        // must carry, empty when none is expected.
        QTest::addColumn<QString>("defaultPrinter");
        QTest::addColumn<bool>("noPrinters");
        QTest::addColumn<bool>("logged");
        QTest::addColumn<QString>("shown");

        const QString p1 = kLocal;
        // Returns the test data row so the remaining columns can be chained after the two JSON
        // texts.
        const auto row = [](const char *name, const char *request, const char *expected) -> QTestData & {
            return QTest::newRow(name) << json(request) << json(expected);
        };

        // Printers with no printer type are reported as "other".
        row("printers in registration order", "{'cmd':'getPrinters'}",
            R"({'cmd':'getPrinters','defaultPrinter':'P1','msg':'no error','printers':[)"
            R"({'name':'R1','status':'enable','type':'other'},)"
            R"({'name':'\\\\srv\\p','status':'enable','type':'other'},)"
            R"({'name':'P1','status':'enable','type':'thermal'}],'status':'success'})")
            << p1 << false << false << "";
        // With no printers, defaultPrinter is empty even though the spooler still names P1.
        row("no printers", "{'cmd':'getPrinters'}",
            "{'cmd':'getPrinters','defaultPrinter':'','msg':'no error','printers':[],'status':'success'}")
            << p1 << true << false << "";
        // The local list leaves out remote R1 and the share.
        row("local printers", "{'cmd':'getLocalPrinters'}",
            "{'cmd':'getLocalPrinters','msg':'no error','printers':[{'name':'P1','status':'enable','type':'thermal'}],'status':'success'}")
            << p1 << false << false << "";
        // requestID is echoed as given, even when it is an object, and the task's taskID is lifted
        // to the top level.
        row("printers with the request's keys", "{'cmd':'getLocalPrinters','requestID':{'printers':[]},'task':{'taskID':'t'}}",
            "{'cmd':'getLocalPrinters','msg':'no error','printers':[{'name':'P1','status':'enable','type':'thermal'}],"
            "'requestID':{'printers':[]},'status':'success','taskID':'t'}")
            << p1 << false << false << "";

        // printerTaskNum counts spooler jobs (2); memoryTaskNum counts the printer's own
        // unfinished tasks (0).
        row("info counts spooler jobs", "{'cmd':'getPrinterInfo','printer':'P1'}",
            "{'cmd':'getPrinterInfo','msg':'no error','printer':'P1','printerInfo':{'memoryTaskNum':0,'printerTaskNum':2},'status':'success'}")
            << p1 << false << false << "";
        row("info of empty name", "{'cmd':'getPrinterInfo','printer':''}",
            "{'cmd':'getPrinterInfo','msg':'no error','printer':'','printerInfo':{'memoryTaskNum':0,'printerTaskNum':0},'status':'success'}")
            << p1 << false << false << "";
        // A non-string printer value is read as an empty name and still succeeds.
        row("info of a number reads empty", "{'cmd':'getPrinterInfo','printer':5}",
            "{'cmd':'getPrinterInfo','msg':'no error','printer':'','printerInfo':{'memoryTaskNum':0,'printerTaskNum':0},'status':'success'}")
            << p1 << false << false << "";
        // A failed job listing is reported as -1 with status success.
        row("info with failed listing", "{'cmd':'getPrinterInfo','printer':'Broken'}",
            "{'cmd':'getPrinterInfo','msg':'no error','printer':'Broken','printerInfo':{'memoryTaskNum':0,'printerTaskNum':-1},'status':'success'}")
            << p1 << false << false << "";
        row("info without key", "{'cmd':'getPrinterInfo'}",
            "{'cmd':'getPrinterInfo','msg':'invalid printer','status':'failed'}")
            << p1 << false << false << "";

        // With no printer key the dialog opens for the default printer, and
        // showPrinterConfigCommand carries P1.
        row("config dialog of default", "{'cmd':'printerConfig'}",
            "{'cmd':'printerConfig','msg':'no error','status':'success'}") << p1 << false << false << p1;
        // A default that is not registered fails, and no signal is emitted.
        row("config dialog of unknown default", "{'cmd':'printerConfig'}",
            "{'cmd':'printerConfig','msg':'invalid printer','status':'failed'}")
            << "Elsewhere" << false << false << "";
        row("config dialog of named", "{'cmd':'printerConfig','printer':'R1'}",
            "{'cmd':'printerConfig','msg':'no error','status':'success'}") << p1 << false << false << kPeer;
        row("config dialog of unknown", "{'cmd':'printerConfig','printer':'Nope'}",
            "{'cmd':'printerConfig','msg':'invalid printer','status':'failed'}") << p1 << false << false << "";

        row("set without printer", "{'cmd':'setPrinterConfig'}",
            "{'cmd':'setPrinterConfig','msg':'invalid printer','status':'failed'}") << p1 << false << true << "";
        row("set unknown", "{'cmd':'setPrinterConfig','printer':{'name':'Nope'}}",
            "{'cmd':'setPrinterConfig','msg':'invalid printer','status':'failed'}") << p1 << false << false << "";
        row("set with a name only", "{'cmd':'setPrinterConfig','printer':'P1'}",
            "{'cmd':'setPrinterConfig','msg':'invalid printer','status':'failed'}") << p1 << false << false << "";

        // Offsets, logo and orientation come from the values set in init; paperSize comes from
        // PaperPrinter.
        row("config", "{'cmd':'getPrinterConfig','printer':'P1'}",
            "{'cmd':'getPrinterConfig','msg':'no error','printer':{'autoOrientation':true,'autoPageSize':false,"
            "'forceNoPageMargins':false,'horizontalOffset':1.5,'name':'P1','needBottomLogo':false,'needTopLogo':true,"
            "'orientation':1,'paperSize':{'height':150,'width':100},'verticalOffset':-2},'status':'success'}")
            << p1 << false << false << "";
        // R1 is not a PaperPrinter, so it reports a 0 by 0 paper size and default settings.
        row("config of sizeless printer", "{'cmd':'getPrinterConfig','printer':'R1'}",
            "{'cmd':'getPrinterConfig','msg':'no error','printer':{'autoOrientation':true,'autoPageSize':false,"
            "'forceNoPageMargins':false,'horizontalOffset':0,'name':'R1','needBottomLogo':false,'needTopLogo':false,"
            "'orientation':0,'paperSize':{'height':0,'width':0},'verticalOffset':0},'status':'success'}")
            << p1 << false << false << "";
        row("config without key", "{'cmd':'getPrinterConfig'}",
            "{'cmd':'getPrinterConfig','msg':'invalid printer','status':'failed'}") << p1 << false << true << "";
        row("config of empty name", "{'cmd':'getPrinterConfig','printer':''}",
            "{'cmd':'getPrinterConfig','msg':'invalid printer','status':'failed'}") << p1 << false << true << "";
        row("config of unknown", "{'cmd':'getPrinterConfig','printer':'Nope'}",
            "{'cmd':'getPrinterConfig','msg':'invalid printer','status':'failed'}") << p1 << false << false << "";

        row("clear jobs of unknown", "{'cmd':'clearPrintJobs','printer':'Nope'}",
            "{'cmd':'clearPrintJobs','msg':'invalid printer','status':'failed'}") << p1 << false << false << "";
        row("clear jobs without key", "{'cmd':'clearPrintJobs'}",
            "{'cmd':'clearPrintJobs','msg':'invalid printer','status':'failed'}") << p1 << false << false << "";
        // A failed listing reports jobCount -1, yet the status is success.
        row("clear jobs with failed listing", "{'cmd':'clearPrintJobs','printer':'Broken'}",
            "{'cmd':'clearPrintJobs','jobCount':-1,'msg':'no error','printer':'Broken','status':'success'}")
            << p1 << false << false << "";
        // With the only job refusing to be cancelled, jobCount is 1.
        row("clear jobs with refused cancel", "{'cmd':'clearPrintJobs','printer':'Stuck'}",
            "{'cmd':'clearPrintJobs','jobCount':1,'msg':'no error','printer':'Stuck','status':'success'}")
            << p1 << false << false << "";

        row("clear tasks", "{'cmd':'clearUnfinishedTask','printer':'P1'}",
            "{'cmd':'clearUnfinishedTask','msg':'no error','printer':'P1','status':'success'}")
            << p1 << false << false << "";
        row("clear tasks without key", "{'cmd':'clearUnfinishedTask'}",
            "{'cmd':'clearUnfinishedTask','msg':'invalid printer','status':'failed'}") << p1 << false << true << "";
        row("clear tasks of empty name", "{'cmd':'clearUnfinishedTask','printer':''}",
            "{'cmd':'clearUnfinishedTask','msg':'invalid printer','status':'failed'}") << p1 << false << true << "";
        row("clear tasks of unknown", "{'cmd':'clearUnfinishedTask','printer':'Nope'}",
            "{'cmd':'clearUnfinishedTask','msg':'invalid printer','status':'failed'}") << p1 << false << false << "";
    }

    void commands()
    {
        QFETCH(QString, request);
        QFETCH(QString, expected);
        QFETCH(QString, defaultPrinter);
        QFETCH(bool, noPrinters);
        QFETCH(bool, logged);
        QFETCH(QString, shown);

        m_spooler->setDefaultPrinter(defaultPrinter);
        // Looks up the row's default again; the answer arrives asynchronously, so the next line
        // waits for it.
        m_service->printerManager()->lookUpDefaultPrinter();
        QTRY_COMPARE(m_service->printerManager()->defaultPrinterName(), defaultPrinter);
        if (noPrinters) {
            PrinterManager *manager = m_service->printerManager();
            // Copied first, because deleting printers changes the manager's list.
            const QList<Printer *> printers = manager->availablePrinters();
            for (Printer *printer : printers)
                manager->deletePrinter(printer->printerName());
        }
        // Made per row so its count covers only this request.
        QSignalSpy configShown(m_service, &PrintingService::showPrinterConfigCommand);

        QCOMPARE(reply(request), expected);
        QCOMPARE(m_log->contains(kPrinterMissing), logged);
        // The dialog signal fires once when a printer is expected and never otherwise.
        QCOMPARE(configShown.size(), shown.isEmpty() ? 0 : 1);
        if (!shown.isEmpty())
            QCOMPARE(configShown.first().first().toString(), shown);
    }

    // Both lists, asked before the change and after it, are as the printers
    // then registered make them.
    void printerListsFollowChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("printers");
        QTest::addColumn<QString>("localPrinters");

        // An added printer is listed after all the others.
        QTest::newRow("added") << "add P3" << "R1,\\\\srv\\p,P1,P3" << "P1,P3";
        // Adding R1 again re-registers the same object and moves it from first to last.
        QTest::newRow("added again moves to the end") << "add R1" << "\\\\srv\\p,P1,R1" << "P1";
        QTest::newRow("gone") << "delete \\\\srv\\p" << "R1,P1" << "P1";
        // P1 is released, so neither list shows it and the local list is empty.
        QTest::newRow("taken back") << "release P1" << "R1,\\\\srv\\p" << "";
        QTest::newRow("renamed") << "rename P1 P2" << "R1,\\\\srv\\p,P2" << "P2";
        QTest::newRow("renamed to a share") << "rename P1 \\\\srv\\q" << "R1,\\\\srv\\p,\\\\srv\\q" << "";
        // The share, second before, becomes P4 listed last, so a rename does not keep the position
        // and P4 joins the local list.
        QTest::newRow("renamed from a share") << "rename \\\\srv\\p P4" << "R1,P1,P4" << "P1,P4";
    }

    void printerListsFollowChanges()
    {
        QFETCH(QString, change);
        QFETCH(QString, printers);
        QFETCH(QString, localPrinters);

        PrinterManager *manager = m_service->printerManager();
        const auto listed = [this](const char *command) {
            // A numeric requestID 7 must come back unchanged in both replies.
            const QJsonObject request{{QStringLiteral("cmd"), QLatin1String(command)}, {QStringLiteral("requestID"), 7}};
            return reply(QString::fromUtf8(QJsonDocument(request).toJson()));
        };
        // What the lists are made of, entry by entry, in the order registered.
        const auto expected = [manager](const char *command, bool local) {
            QJsonArray entries;
            for (const Printer *printer : manager->availablePrinters()) {
                // Leaves out remote printers and names starting with two backslashes, mirroring
                // the local list.
                if (!local || (!printer->isRemote() && !printer->printerName().startsWith("\\\\")))
                    entries.append(PrinterListText::entry(printer));
            }
            QJsonObject answer{{QStringLiteral("cmd"), QLatin1String(command)}, {QStringLiteral("requestID"), 7},
                               {QStringLiteral("msg"), QStringLiteral("no error")},
                               {QStringLiteral("status"), QStringLiteral("success")},
                               {QStringLiteral("printers"), entries}};
            if (!local)
                answer.insert(QStringLiteral("defaultPrinter"), entries.isEmpty() ? QString() : kLocal);
            return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
        };
        const auto names = [](const QString &answer) {
            QStringList listed;
            const QJsonArray entries =
                QJsonDocument::fromJson(answer.toUtf8()).object().value(QLatin1String("printers")).toArray();
            for (const QJsonValue &entry : entries)
                listed.append(entry.toObject().value(QLatin1String("name")).toString());
            // Names joined by commas, to compare with the row's expected lists.
            return listed.join(QLatin1Char(','));
        };
        // Both lists must match the registrations before the change as well as after it.
        QCOMPARE(listed("getPrinters"), expected("getPrinters", false));
        QCOMPARE(listed("getLocalPrinters"), expected("getLocalPrinters", true));

        const QStringList words = change.split(QLatin1Char(' '));
        // Looked up before the change so that "add" reuses an existing printer and "release" can
        // dispose of it.
        Printer *named = manager->findPrinter(words.at(1));
        if (words.first() == "add") {
            manager->addPrinter(words.at(1), named ? named : new PaperPrinter(words.at(1)));
        } else if (words.first() == "delete") {
            manager->deletePrinter(words.at(1));
        } else if (words.first() == "release") {
            manager->releasePrinter(words.at(1));
            // The manager only lets the printer go, so the test disposes of it.
            named->dispose();
        } else {
            manager->renamePrinter(words.at(1), words.at(2));
        }

        const QString all = listed("getPrinters");
        const QString local = listed("getLocalPrinters");
        QCOMPARE(names(all), printers);
        QCOMPARE(names(local), localPrinters);
        QCOMPARE(all, expected("getPrinters", false));
        QCOMPARE(local, expected("getLocalPrinters", true));
    }

    void setPaperSize_data()
    {
        QTest::addColumn<QString>("paperSize");
        QTest::addColumn<QString>("msg");
        QTest::addColumn<QSizeF>("requested");

        const QSizeF none;
        // Zero and negative sizes, and a width given as text that reads as 0, are refused with
        // "invalid paper size".
        QTest::newRow("height 0") << "{'width':100,'height':0}" << "invalid paper size" << none;
        QTest::newRow("negative width") << "{'width':-5,'height':10}" << "invalid paper size" << none;
        QTest::newRow("text reads as 0") << "{'width':'100','height':50}" << "invalid paper size" << none;
        // A missing height or a value that is not an object is ignored: the reply is "no error"
        // and no size is set.
        QTest::newRow("no height") << "{'width':100}" << "no error" << none;
        QTest::newRow("not an object") << "'100x150'" << "no error" << none;
        // Only a valid size reaches setPaperSize, once, and is logged.
        QTest::newRow("valid") << "{'width':76.2,'height':101.6}" << "no error" << QSizeF(76.2, 101.6);
    }

    // Keys before the paper size are applied whatever becomes of it.
    void setPaperSize()
    {
        QFETCH(QString, paperSize);
        QFETCH(QString, msg);
        QFETCH(QSizeF, requested);

        QVERIFY(m_local->needTopLogo());
        QCOMPARE(setConfig(kLocal, "{'needTopLogo':false,'paperSize':" + paperSize + "}"), msg);
        QCOMPARE(m_local->needTopLogo(), false);
        // An invalid QSizeF means no size may have been set at all.
        QCOMPARE(m_local->requested, requested.isValid() ? QVector<QSizeF>{requested} : QVector<QSizeF>());
        QCOMPARE(m_log->contains(QStringLiteral("Change paper size to 76.2 * 101.6")), requested.isValid());
    }

    void setPrinterConfigReachesTheFile()
    {
        const QString sharedOffset = AbstractConfig::encodeGroupName(kShared) + QStringLiteral("/horizontalOffset");
        QVERIFY(!Configuration::instance()->settings()->contains(sharedOffset));
        m_shared->setNeedTopLogo(true);
        m_shared->setOrientation(1);
        // Saves logo and orientation first, so the request must overwrite stored values.
        m_shared->sync();
        // "yes" and "2" are strings where a bool and a number are read, and are saved as false and
        // 0; only verticalOffset is given.
        QCOMPARE(setConfig(kShared, "{'needTopLogo':'yes','needBottomLogo':true,'forceNoPageMargins':true,"
                                    "'autoPageSize':true,'orientation':'2','autoOrientation':false,"
                                    "'verticalOffset':7}"),
                 QStringLiteral("no error"));

        // A copy of the file on disk, read apart from the program's settings.
        const QString copy = m_folder.filePath(QStringLiteral("copy.ini"));
        QFile::remove(copy);
        // A copy of the file, read through its own SettingsStore, shows what was written to disk
        // rather than what is held in memory.
        QVERIFY(QFile::copy(Configuration::instance()->settings()->fileName(), copy));
        SettingsStore store(copy);
        const PrintingConfig saved(kShared, &store);
        QCOMPARE(saved.needTopLogo(), false);
        QCOMPARE(saved.needBottomLogo(), true);
        QCOMPARE(saved.forceNoPageMargins(), true);
        QCOMPARE(saved.autoPageSize(), true);
        QCOMPARE(saved.orientation(), 0);
        QCOMPARE(saved.autoOrientation(), false);
        // The missing horizontal side is saved as 0 next to the requested vertical 7.
        QCOMPARE(saved.offset(), QPointF(0, 7));
        // The offset is written back whole, the side the request left out too.
        QVERIFY(store.contains(sharedOffset));

        // Without either offset key the stored offset is written back as it was.
        const QString group = AbstractConfig::encodeGroupName(kPeer);
        QVERIFY(!Configuration::instance()->settings()->contains(group + QStringLiteral("/horizontalOffset")));
        // A request with only autoPageSize still writes both offset keys for R1.
        QCOMPARE(setConfig(kPeer, "{'autoPageSize':true}"), QStringLiteral("no error"));
        QVERIFY(Configuration::instance()->settings()->contains(group + QStringLiteral("/horizontalOffset")));
        QVERIFY(Configuration::instance()->settings()->contains(group + QStringLiteral("/verticalOffset")));
        // R1's offset stays 0,0 after being written back.
        QCOMPARE(m_service->printerManager()->findPrinter(kPeer)->offset(), QPointF(0, 0));
    }

    void clearUnfinishedTaskKeepsTheRunningTask()
    {
        // Each task is owned by P1, added in order T1, T2, T3.
        for (const char *id : {"T1", "T2", "T3"})
            m_local->addTask(new RecordingTask(RecordingTask::dataWithId(QLatin1String(id)), m_local));
        // T1 is drawn; T2 is prepared behind it and goes with T3.
        auto *drawn = static_cast<RecordingTask *>(m_local->unfinishedTasks().first());
        // Waits until T1 has made its first transit before its download is reported finished.
        QTRY_COMPARE(drawn->transits.size(), 1);
        emit m_local->finishDownload(drawn);
        auto *prepared = static_cast<RecordingTask *>(m_local->unfinishedTasks().at(1));
        QTRY_COMPARE(prepared->transits.size(), 1);
        // Once T2's download is finished, all three tasks are still unfinished, so memoryTaskNum
        // is 3.
        emit m_local->finishDownload(prepared);
        const auto memoryTasks = [this] {
            return replyObject(json("{'cmd':'getPrinterInfo','printer':'P1'}"))
                .value(QLatin1String("printerInfo"))
                .toObject()
                .value(QLatin1String("memoryTaskNum"));
        };
        QCOMPARE(memoryTasks(), QJsonValue(3));

        QCOMPARE(replyObject(json("{'cmd':'clearUnfinishedTask','printer':'P1'}")).value(QLatin1String("status")),
                 QJsonValue(QStringLiteral("success")));
        // Clearing removes T2 and T3 but keeps T1, the first task, and memoryTaskNum drops to 1.
        QCOMPARE(m_local->unfinishedTasks().size(), 1);
        QCOMPARE(m_local->unfinishedTasks().first()->taskID(), QStringLiteral("T1"));
        QCOMPARE(memoryTasks(), QJsonValue(1));
    }
};

QTEST_GUILESS_MAIN(TestPrinterCommands)
#include "tst_printer_commands.moc"
