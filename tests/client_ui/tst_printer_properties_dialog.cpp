/*
 * Tests that the printer properties dialog opens one printer's settings at a time without blocking
 * the main event loop. It also checks that the dialog logs each outcome, keeps working after an
 * unknown printer and can be destroyed mid-request. Last, it checks the scheduler web page address
 * built for a queue. HeldSettings stands in for the spooler: its showProperties callback records
 * the name, releases entered and then blocks on closed, so each test decides when the user closes
 * the settings. request posts show as the main window would, and the tests then wait on the
 * semaphores or on log lines.
 */
#include "fake_spooler.h"
#include "link_recorder.h"
#include "log_capture.h"
#include "printer_properties_dialog.h"
#include "printer_settings_page.h"
#include "private_cupsd.h"

#include <QDesktopServices>
#include <QMutex>
#include <QSemaphore>
#include <QTimer>
#include <QtTest>

#include <thread>

namespace {

// A spooler whose settings stay open until the test closes them.
struct HeldSettings
{
    FakeSpooler spooler;
    // Released once as each showProperties call starts; tests tryAcquire it with a timeout to
    // learn whether a request has got through.
    QSemaphore entered;
    // Each release lets one blocked showProperties call return true; a call left without a release
    // keeps the dialog's worker waiting.
    QSemaphore closed;
    // Guards shown, which the callback appends to from another thread while the test reads it.
    QMutex mutex;
    QStringList shown;

    HeldSettings()
    {
        // Only P1 and P2 exist, so a request for any other name cannot reach showProperties.
        spooler.printers[QStringLiteral("P1")];
        spooler.printers[QStringLiteral("P2")];
        spooler.showProperties = [this](const QString &name) {
            {
                QMutexLocker locker(&mutex);
                shown.append(name);
            }
            // Signalled before blocking, so the test knows the call is in progress while closed is
            // still unreleased.
            entered.release();
            closed.acquire();
            return true;
        };
    }

    QStringList shownNow()
    {
        QMutexLocker locker(&mutex);
        // Returns a copy taken under the lock, so the caller never reads the list while the
        // callback appends.
        return shown;
    }
};

void request(PrinterPropertiesDialog &dialog, const QString &printer)
{
    // As the main window's signal reaches it: queued into the dialog's thread.
    QMetaObject::invokeMethod(&dialog, "show", Q_ARG(QString, printer));
}

} // namespace

class TestPrinterPropertiesDialog : public QObject
{
    Q_OBJECT

private slots:
    void eventLoopServesWhileSettingsAreOpen()
    {
        HeldSettings held;
        LogCapture log;
        PrinterPropertiesDialog dialog(nullptr);
        request(dialog, QStringLiteral("P1"));
        // From here the callback is blocked, holding P1's settings open.
        QVERIFY(held.entered.tryAcquire(1, 5000));

        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start(10);
        // The timer keeps firing on the test thread while the callback is blocked, so the blocking
        // wait happens off this thread.
        QTRY_VERIFY(ticks >= 5);
        // The success line is logged only after showProperties has returned.
        QVERIFY(!log.contains("modify printer setting: P1"));

        held.closed.release();
        QTRY_VERIFY(log.contains("modify printer setting: P1"));
        QCOMPARE(held.shownNow(), QStringList{QStringLiteral("P1")});
    }

    void secondRequestWaitsForTheFirst()
    {
        HeldSettings held;
        PrinterPropertiesDialog dialog(nullptr);
        request(dialog, QStringLiteral("P1"));
        request(dialog, QStringLiteral("P2"));
        QVERIFY(held.entered.tryAcquire(1, 5000));
        // P2 is already posted but must not start while P1 is open; 300 ms is the window in which
        // an early start would show.
        QVERIFY(!held.entered.tryAcquire(1, 300));
        QCOMPARE(held.shownNow(), QStringList{QStringLiteral("P1")});

        held.closed.release();
        QVERIFY(held.entered.tryAcquire(1, 5000));
        QCOMPARE(held.shownNow(), (QStringList{QStringLiteral("P1"), QStringLiteral("P2")}));
        held.closed.release();
    }

    void unknownPrinterLeavesTheThreadUsable()
    {
        HeldSettings held;
        LogCapture log;
        PrinterPropertiesDialog dialog(nullptr);
        // Gone is not among the spooler's printers, so this request fails without calling
        // showProperties, and P2 behind it must still be served.
        request(dialog, QStringLiteral("Gone"));
        request(dialog, QStringLiteral("P2"));
        QVERIFY(held.entered.tryAcquire(1, 5000));
        held.closed.release();
        QCOMPARE(held.shownNow(), QStringList{QStringLiteral("P2")});
        QVERIFY(log.contains("Failed to open printer: Gone"));
    }

    void destroyedWhileSettingsAreOpen()
    {
        HeldSettings held;
        // Held in a unique_ptr so it can be destroyed while the callback is still blocked.
        auto dialog = std::make_unique<PrinterPropertiesDialog>(nullptr);
        request(*dialog, QStringLiteral("P1"));
        QVERIFY(held.entered.tryAcquire(1, 5000));
        // Closed by the user only after the usual wait for the thread is over.
        std::thread user([&held] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            held.closed.release();
        });
        // The destructor runs while P1 is still open; the release comes only from the user thread
        // after 1.5 s, and P1 stays the only printer shown.
        dialog.reset();
        user.join();
        QCOMPARE(held.shownNow(), QStringList{QStringLiteral("P1")});
    }

    void queueNameIsOneSegmentOfTheAddress()
    {
        // The space, slash and hash are all percent-encoded, so the whole name stays one path
        // segment and adds no query or fragment.
        const QUrl page = printerSettingsPage(QStringLiteral("Label Printer/2 #1"));
        QCOMPARE(page.scheme(), QStringLiteral("http"));
        QCOMPARE(page.path(QUrl::FullyEncoded), QStringLiteral("/printers/Label%20Printer%2F2%20%231"));
        QVERIFY(page.query().isEmpty() && page.fragment().isEmpty());
    }

    void cupsQueueOpensItsWebPage()
    {
        PrivateCupsd cupsd;
        ZR_START_PRIVATE_CUPSD(cupsd);
        QVERIFY2(cupsd.addRawQueue(QStringLiteral("Label_Printer"), 9), qPrintable(cupsd.errorString()));
        LinkRecorder browser;
        // Routes http links opened through QDesktopServices to the recorder until the handler is
        // unset below.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
        LogCapture log;
        {
            PrinterPropertiesDialog dialog(nullptr);
            request(dialog, QStringLiteral("Label_Printer"));
            // Waits for the logged success inside the dialog's scope, before the dialog is
            // destroyed.
            QTRY_VERIFY(log.contains("modify printer setting: Label_Printer"));
        }
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        // The scheduler listens on its socket only: its pages are served on localhost.
        QCOMPARE(browser.links(), QList<QUrl>{QUrl(QStringLiteral("http://localhost:631/printers/Label_Printer"))});
    }
};

QTEST_MAIN(TestPrinterPropertiesDialog)
#include "tst_printer_properties_dialog.moc"
