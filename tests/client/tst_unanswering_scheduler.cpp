#include "one_page_request.h"

#include "configuration.h"
#include "adapter/printer_adapter.h"
#include "fake_spooler.h"
#include "free_ports.h"
#include "markup_task.h"
#include "memory_peak.h"
#include "message_processor.h"
#include "printer/printer.h"
#include "printer/printer_with_driver.h"
#include "printer_manager.h"
#include "printing_service.h"
#include "render_printout.h"
#include "split_message_sender.h"
#include "spooler.h"
#include "temp_program_folder.h"
#include "web_socket_config.h"
#include "web_socket_manager.h"
#include "web_socket_worker.h"

#include "linux/cups_connection.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSemaphore>
#include <QSslConfiguration>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtConcurrent>
#include <QtTest>

#include <memory>

namespace {

constexpr int CallLimitMs = 1000;
// Shorter than a call's own limit, so a failure names which of them ended it.
constexpr int CommandLimitMs = 800;
constexpr int LongCallLimitMs = 20000;

// A scheduler on a loopback port that takes every connection and answers
// as told: never, a header line a byte at a time (for at most a minute),
// with bytes that are no answer at all, or only whether it runs (the
// question for the default printer gets "none"; every other, nothing).
class FakeScheduler : public QObject
{
    Q_OBJECT
public:
    enum Mode { Silent, Trickling, Garbage, OnlyRunning };

    bool listen()
    {
        connect(&m_server, &QTcpServer::newConnection, this, &FakeScheduler::accept);
        connect(&m_trickle, &QTimer::timeout, this, &FakeScheduler::trickle);
        m_trickle.start(100);
        return m_server.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return m_server.serverPort(); }
    void setMode(Mode mode) { m_mode = mode; }

    int acceptedConnections() const { return m_sockets.size(); }

    // Connections a client has not closed.
    int openConnections() const
    {
        int open = 0;
        for (const QPointer<QTcpSocket> &socket : m_sockets)
            open += socket && socket->state() == QAbstractSocket::ConnectedState;
        return open;
    }

    // Every connection ends, as at a restart of the scheduler.
    void closeConnections()
    {
        for (const QPointer<QTcpSocket> &socket : qAsConst(m_sockets)) {
            if (socket)
                socket->abort();
        }
    }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            socket->setProperty("mode", int(m_mode));
            socket->setProperty("since", QDateTime::currentMSecsSinceEpoch());
            m_sockets.append(socket);
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                if (socket->property("mode").toInt() == OnlyRunning) {
                    answerWhetherRunning(socket);
                    return;
                }
                socket->readAll();
                if (socket->property("mode").toInt() == Garbage && !socket->property("answered").toBool()) {
                    socket->setProperty("answered", true);
                    socket->write("NOT AN ANSWER\r\n\r\n");
                }
            });
        }
    }

    // Requests come whole with their length: the IPP operation follows the
    // HTTP head, its request number after it.
    static void answerWhetherRunning(QTcpSocket *socket)
    {
        QByteArray pending = socket->property("pending").toByteArray() + socket->readAll();
        const int bodyAt = pending.indexOf("\r\n\r\n") + 4;
        if (bodyAt < 4 || pending.size() < bodyAt + 8) {
            socket->setProperty("pending", pending);
            return;
        }
        const QByteArray body = pending.mid(bodyAt);
        socket->setProperty("pending", QByteArray());
        if (body.mid(2, 2) != QByteArray::fromHex("4001"))
            return;
        const QByteArray answer = QByteArray::fromHex("02000406") + body.mid(4, 4) + QByteArray::fromHex("03");
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: "
                      + QByteArray::number(answer.size()) + "\r\n\r\n" + answer);
    }

    void trickle()
    {
        static const QByteArray head("HTTP/1.1 200 OK\r\n");
        static const QByteArray field("X-Slow: 1\r\n");
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (const QPointer<QTcpSocket> &socket : qAsConst(m_sockets)) {
            if (!socket || socket->state() != QAbstractSocket::ConnectedState
                || socket->property("mode").toInt() != Trickling || now - socket->property("since").toLongLong() > 60000)
                continue;
            const int sent = socket->property("sent").toInt();
            const QByteArray &text = sent < head.size() ? head : field;
            const int at = sent < head.size() ? sent : (sent - head.size()) % field.size();
            socket->write(text.mid(at, 1));
            socket->setProperty("sent", sent + 1);
        }
    }

    QTcpServer m_server;
    QTimer m_trickle;
    Mode m_mode = Silent;
    QList<QPointer<QTcpSocket>> m_sockets;
};

// A spooler whose default printer is told only once the test lets it.
class SlowDefaultSpooler : public FakeSpooler
{
public:
    QString defaultPrinterName() override
    {
        if (!told.tryAcquire(1, 30000) || !answering)
            return QString();
        told.release();
        return QStringLiteral("Desk default");
    }
    bool answers() override { return answering; }

    QSemaphore told;
    std::atomic<bool> answering{true};
};

// A page's prints waiting for the default printer, which the spooler has
// not told yet; the client's two printers hold their tasks, taken and
// answered, never rendered.
struct WaitingForTheDefault
{
    explicit WaitingForTheDefault(QNetworkAccessManager *nam)
        : service(std::make_unique<PrintingService>(nam))
    {
        Spooler::setPrintWaitMs(20000);
        for (const QString &name : {QStringLiteral("Desk default"), QStringLiteral("Desk other")}) {
            auto *printer = new Printer(name);
            printer->suspend();
            service->printerManager()->addPrinter(name, printer);
        }
        processor.reset(service->createMessageProcessor(QStringLiteral("http"), QStringLiteral("127.0.0.1")));
        replies = std::make_unique<QSignalSpy>(processor.get(), &MessageProcessor::resulted);
    }

    ~WaitingForTheDefault()
    {
        spooler.told.release(100);
        replies.reset();
        processor.reset();
        service.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Spooler::setPrintWaitMs(0);
    }

    void send(QJsonObject request, const std::function<void(QJsonObject &)> &change)
    {
        QJsonObject task = request.value("task").toObject();
        change(task);
        request.insert("task", task);
        processor->process(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
    }

    SlowDefaultSpooler spooler;
    std::unique_ptr<PrintingService> service;
    std::unique_ptr<MessageProcessor> processor;
    std::unique_ptr<QSignalSpy> replies;
};

// Its look at the default fails unanswered, and it answers at once after.
class BackAfterTheLookSpooler : public FakeSpooler
{
public:
    QString defaultPrinterName() override
    {
        Spooler::setLastError(QStringLiteral("the scheduler did not answer"), true);
        return QString();
    }
    bool answers() override { return true; }
};

// Printers of a kind whose first look ends when the test says so.
class LateListingAdapter : public PrinterAdapter
{
public:
    LateListingAdapter() { beginListing(); }
    void refresh() override {}
    void listUnAddedPrinters(const QString &) override {}
    bool userAddPrinter(const PrinterAdapter::UserAddPrinterInfo &) override { return false; }
    void userDeletePrinter(const QString &) override {}

    void list(Printer *printer)
    {
        emit printerAdded(printer->printerName(), printer);
        endListing();
    }
};

QJsonObject parsed(const QVariant &text)
{
    return QJsonDocument::fromJson(text.toByteArray()).object();
}

// Calls have a limit of their own far longer than what a command of them has.
auto commandsShorterThanCalls()
{
    CupsConnection::setCallLimitMs(LongCallLimitMs);
    Spooler::setCommandLimitMs(CommandLimitMs);
    return qScopeGuard([] {
        CupsConnection::setCallLimitMs(CallLimitMs);
        Spooler::setCommandLimitMs(0);
    });
}

bool namesTheCommandsTime(const QString &detail)
{
    return detail.contains(QStringLiteral("did not answer within %1 ms").arg(CommandLimitMs))
        && !detail.contains("Success");
}

QString getPrinterInfo(int number)
{
    return QStringLiteral(R"({"cmd":"getPrinterInfo","requestID":"R%1","printer":"ZR_NOWHERE"})").arg(number);
}

} // namespace

// The client against a scheduler that takes connections and does not answer
// as it should: every call ends at its limit, commands answer with a failure
// of their own, and pages cannot pile up calls.
class TestUnansweringScheduler : public QObject
{
    Q_OBJECT

private:
    FakeScheduler m_scheduler;
    TempProgramFolder m_folder;
    QNetworkAccessManager m_nam;
    std::unique_ptr<PrintingService> m_service;

    MessageProcessor *newProcessor()
    {
        return m_service->createMessageProcessor(QStringLiteral("http"), QStringLiteral("127.0.0.1"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_scheduler.listen());
        // Read by every thread at its first call.
        qputenv("CUPS_SERVER", QByteArray("127.0.0.1:") + QByteArray::number(m_scheduler.port()));
        CupsConnection::setCallLimitMs(CallLimitMs);
        m_folder.useAllUsersProfile();
        m_service = std::make_unique<PrintingService>(&m_nam);
    }

    void cleanupTestCase()
    {
        m_service.reset();
        CupsConnection::setCallLimitMs(0);
    }

    void init() { m_scheduler.setMode(FakeScheduler::Silent); }

    // The reason names the limit, never "Success" nor where the scheduler
    // listens.
    void eachCallEndsAtItsLimit_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("silent") << int(FakeScheduler::Silent);
        QTest::newRow("trickling") << int(FakeScheduler::Trickling);
    }

    void eachCallEndsAtItsLimit()
    {
        QFETCH(int, mode);
        m_scheduler.setMode(FakeScheduler::Mode(mode));
        QFuture<QString> call = QtConcurrent::run([] {
            return Spooler::instance()->answers() ? QStringLiteral("answered") : Spooler::lastError();
        });
        QTRY_VERIFY_WITH_TIMEOUT(call.isFinished(), 30000);
        const QString reason = call.result();
        QVERIFY2(reason.contains(QStringLiteral("did not answer within %1 ms").arg(CallLimitMs)), qPrintable(reason));
        QVERIFY2(!reason.contains("Success") && !reason.contains(QString::number(m_scheduler.port())),
                 qPrintable(reason));
    }

    // A command's deadline ends the call under way though the call's own
    // limit is far longer, and no call starts once it has passed: the
    // scheduler is not reached again.
    void aCommandsCallsEndAtItsDeadline_data() { eachCallEndsAtItsLimit_data(); }

    void aCommandsCallsEndAtItsDeadline()
    {
        QFETCH(int, mode);
        m_scheduler.setMode(FakeScheduler::Mode(mode));
        const auto restore = commandsShorterThanCalls();
        struct Outcome
        {
            bool first = true;
            bool second = true;
            qint64 firstMs = 0;
            QString firstError;
            QString secondError;
        };
        QSemaphore firstEnded;
        QSemaphore goOn;
        QFuture<Outcome> command = QtConcurrent::run([&firstEnded, &goOn] {
            Outcome outcome;
            const SpoolerDeadline deadline(Spooler::commandLimitMs());
            QElapsedTimer taken;
            taken.start();
            outcome.first = Spooler::instance()->answers();
            outcome.firstMs = taken.elapsed();
            outcome.firstError = Spooler::lastError();
            firstEnded.release();
            goOn.acquire();
            Spooler::setLastError(QString());
            outcome.second = Spooler::instance()->answers();
            outcome.secondError = Spooler::lastError();
            return outcome;
        });
        QVERIFY(QTest::qWaitFor([&firstEnded] { return firstEnded.tryAcquire(); }, 4 * LongCallLimitMs));
        QTest::qWait(200);
        const int connections = m_scheduler.acceptedConnections();
        goOn.release();
        QTRY_VERIFY_WITH_TIMEOUT(command.isFinished(), 4 * LongCallLimitMs);
        QTest::qWait(200);
        const Outcome outcome = command.result();

        QVERIFY(!outcome.first);
        QVERIFY2(outcome.firstMs < LongCallLimitMs / 2, qPrintable(QString::number(outcome.firstMs)));
        QVERIFY2(namesTheCommandsTime(outcome.firstError), qPrintable(outcome.firstError));
        QVERIFY(!outcome.second);
        QVERIFY2(namesTheCommandsTime(outcome.secondError), qPrintable(outcome.secondError));
        QCOMPARE(m_scheduler.acceptedConnections(), connections);
    }

    void getPrinterInfoFailsWhenNoNumberIsRead_data() { eachCallEndsAtItsLimit_data(); }

    void getPrinterInfoFailsWhenNoNumberIsRead()
    {
        QFETCH(int, mode);
        m_scheduler.setMode(FakeScheduler::Mode(mode));
        std::unique_ptr<MessageProcessor> processor(newProcessor());
        QSignalSpy replies(processor.get(), &MessageProcessor::resulted);
        processor->process(getPrinterInfo(1));
        QTRY_COMPARE_WITH_TIMEOUT(replies.size(), 1, 60000);
        const QJsonObject reply = parsed(replies.first().first());
        QCOMPARE(reply.value("status").toString(), QStringLiteral("failed"));
        QCOMPARE(reply.value("msg").toString(), Error::messageFor(Error::PrintJobBlocked));
        QVERIFY(!reply.contains("printerInfo"));
        const QString detail = reply.value("detail").toString();
        QVERIFY2(detail.contains("does not answer") && !detail.contains("Success"), qPrintable(detail));
    }

    // A page's requests end within their own time, counted from when each was
    // taken, though calls wait for threads and connections others hold.
    void aRequestEndsWithinItsOwnTime_data() { eachCallEndsAtItsLimit_data(); }

    void aRequestEndsWithinItsOwnTime()
    {
        QFETCH(int, mode);
        m_scheduler.setMode(FakeScheduler::Mode(mode));
        const auto restore = commandsShorterThanCalls();
        std::unique_ptr<MessageProcessor> processor(newProcessor());
        QSignalSpy replies(processor.get(), &MessageProcessor::resulted);
        // More than the threads that call the spooler.
        for (int i = 0; i < PrinterManager::PageCallLimit; ++i)
            processor->process(getPrinterInfo(i));
        QTRY_COMPARE_WITH_TIMEOUT(replies.size(), PrinterManager::PageCallLimit, 4 * LongCallLimitMs);
        for (const QList<QVariant> &reply : qAsConst(replies)) {
            const QJsonObject answer = parsed(reply.first());
            QCOMPARE(answer.value("msg").toString(), Error::messageFor(Error::PrintJobBlocked));
            const QString detail = answer.value("detail").toString();
            QVERIFY2(namesTheCommandsTime(detail), qPrintable(detail));
        }
    }

    // Setting a driver printer up asks only through the spooler's own calls,
    // all within the set-up's time; the system's print support would wait on
    // a connection of its own for as long as the scheduler holds it.
    void aPrintersSetUpEndsWithinItsOwnTime_data() { eachCallEndsAtItsLimit_data(); }

    void aPrintersSetUpEndsWithinItsOwnTime()
    {
        QFETCH(int, mode);
        m_scheduler.setMode(FakeScheduler::Mode(mode));
        const auto restore = commandsShorterThanCalls();
        QFuture<QString> setUp = QtConcurrent::run([] {
            const PrinterWithDriver::DriverInfo info = PrinterWithDriver::readDriverInfo(QStringLiteral("ZR_NOWHERE"));
            return info.found ? QStringLiteral("found") : Spooler::lastError();
        });
        QTRY_VERIFY_WITH_TIMEOUT(setUp.isFinished(), 4 * LongCallLimitMs);
        QVERIFY2(namesTheCommandsTime(setUp.result()), qPrintable(setUp.result()));
    }

    // The scheduler says it runs, then holds every question about the
    // printer: the print fails as blocked once its wait is over, saying why.
    void aPrintFailsWhenOnlyTheQuestionAboutRunningIsAnswered()
    {
        m_scheduler.setMode(FakeScheduler::OnlyRunning);
        const auto restore = commandsShorterThanCalls();
        Spooler::setPrintWaitMs(2000);
        const auto restoreWait = qScopeGuard([] { Spooler::setPrintWaitMs(0); });
        Printer printer(QStringLiteral("ZR_NOWHERE"));
        MarkupTask task({QStringLiteral(R"(<page width="100" height="150" margins="0">)"
                                        R"(<rect left="0" top="0" width="4" height="4"/></page>)")},
                        &printer);
        QVERIFY(task.isLoaded());
        RenderPrintout render(&task);
        QVERIFY(render.init());
        render.preRender();
        QFuture<bool> rendered = QtConcurrent::run([&render] { return render.render(); });
        QTRY_VERIFY_WITH_TIMEOUT(rendered.isFinished(), 4 * LongCallLimitMs);
        QVERIFY(!rendered.result());
        QCOMPARE(task.error().code(), Error::PrintJobBlocked);
        QVERIFY2(namesTheCommandsTime(task.error().detail()), qPrintable(task.error().detail()));
    }

    // The scheduler answered nonsense: the connection is not kept for the
    // next call.
    void aFailedCallClosesItsConnection()
    {
        m_scheduler.setMode(FakeScheduler::Garbage);
        QFuture<bool> call = QtConcurrent::run([] { return Spooler::instance()->answers(); });
        QTRY_VERIFY_WITH_TIMEOUT(call.isFinished(), 30000);
        QVERIFY(!call.result());
        QTRY_COMPARE_WITH_TIMEOUT(m_scheduler.openConnections(), 0, 10000);
    }

    // A call that was answered leaves its connection whole for the next
    // one: the watch of calls closes only its own copy of the descriptor,
    // never the one libcups holds.
    void anAnsweredCallLeavesItsConnectionToTheNext()
    {
        m_scheduler.setMode(FakeScheduler::OnlyRunning);
        const auto answers = [] {
            QFuture<bool> call = QtConcurrent::run([] { return Spooler::instance()->answers(); });
            return QTest::qWaitFor([&call] { return call.isFinished(); }, 30000) && call.result();
        };
        QVERIFY(answers());
        const int accepted = m_scheduler.acceptedConnections();
        QVERIFY(answers());
        QVERIFY(answers());
        QCOMPARE(m_scheduler.acceptedConnections(), accepted);
        // The next tests need a scheduler that answers nothing.
        m_scheduler.closeConnections();
    }

    // While calls hang, a page past its share and pages past theirs all
    // together are refused at once; those taken still get their answer.
    void spoolerCallsOfPagesAreBounded()
    {
        std::vector<std::unique_ptr<MessageProcessor>> pages;
        std::vector<std::unique_ptr<QSignalSpy>> replies;
        const int pageCount = PrinterManager::TotalPageCallLimit / PrinterManager::PageCallLimit + 1;
        for (int i = 0; i < pageCount; ++i) {
            pages.emplace_back(newProcessor());
            replies.push_back(std::make_unique<QSignalSpy>(pages.back().get(), &MessageProcessor::resulted));
        }
        const auto refusedAtOnce = [&](int page, int number) {
            const int before = replies[size_t(page)]->size();
            pages[size_t(page)]->process(getPrinterInfo(number));
            if (replies[size_t(page)]->size() != before + 1)
                return false;
            const QJsonObject reply = parsed(replies[size_t(page)]->last().first());
            return reply.value("msg").toString() == Error::messageFor(Error::TaskQueueOverflow)
                && !reply.value("detail").toString().isEmpty();
        };
        int number = 0;
        for (int i = 0; i < PrinterManager::PageCallLimit; ++i)
            QVERIFY(!refusedAtOnce(0, ++number));
        QVERIFY(refusedAtOnce(0, ++number));
        for (int page = 1; page < pageCount - 1; ++page) {
            for (int i = 0; i < PrinterManager::PageCallLimit; ++i)
                QVERIFY(!refusedAtOnce(page, ++number));
        }
        QVERIFY(refusedAtOnce(pageCount - 1, ++number));

        const auto answered = [&] {
            int count = 0;
            for (const auto &spy : replies)
                count += spy->size();
            return count;
        };
        QTRY_COMPARE_WITH_TIMEOUT(answered(), number, 120000);
    }

    // Pages that send the largest requests allowed, many of them at once,
    // while the calls hang: the client reads them only as fast as it
    // handles them, so it holds a few at a time whatever the pages send,
    // and answers every one on connections that stay open.
    void largeRequestsOfManyPagesAreReadWithinTheBudget()
    {
        constexpr int Pages = 6;
        constexpr int PerPage = 6;
        constexpr qint64 MiB = 1024 * 1024;
        const quint16 port = freeLoopbackPorts(1);
        QVERIFY(port);
        WebSocketConfig *config = Configuration::instance()->webSocketConfig();
        config->setListenAddress(QHostAddress::LocalHost);
        config->setNonSecurePort(port);
        WebSocketManager manager(m_service.get());
        QVERIFY(manager.start(QSslConfiguration()));
        std::vector<std::unique_ptr<SplitMessageSender>> pages;
        for (int i = 0; i < Pages; ++i) {
            pages.push_back(std::make_unique<SplitMessageSender>());
            QVERIFY(pages.back()->open(port));
        }
        QByteArray frame;
        {
            QByteArray request = getPrinterInfo(1).toUtf8();
            request.chop(1);
            request += ",\"pad\":\"";
            request += QByteArray(int(WebSocketWorker::MaxIncomingMessageSize) - request.size() - 2, 'x') + "\"}";
            frame = SplitMessageSender::frameOf(request);
        }

        MemoryPeak peak;
        peak.start();
        for (const auto &page : pages)
            page->sendRepeatedly(frame, PerPage);
        const auto answered = [&pages] {
            int count = 0;
            for (const auto &page : pages)
                count += page->messages().size();
            return count;
        };
        QTRY_COMPARE_WITH_TIMEOUT(answered(), Pages * PerPage, 300000);
        const qint64 growth = peak.growth();
        // The senders hold a copy of the frame and a little of it each.
        QVERIFY2(growth < 128 * MiB, qPrintable(QStringLiteral("%1 MiB").arg(growth / MiB)));
        for (const auto &page : pages) {
            QCOMPARE(page->socket.state(), QAbstractSocket::ConnectedState);
            for (const QString &reply : page->messages())
                QCOMPARE(parsed(reply).value("status").toString(), QStringLiteral("failed"));
        }
    }

    // A look at the default that went unanswered tells nothing of it, though
    // the spooler answers by the time it is asked whether it does: a print
    // naming no printer must not go to a printer named "".
    void aLookUnansweredLeavesTheDefaultUnknown()
    {
        BackAfterTheLookSpooler spooler;
        auto service = std::make_unique<PrintingService>(&m_nam);
        QSignalSpy looked(service->printerManager(), &PrinterManager::defaultPrinterLookedUp);
        QVERIFY(looked.wait(10000));
        QVERIFY(!service->printerManager()->isDefaultPrinterKnown());
        service.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Sent before the first look at the default printer has ended, or before
    // the client has set up the printer it names (early in a start), a print
    // naming no printer waits for it; one whose spooler never tells fails
    // after the print wait, saying why.
    void aPrintNamingNoPrinterWaitsForTheDefault_data()
    {
        QTest::addColumn<bool>("answering");
        QTest::addColumn<bool>("printerLater");
        QTest::addColumn<QString>("msg");
        QTest::newRow("the default is told") << true << false << QString();
        QTest::newRow("the default is told before the client has it") << true << true << QString();
        QTest::newRow("the spooler never tells") << false << false << Error::messageFor(Error::InvalidPrinter);
    }

    void aPrintNamingNoPrinterWaitsForTheDefault()
    {
        QFETCH(bool, answering);
        QFETCH(bool, printerLater);
        QFETCH(QString, msg);
        SlowDefaultSpooler spooler;
        spooler.answering = answering;
        if (printerLater)
            spooler.told.release();
        Spooler::setPrintWaitMs(printerLater ? 20000 : 2000);
        const auto restore = qScopeGuard([] { Spooler::setPrintWaitMs(0); });
        auto service = std::make_unique<PrintingService>(&m_nam);
        // Held: the task is taken and answered, and never rendered.
        auto *printer = new Printer(QStringLiteral("Desk default"));
        printer->suspend();
        if (printerLater)
            QTRY_VERIFY(service->printerManager()->isDefaultPrinterKnown());
        else
            service->printerManager()->addPrinter(printer->printerName(), printer);
        std::unique_ptr<MessageProcessor> processor(
            service->createMessageProcessor(QStringLiteral("http"), QStringLiteral("127.0.0.1")));
        QSignalSpy replies(processor.get(), &MessageProcessor::resulted);
        QJsonObject request = onePagePrintRequest(QStringLiteral("no-printer"), QString());
        QJsonObject task = request.value("task").toObject();
        task.remove("printer");
        request.insert("task", task);
        processor->process(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
        QTest::qWait(300);
        QCOMPARE(replies.size(), 0);

        if (printerLater)
            service->printerManager()->addPrinter(printer->printerName(), printer);
        else if (answering)
            spooler.told.release();
        QTRY_VERIFY_WITH_TIMEOUT(!replies.isEmpty(), 20000);
        const QJsonObject reply = parsed(replies.first().first());
        if (answering) {
            QCOMPARE(reply.value("status").toString(), QStringLiteral("success"));
        } else {
            QCOMPARE(reply.value("msg").toString(), msg);
            QVERIFY2(reply.value("detail").toString().contains("not known"), qPrintable(reply.value("detail").toString()));
        }
        spooler.told.release(100);
        processor.reset();
        service.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Early in a start, before the printers are known, requests naming one
    // wait for them (others are answered meanwhile) and find it; a printer
    // still unknown after the print wait is invalid.
    void requestsNamingAPrinterWaitForThePrinters_data()
    {
        QTest::addColumn<bool>("listed");
        QTest::newRow("listed later") << true;
        QTest::newRow("never listed") << false;
    }

    void requestsNamingAPrinterWaitForThePrinters()
    {
        QFETCH(bool, listed);
        Spooler::setPrintWaitMs(listed ? 20000 : 2000);
        const auto restore = qScopeGuard([] { Spooler::setPrintWaitMs(0); });
        auto *adapter = new LateListingAdapter;
        auto service = std::make_unique<PrintingService>(&m_nam, PrinterManager::Adapters{adapter, nullptr, nullptr});
        std::unique_ptr<MessageProcessor> processor(
            service->createMessageProcessor(QStringLiteral("http"), QStringLiteral("127.0.0.1")));
        QSignalSpy replies(processor.get(), &MessageProcessor::resulted);
        const QString name = QStringLiteral("Desk");
        processor->process(
            QString::fromUtf8(QJsonDocument(onePagePrintRequest(QStringLiteral("early"), name)).toJson(QJsonDocument::Compact)));
        processor->process(QStringLiteral(R"({"cmd":"getPrinterConfig","requestID":"config","printer":"Desk"})"));
        processor->process(QStringLiteral(R"({"cmd":"getAgentInfo","requestID":"agent"})"));
        QTest::qWait(300);
        QCOMPARE(replies.size(), 1);
        QCOMPARE(parsed(replies.first().first()).value("requestID").toString(), QStringLiteral("agent"));

        // Held: the task is taken and answered, and never rendered.
        auto *printer = new Printer(name);
        printer->suspend();
        if (listed)
            adapter->list(printer);
        QTRY_VERIFY_WITH_TIMEOUT(replies.size() >= 3, 20000);
        for (int i = 1; i < 3; ++i) {
            const QJsonObject reply = parsed(replies.at(i).first());
            QCOMPARE(reply.value("msg").toString(), Error::messageFor(listed ? Error::NoError : Error::InvalidPrinter));
        }
        if (!listed)
            delete printer;
        processor.reset();
        service.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // While the default is not known, a print lacking what every print needs
    // is refused at once, and a print naming a printer waits behind the
    // page's earlier one that names none: they reach the printers in order.
    void printsWaitingForTheDefaultKeepThePagesOrder()
    {
        WaitingForTheDefault page(&m_nam);
        QSignalSpy &replies = *page.replies;
        const auto noPrinter = [](QJsonObject &task) { task.remove("printer"); };
        page.send(onePagePrintRequest(QStringLiteral("first"), QString()), noPrinter);
        page.send(onePagePrintRequest(QStringLiteral("numbered"), QString()), [](QJsonObject &task) {
            task.remove("printer");
            task.insert("taskID", 7);
        });
        page.send(onePagePrintRequest(QStringLiteral("empty"), QString()), [](QJsonObject &task) {
            task.remove("printer");
            task.remove("documents");
        });
        page.send(onePagePrintRequest(QStringLiteral("second"), QStringLiteral("Desk other")), [](QJsonObject &) {});

        QTRY_COMPARE_WITH_TIMEOUT(replies.size(), 2, 10000);
        QCOMPARE(parsed(replies.at(0).first()).value("msg").toString(), Error::messageFor(Error::TaskNotFound));
        QCOMPARE(parsed(replies.at(1).first()).value("msg").toString(), Error::messageFor(Error::DocumentNotFound));
        QTest::qWait(500);
        QCOMPARE(replies.size(), 2);

        page.spooler.told.release();
        QTRY_VERIFY_WITH_TIMEOUT(replies.size() >= 4, 20000);
        QStringList taken;
        for (int i = 2; i < replies.size(); ++i) {
            const QJsonObject reply = parsed(replies.at(i).first());
            QCOMPARE(reply.value("status").toString(), QStringLiteral("success"));
            const QString id = reply.value("taskID").toString();
            if (!taken.contains(id))
                taken.append(id);
        }
        QCOMPARE(taken, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    }

    // A print that cannot wait within the bound of waiting prints while the
    // page has prints waiting is refused, saying why: started at once it
    // would overtake them.
    void aPrintThatCannotWaitBehindThePagesIsRefused()
    {
        WaitingForTheDefault page(&m_nam);
        QSignalSpy &replies = *page.replies;
        // 12 MB each, kept as three copies: two pass the 64 MiB bound.
        const QString padding(12 * 1000 * 1000, QLatin1Char('x'));
        page.send(onePagePrintRequest(QStringLiteral("first"), QString()), [&padding](QJsonObject &task) {
            task.remove("printer");
            task.insert("padding", padding);
        });
        page.send(onePagePrintRequest(QStringLiteral("second"), QStringLiteral("Desk other")),
                  [&padding](QJsonObject &task) { task.insert("padding", padding); });
        QTRY_COMPARE_WITH_TIMEOUT(replies.size(), 1, 10000);
        const QJsonObject refused = parsed(replies.first().first());
        QCOMPARE(refused.value("taskID").toString(), QStringLiteral("second"));
        QCOMPARE(refused.value("msg").toString(), Error::messageFor(Error::TaskQueueOverflow));
        QVERIFY2(refused.value("detail").toString().contains("earlier prints wait"),
                 qPrintable(refused.value("detail").toString()));

        page.spooler.told.release();
        QTRY_VERIFY_WITH_TIMEOUT(replies.size() >= 2, 20000);
        const QJsonObject first = parsed(replies.at(1).first());
        QCOMPARE(first.value("taskID").toString(), QStringLiteral("first"));
        QCOMPARE(first.value("status").toString(), QStringLiteral("success"));
    }
};

QTEST_MAIN(TestUnansweringScheduler)
#include "tst_unanswering_scheduler.moc"
