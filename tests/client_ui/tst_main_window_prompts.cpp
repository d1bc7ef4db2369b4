/*
 * Exercises the print client's main window under QtTest through each prompt it raises:
 * task-failure boxes, missing-font questions, update checks, language choice, notices,
 * desensitization, options, quit and restart, information boxes, web pages, picture dialogs, bug
 * reports, the printer wizard and printing options. initTestCase runs once. It prepares a
 * temporary program folder, a plain and a TLS scripted server, URL handlers that record links
 * instead of opening them, a services file pointing at those servers, and a font manager that must
 * be enabled before any test runs. init builds a fresh service, update service, main window and
 * printers A and B for every test, and cleanup takes them down again in dependency order. Tests
 * answer the prompts by finding the window's visible message boxes and clicking their buttons.
 * They then check the printers' activity, emitted signals, recorded links, server request counts
 * and captured log lines.
 */
#include "recording_render.h"
#include "recording_task.h"
#include "request_data.h"
#include "client_ui_resources.h"
#include "configuration.h"
#include "font_selector.h"
#include "general_config.h"
#include "global.h"
#include "link_recorder.h"
#include "log_capture.h"
#include "main_window.h"
#include "msg_box.h"
#include "new_printer_wizard.h"
#include "notice.h"
#include "notice_service.h"
#include "notify_dialog.h"
#include "options_dialog.h"
#include "print_task_local.h"
#include "printer_sell_dialog.h"
#include "printing_options_dialog.h"
#include "printing_service_extend.h"
#include "process_controller.h"
#include "qrcode_dialog.h"
#include "report_bug.h"
#include "resource_handler.h"
#include "scripted_http_server.h"
#include "services_config.h"
#include "support_programs.h"
#include "temp_program_folder.h"
#include "test_pictures.h"
#include "update_config.h"
#include "update_service.h"
#include "update_task.h"

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

using Response = ScriptedHttpServer::Response;

namespace {

// Served as the body of the font download, and its MD5 goes into the font configuration, so the
// download's check can only pass against these exact bytes; initTestCase fails if the file is
// missing or empty.
const QString kFontFile = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
// A sleeper program is copied under this name into the temporary folder, so ProcessController can
// start, count and stop it by this name.
const QString kMonitor = QStringLiteral("ZRPrintMonitor.exe");

// An update that only counts what the prompt asked of it.
class CountingUpdateTask : public UpdateTask
{
public:
    // Hands UpdateTask an empty first string and a null last argument; only the detail text
    // reaches the prompt.
    explicit CountingUpdateTask(const QString &detail)
        : UpdateTask(QString(), detail, nullptr)
    {
    }
    // Does nothing, so no real download or install begins; the tests drive only the prompt's
    // buttons.
    void start() override {}
    // Counts each press of the prompt's Update button.
    void onUpdate() override { ++updates; }
    void onFinished() override
    {
        // Counts first and then runs the base handling, so the base class still decides what
        // happens to the pop-up; updatePrompt expects the pop-up to be deleted after this.
        ++dismissals;
        UpdateTask::onFinished();
    }
    // Both counters start at zero and only rise; updatePrompt expects exactly one of each.
    int updates = 0;
    int dismissals = 0;
};

// A local task that renders with the recorder and counts its failures.
class LocalTask : public PrintTaskLocal
{
public:
    // The renderer is parented to the task, so it goes with the task; tests reach it through
    // renderer() to make it fail with a chosen code.
    LocalTask(const TaskData &data, PrintingService *service, Printer *printer)
        : PrintTaskLocal(data, service, printer)
    {
        setRenderer(new RecordingRender(this));
    }
    // Replaces the base reaction with a counter; tests poll errorReports to learn that a render
    // has failed.
    void onError() override { ++errorReports; }
    int errorReports = 0;
};

// Settings changed through this object outlast one test, so tests that change them put the old
// value back with a scope guard or at their end.
GeneralConfig *general()
{
    return Configuration::instance()->generalConfig();
}

// Builds the minimum a RecordingTask needs to be reported as failed: an ID, a printer name and one
// default-constructed document.
PrintTask::TaskData taskOn(const QString &printer, const QString &taskID)
{
    PrintTask::TaskData data;
    data.taskID = taskID;
    data.printer = printer;
    data.documents.resize(1);
    return data;
}

// The detail becomes the failure box's main text, while the code's message becomes its title, as
// failedTaskSuspendsUntilOk checks.
Error errorWithDetail(Error::Code code, const QString &detail)
{
    Error error(code);
    error.setDetail(detail);
    return error;
}

// Takes one entry out of the services file for its life.
class WithoutService
{
public:
    // Reads and removes the key at construction and writes the saved value back at destruction, so
    // only code run inside the object's scope sees the entry missing.
    explicit WithoutService(const QString &key) : m_key(key)
    {
        QSettings services(ServicesConfig::filePath(), QSettings::IniFormat);
        m_value = services.value(key);
        services.remove(key);
    }
    ~WithoutService()
    {
        QSettings services(ServicesConfig::filePath(), QSettings::IniFormat);
        services.setValue(m_key, m_value);
    }

private:
    // Key in the INI services file, held so the destructor can restore it.
    QString m_key;
    // The value the key held before removal.
    QVariant m_value;
};

} // namespace

// Each private slot is one test; QtTest runs init before and cleanup after every one of them, so
// each starts with a new window, services and printers.
class TestMainWindowPrompts : public QObject
{
    Q_OBJECT

private:
    // Holds the monitor copy and the window's log folder for the whole run.
    TempProgramFolder m_folder;
    ScriptedHttpServer m_server;          // fonts, notices
    ScriptedHttpServer m_contentServer;   // font configuration and version list, over TLS
    // One network manager shared by the font manager, the printing service and the update service.
    QNetworkAccessManager m_nam;
    // Registered for the http, https, file and ftp schemes, so every QDesktopServices URL open
    // lands here; tests compare its list of links.
    LinkRecorder m_browser;
    // Owned here and reset in cleanup in the order window, updates, service, because the window is
    // given raw pointers to the other two.
    std::unique_ptr<PrintingServiceExtend> m_service;
    std::unique_ptr<UpdateService> m_updates;
    std::unique_ptr<MainWindow> m_window;
    // Registered with the printer manager in init; kept only to query isActive.
    Printer *m_printerA = nullptr;
    Printer *m_printerB = nullptr;

    // Absolute URL on the plain server, used in the font configuration and in notice links.
    QString url(const QString &path) const { return m_server.url(path).toString(); }

    // Only visible boxes count: an answered box can stay a child until its deferred delete runs,
    // so visibility keeps it out of the list.
    QList<QMessageBox *> openBoxes() const
    {
        QList<QMessageBox *> boxes;
        for (QMessageBox *box : m_window->findChildren<QMessageBox *>()) {
            if (box->isVisible())
                boxes.append(box);
        }
        return boxes;
    }

    // The one open box; null (and a failure message) when there are none or several.
    QMessageBox *onlyBox() const
    {
        // Called inside QTRY_VERIFY, so the warning is printed on each poll until exactly one box
        // is open.
        const QList<QMessageBox *> boxes = openBoxes();
        if (boxes.size() != 1) {
            qWarning() << "open boxes:" << boxes.size();
            return nullptr;
        }
        return boxes.first();
    }

    // Finds buttons added by text rather than as standard buttons; returns null when no button has
    // that exact text or when the match is not a QPushButton.
    static QPushButton *buttonWithText(QMessageBox *box, const QString &text)
    {
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == text)
                return qobject_cast<QPushButton *>(button);
        }
        return nullptr;
    }

    // The first flush deletes objects already scheduled with deleteLater. processEvents then runs
    // queued slots, such as those after a button click, which may schedule more deletions, and the
    // second flush deletes those. Tests call this before checking that a QPointer has gone null or
    // that no box is left open.
    static void release()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Notice and update pop-ups have no parent, so they are searched among the top-level widgets,
    // not among the window's children.
    static QList<NotifyDialog *> popUps()
    {
        QList<NotifyDialog *> found;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<NotifyDialog *>(widget))
                found.append(dialog);
        }
        return found;
    }

    // Menu actions are found by object name; child stops the whole run with qFatal when the name
    // is absent, rather than failing only the current test.
    void trigger(const char *action) { child<QAction>(action)->trigger(); }

    template<typename T>
    T *child(const char *name) const
    {
        T *object = m_window->findChild<T *>(QLatin1String(name));
        if (!object)
            qFatal("no %s in the main window", name);
        return object;
    }

    // Full path of the monitor copy inside the temporary folder.
    QString monitorPath() const { return m_folder.path() + QLatin1Char('/') + kMonitor; }

private slots:
    void initTestCase()
    {
        // Without a writable temporary folder neither the monitor copy nor the log folder can
        // exist.
        QVERIFY(m_folder.isValid());
        initClientUiResources();
        // file and ftp are captured too, so a link in one of those schemes would be recorded
        // rather than opened; failedTaskDetailIsText and notices rely on seeing none.
        for (const char *scheme : {"http", "https", "file", "ftp"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_browser, "open");
        QVERIFY(m_server.start());
        // TLS here because the content host and the update URL are reached over https, with a
        // certificate the process is set to trust.
        QVERIFY(m_contentServer.startTrustedTls());

        general()->setEnableHttpdns(false);
        // Short retry delay, so resource retries do not slow the tests.
        ResourceHandler::setRetryDelayMs(10);
        const QByteArray font = readFileBytes(kFontFile);
        QVERIFY(!font.isEmpty());
        // Hex MD5 of the served font, placed in the relation entry so the downloaded file matches
        // what the configuration promises.
        const QString md5 = QString::fromLatin1(QCryptographicHash::hash(font, QCryptographicHash::Md5).toHex());
        // The template's family "Requested Face" maps to the relation family below; missingFonts
        // expects the box to name the relation family and to download from /f/face.ttf.
        const QJsonObject relation{{"familyName", "ZR Nope Font"}, {"downloadUrl", url("/f/face.ttf")}, {"md5", md5}};
        const QJsonObject fonts{{"fontMap", QJsonArray{QJsonObject{{"familyName", "Requested Face"},
                                                                   {"relationFonts", QJsonArray{relation}}}}},
                                {"defaultFont", "DejaVu Sans"}};
        // The font configuration is served by the TLS content server, which content/host points at
        // below.
        m_contentServer.route(QStringLiteral("/zarizaz-arire/printer/fontConfig.json"),
                              Response::ok(QJsonDocument(fonts).toJson()));
        m_server.route(QStringLiteral("/f/face.ttf"), Response::ok(font));
        m_server.route(QStringLiteral("/n"), Response::ok("ok"));

        // The folder must exist before QSettings can write the services file.
        QDir().mkpath(QFileInfo(ServicesConfig::filePath()).absolutePath());
        {
            QSettings services(ServicesConfig::filePath(), QSettings::IniFormat);
            // Points content/host at the local TLS server's port, so the font configuration and
            // the version list come from it.
            services.setValue(QStringLiteral("content/host"),
                              QStringLiteral("localhost:%1").arg(m_contentServer.serverPort()));
            // These values are the ones tests later match: the help link's host, the
            // desensitization page, documentation, purchase and shop addresses.
            services.setValue(QStringLiteral("support/host"), QStringLiteral("help.example.test"));
            services.setValue(QStringLiteral("shell/desensitizationHost"), QStringLiteral("open.example.test"));
            services.setValue(QStringLiteral("shell/documentationUrl"), QStringLiteral("https://docs.example.test/d"));
            services.setValue(QStringLiteral("shell/purchaseUrl"), QStringLiteral("https://shop.example.test/w"));
            services.setValue(QStringLiteral("shell/printerShopUrl"), QStringLiteral("https://shop.example.test/p"));
        }
        FontManager::instance()->setNetworkAccessManager(&m_nam);
        // init starts fetching through the network manager set just above; the wait allows up to
        // 10 s for the configuration to arrive.
        FontManager::instance()->init();
        QTRY_VERIFY_WITH_TIMEOUT(FontManager::instance()->isEnabled(), 10000);

        // The monitor program the window controls: a sleeper under its name.
        QVERIFY(QFile::copy(SupportPrograms::sleepUntilKilled(), monitorPath()));
    }

    void init()
    {
        // Clears what the last test left: recorded links, server requests, and the font check,
        // which only missingFonts turns on.
        m_browser.clear();
        m_server.clearRequests();
        general()->setSuspendFontCheck(false);
        // A fresh service per test; the next line marks a display present, so failure and font
        // prompts are shown.
        m_service = std::make_unique<PrintingServiceExtend>(&m_nam);
        // The boxes are answered unless a test says nobody is there.
        m_service->setHasDisplay(true);
        m_updates = std::make_unique<UpdateService>(&m_nam);
        // The window receives the service, the update service and a log folder inside the
        // temporary folder.
        m_window = std::make_unique<MainWindow>(m_service.get(), m_updates.get(), QDir(m_folder.filePath("log")));
        // Two printers, so a test can show that holding A leaves B active.
        m_printerA = new Printer(QStringLiteral("A"));
        m_printerB = new Printer(QStringLiteral("B"));
        m_service->printerManager()->addPrinter(QStringLiteral("A"), m_printerA);
        m_service->printerManager()->addPrinter(QStringLiteral("B"), m_printerB);
    }

    void cleanup()
    {
        // Pop-ups have no parent, so deleting the window would not remove them.
        qDeleteAll(popUps());
        // The window goes before the updates and the service it points to.
        m_window.reset();
        m_updates.reset();
        m_service.reset();
        // Flushes deferred deletes of the objects just released before the next test builds new
        // ones.
        release();
        // Stops any monitor a test left running, including the one the Restart row keeps, so
        // process counts start from zero next time.
        ProcessController(m_folder.path() + QLatin1Char('/'), kMonitor).stop();
    }

    // "Suspend Print" keeps the failed printer's queue stopped, the other
    // printer goes on; OK on a later failure resumes it.
    void failedTaskSuspendsUntilOk()
    {
        // A recorded task on A, failed with a detail so the box has text to show.
        RecordingTask first(taskOn("A", "T1"), m_printerA);
        first.fail(errorWithDetail(Error::PrintJobError, QStringLiteral("Paper out")));
        // The signal is emitted directly; A is held at once, while the box appears later, hence
        // the QTRY below.
        emit m_service->taskFailed(&first);
        QVERIFY(!m_printerA->isActive());
        QTRY_VERIFY(onlyBox());
        QMessageBox *box = onlyBox();
        // The window is brought up to host the window-modal box.
        QVERIFY(m_window->isVisible());
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QCOMPARE(box->windowTitle(), first.error().message());
        QCOMPARE(box->text(), QStringLiteral("Paper out"));
        QCOMPARE(box->informativeText(),
                 QStringLiteral("Current print task failed at printer A, click \"OK\" to continue following print "
                                "tasks, or click \"Suspend Print\" to suspend following print tasks."));
        QCOMPARE(box->button(QMessageBox::Ok)->text(), QStringLiteral("OK"));
        QCOMPARE(box->button(QMessageBox::Abort)->text(), QStringLiteral("Suspend Print"));
        QVERIFY(box->windowModality() == Qt::WindowModal);

        // A grab of the window leaves out the box, so the box's own grab is painted at its
        // position within the window before saving.
        QImage picture = m_window->grab().toImage();
        {
            QPainter painter(&picture);
            painter.drawPixmap(box->mapTo(m_window.get(), QPoint()) , box->grab());
        }
        QVERIFY(TestPictures::saveImage(picture, QStringLiteral("main_window_failed_task")));

        // Counts resumes, which carry the printer name as their first argument.
        QSignalSpy resumed(m_window.get(), &MainWindow::resumePrint);
        // Suspend Print: no resume is emitted, A stays held and B keeps printing.
        box->button(QMessageBox::Abort)->click();
        release();
        QVERIFY(openBoxes().isEmpty());
        QVERIFY(resumed.isEmpty());
        QVERIFY(!m_printerA->isActive());
        QVERIFY(m_printerB->isActive());

        // A further failure on the held printer raises a box again; OK there resumes A exactly
        // once.
        RecordingTask second(taskOn("A", "T2"), m_printerA);
        second.fail(Error(Error::PrintJobBlocked));
        emit m_service->taskFailed(&second);
        QTRY_VERIFY(onlyBox());
        onlyBox()->button(QMessageBox::Ok)->click();
        QCOMPARE(resumed.size(), 1);
        QCOMPARE(resumed.first().first().toString(), QStringLiteral("A"));
        QVERIFY(m_printerA->isActive());
        QVERIFY(m_printerB->isActive());
    }

    // The status bar speaks of the queue as it is the moment it is
    // suspended or resumed (the failure box, the page's button), without
    // waiting for a task of it to change.
    void statusBarFollowsSuspendAndResume()
    {
        const QStatusBar *bar = m_window->statusBar();
        // Expected messages for printer A with an empty queue, printing and held.
        const QString printing = QStringLiteral("A, 0 processing, 0 total.");
        const QString held = QStringLiteral("A, 0 suspended, 0 total, current printer is suspended.");
        // Polled because the first message appears only after the window is built.
        QTRY_COMPARE(bar->currentMessage(), printing);

        RecordingTask failed(taskOn("A", "T1"), m_printerA);
        failed.fail(Error(Error::PrintJobError));
        emit m_service->taskFailed(&failed);
        // Compared without waiting: the suspension updates the status bar at the moment it
        // happens.
        QCOMPARE(bar->currentMessage(), held);
        QTRY_VERIFY(onlyBox());
        onlyBox()->button(QMessageBox::Ok)->click();
        QCOMPARE(bar->currentMessage(), printing);

        // The page on show, printer A's.
        QWidget *page = child<QTabWidget>("mainTab")->currentWidget();
        auto *button = page ? page->findChild<QPushButton *>(QStringLiteral("btnSuspend")) : nullptr;
        QVERIFY(button);
        // The page's button toggles the queue: the first click holds it and the second resumes it,
        // and the status bar follows each click.
        button->click();
        QCOMPARE(bar->currentMessage(), held);
        button->click();
        QCOMPARE(bar->currentMessage(), printing);
    }

    // The detail carries page data: shown as text, its link inert; the help
    // link is a button of its own.
    void failedTaskDetailIsText()
    {
        // Detail containing an HTML anchor to a local file.
        const QString detail = QStringLiteral("<a href=\"file:///etc/passwd\">Click</a> to fix");
        RecordingTask task(taskOn("B", "T1"), m_printerB);
        task.fail(errorWithDetail(Error::InvalidData, detail));
        emit m_service->taskFailed(&task);
        QTRY_VERIFY(onlyBox());
        QMessageBox *box = onlyBox();
        auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        // Plain text, so the anchor shows as markup and cannot be followed; the label text is the
        // raw detail.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), detail);
        QVERIFY(label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        // The printer's name, which a LAN peer chooses, is text as well.
        QCOMPARE(box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))->textFormat(), Qt::PlainText);

        // The help link is a separate custom button with the help role; clicking it opens exactly
        // one link, whose host is the services file's support/host.
        QPushButton *learnMore = buttonWithText(box, QStringLiteral("learn more"));
        QVERIFY(learnMore);
        QCOMPARE(box->buttonRole(learnMore), QMessageBox::HelpRole);
        learnMore->click();
        QCOMPARE(m_browser.links().size(), 1);
        QCOMPARE(m_browser.links().first().host(), QStringLiteral("help.example.test"));
        release();
        // Only OK resumes the queue.
        QVERIFY(!m_printerB->isActive());
    }

    void missingFonts_data()
    {
        // Three rows: a display answering "Download font", a display answering "Continue print",
        // and no display at all.
        QTest::addColumn<bool>("display");
        QTest::addColumn<bool>("download");
        QTest::newRow("Download font") << true << true;
        QTest::newRow("Continue print") << true << false;
        QTest::newRow("no display") << false << false;
    }

    // The answer picks the service call; either way the queue resumes.
    // Without a display the task prints on without the fonts, unasked.
    void missingFonts()
    {
        QFETCH(bool, display);
        QFETCH(bool, download);
        // Turns the font check on, so a task missing a font is stopped and asks.
        general()->setSuspendFontCheck(true);
        m_service->setHasDisplay(display);
        // One page whose text asks for the family that maps to the downloadable relation font.
        const QString page = "<page width=\"40\" height=\"30\"><text width=\"40\" height=\"8\" "
                             "style=\"fontFamily:Requested Face\">A</text></page>";
        auto *task = new LocalTask(requestData(QStringLiteral("A"), {{QJsonObject{{"printXML", page}}}}),
                                   m_service.get(), m_printerA);
        // init must succeed before start and addToQueue.
        QVERIFY(task->init());
        // Captures from before start, so the no-display log line is caught.
        LogCapture log;
        task->start();
        task->addToQueue();
        // Without a display there is no box; the task renders, A stays active, a log line counts 1
        // missing font, and the font is never requested.
        if (!display) {
            QTRY_COMPARE_WITH_TIMEOUT(task->taskState(), int(PrintTask::Rendered), 20000);
            QVERIFY(openBoxes().isEmpty());
            QVERIFY(m_printerA->isActive());
            QVERIFY(log.contains(QStringLiteral("No display: task \"T1\" on printer \"A\" goes on without "
                                                "downloading 1 missing fonts")));
            QCOMPARE(m_server.requestCount(QStringLiteral("/f/face.ttf")), 0);
            return;
        }
        // Font evaluation is asynchronous, so the box is polled for up to 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(onlyBox(), 10000);
        QMessageBox *box = onlyBox();
        QCOMPARE(box->icon(), QMessageBox::Warning);
        QCOMPARE(box->windowTitle(), QStringLiteral("Font family not mathed"));
        QCOMPARE(box->text(), QStringLiteral("Detected that your computer is not installed font family ZR Nope "
                                             "Font, would you download these from our server ?"));
        // Family names come from the template: text, never links.
        QCOMPARE(box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))->textFormat(), Qt::PlainText);
        // While the box waits, the task stays Evaluated, A is held and the task's status detail
        // explains why.
        QCOMPARE(task->taskState(), int(PrintTask::Evaluated));
        QVERIFY(!m_printerA->isActive());
        QCOMPARE(task->generateStatus().value("detailStatus").toArray().first().toObject().value("detail").toString(),
                 QStringLiteral("printer A is suspended until someone answers at the machine whether to download the "
                                "fonts a task misses; the task waits until it is resumed"));

        QSignalSpy resumed(m_window.get(), &MainWindow::resumePrint);
        // Ok is "Download font" and Ignore is "Continue print".
        const QMessageBox::StandardButton answer = download ? QMessageBox::Ok : QMessageBox::Ignore;
        QCOMPARE(box->button(answer)->text(), download ? QStringLiteral("Download font") : QStringLiteral("Continue print"));
        box->button(answer)->click();
        // Either answer resumes A exactly once.
        QCOMPARE(resumed.size(), 1);
        QCOMPARE(resumed.first().first().toString(), QStringLiteral("A"));
        QVERIFY(m_printerA->isActive());
        // The wait ends on an error as well, so a failed render fails the next check at once
        // instead of timing out.
        QTRY_VERIFY_WITH_TIMEOUT(task->taskState() == PrintTask::Rendered || task->errorReports > 0, 20000);
        QCOMPARE(task->taskState(), int(PrintTask::Rendered));
        // The font is fetched once only when the download answer was chosen.
        QCOMPARE(m_server.requestCount(QStringLiteral("/f/face.ttf")), download ? 1 : 0);
    }

    void aFailureHoldsThePrinterOnlyWithADisplay_data()
    {
        QTest::addColumn<bool>("display");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("suspendOnFailure");
        // 2 display values × 2 codes × 2 settings give 8 rows; the row name shows the code as its
        // number.
        for (const bool display : {true, false}) {
            // A device error (a USB write failing) holds the printer whatever the setting.
            for (const int code : {int(Error::InvalidUsbInstance), int(Error::RenderingFailure)}) {
                for (const bool setting : {true, false})
                    QTest::addRow("%s, %d, setting %s", display ? "display" : "no display", code, setting ? "on" : "off")
                        << display << code << setting;
            }
        }
    }

    // A site's failed task holds its printer, another site's task there
    // with it, only where someone can answer the box; held, that task's
    // status says why.
    void aFailureHoldsThePrinterOnlyWithADisplay()
    {
        QFETCH(bool, display);
        QFETCH(int, code);
        QFETCH(bool, suspendOnFailure);
        // Held only with a display, and then for the USB code whatever the setting, or for any
        // code when the setting is on. Example: display with RenderingFailure and the setting off
        // gives false; no display with the USB code gives false.
        const bool held = display && (code == int(Error::InvalidUsbInstance) || suspendOnFailure);
        general()->setSuspendPrintQueueOnTaskFailure(suspendOnFailure);
        // The guard puts the setting back to true when the test returns, even through a failed
        // check.
        const auto restore = qScopeGuard([] { general()->setSuspendPrintQueueOnTaskFailure(true); });
        m_service->setHasDisplay(display);
        const QJsonObject content{{"printXML", "<page width=\"40\" height=\"30\"><text width=\"40\" "
                                               "height=\"8\">A</text></page>"}};
        // Builds tasks on A from different sites, each with its own ID.
        const auto taskOf = [&](const QString &taskID, const char *origin) {
            PrintTask::TaskData data = requestData(QStringLiteral("A"), {{content}});
            data.taskID = taskID;
            data.site = Site::ofConnection(QString::fromLatin1(origin), QHostAddress());
            return new LocalTask(data, m_service.get(), m_printerA);
        };
        LocalTask *failing = taskOf(QStringLiteral("F1"), "https://shop.test");
        // LocalTask always installs a RecordingRender, so the cast holds; the render is then set
        // to fail with the row's code.
        auto *render = static_cast<RecordingRender *>(failing->renderer());
        render->succeeds = false;
        render->ownCode = Error::Code(code);
        LocalTask *other = taskOf(QStringLiteral("O1"), "https://other.test");
        LogCapture log;
        // The other site's task comes once the failing one is ready to be
        // drawn, so it is never drawn first.
        for (LocalTask *task : {failing, other}) {
            // After each task is queued the loop waits until the failing one is ready to render;
            // on the second pass this returns at once.
            QVERIFY(task->init());
            task->start();
            task->addToQueue();
            QTRY_VERIFY_WITH_TIMEOUT(failing->taskState() >= PrintTask::ReadyToRender, 20000);
        }
        // Waits for the failing render to report, then checks that the code is the row's.
        QTRY_VERIFY_WITH_TIMEOUT(failing->errorReports > 0, 20000);
        QCOMPARE(int(failing->error().code()), code);
        // When held: one box, A inactive, the other site's task not yet rendered, and its status
        // still a success with a waiting detail; OK then releases A.
        if (held) {
            QTRY_VERIFY(onlyBox());
            QVERIFY(!m_printerA->isActive());
            QVERIFY(other->taskState() < PrintTask::Rendered);
            const QJsonObject status =
                other->generateStatus().value("detailStatus").toArray().first().toObject();
            QCOMPARE(status.value("status").toString(), QStringLiteral("success"));
            QCOMPARE(status.value("detail").toString(),
                     QStringLiteral("printer A is suspended after a task failed there, until someone answers the "
                                    "failure box at the machine; the task waits until it is resumed"));
            onlyBox()->button(QMessageBox::Ok)->click();
        }
        // In every row the other site's task renders in the end and A is active.
        QTRY_COMPARE_WITH_TIMEOUT(other->taskState(), int(PrintTask::Rendered), 20000);
        QVERIFY(m_printerA->isActive());
        release();
        QVERIFY(openBoxes().isEmpty());
        // The rows that would hold A if a display were present instead log that the printer goes
        // on; for example, no display with the USB code logs it, and no display with
        // RenderingFailure and the setting off does not.
        const bool answeredForNobody = !display && (code == int(Error::InvalidUsbInstance) || suspendOnFailure);
        QCOMPARE(log.contains(QStringLiteral("No display: printer \"A\" goes on after task \"F1\" failed with")),
                 answeredForNobody);
    }

    // A second click during a check only says so; the result box answers
    // the menu's checks and no others.
    void checkUpdateFromTheMenu()
    {
        // The server's certificate names localhost.
        Configuration::instance()->updateConfig()->setUpdateServerUrl(
            QStringLiteral("https://localhost:%1/versions.xml").arg(m_contentServer.serverPort()));
        // A 1 s delay keeps the first check running while the menu entry is triggered again.
        Response slow = Response::ok("<versions/>");
        slow.delayMs = 1000;
        m_contentServer.route(QStringLiteral("/versions.xml"), slow);

        // The first trigger starts a check; the second only opens a box saying one is running.
        trigger("actionCheckUpdate");
        QVERIFY(m_updates->isChecking());
        trigger("actionCheckUpdate");
        QMessageBox *checking = onlyBox();
        QVERIFY(checking);
        QCOMPARE(checking->windowTitle(), QStringLiteral("update check result"));
        QCOMPARE(checking->text(), QStringLiteral("VELMORA print agent is checking update."));
        checking->button(QMessageBox::Ok)->click();
        release();

        // The result box comes after the check ends; its title differs in case from the "checking"
        // box.
        QTRY_VERIFY_WITH_TIMEOUT(!m_updates->isChecking(), 10000);
        QMessageBox *result = onlyBox();
        QVERIFY(result);
        QCOMPARE(result->windowTitle(), QStringLiteral("Update check result"));
        QCOMPARE(result->text(), QStringLiteral("VELMORA print agent is already up to date."));
        QCOMPARE(result->icon(), QMessageBox::Information);
        result->button(QMessageBox::Ok)->click();
        release();
        // One request only: the second trigger started no check of its own.
        QCOMPARE(m_contentServer.requestCount(QStringLiteral("/versions.xml")), 1);

        // A check of the service's own finds nothing either: no box.
        m_updates->checkUpdate(true);
        // The service's own check reaches the server again but opens no box when nothing is found.
        QTRY_VERIFY_WITH_TIMEOUT(!m_updates->isChecking(), 10000);
        QCOMPARE(m_contentServer.requestCount(QStringLiteral("/versions.xml")), 2);
        release();
        QVERIFY(openBoxes().isEmpty());
        // Cleared so no later test reaches the version list.
        Configuration::instance()->updateConfig()->setUpdateServerUrl(QString());
    }

    void language_data()
    {
        // Each row gives the stored locale before the click, the menu entry clicked and the locale
        // expected afterwards.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QString>("locale");
        QTest::newRow("to Chinese") << "en" << QByteArray("actionChineseSimplified") << "zh_CN";
        QTest::newRow("Chinese again") << "zh_CN" << QByteArray("actionChineseSimplified") << "zh_CN";
        QTest::newRow("English, none stored yet") << QString() << QByteArray("actionEnglish") << "en";
    }

    // The choice is stored and a restart offered, the language in use included.
    void language()
    {
        QFETCH(QString, stored);
        QFETCH(QByteArray, entry);
        QFETCH(QString, locale);
        // An empty row removes the key from the file itself, so no locale is stored; other rows
        // store one through the settings object.
        if (stored.isEmpty()) {
            QSettings file(Global::configFilePath(), QSettings::IniFormat);
            file.remove(QStringLiteral("General/locale"));
        } else {
            general()->setLocale(stored);
        }
        // Writes the prepared state to the file before the menu entry is triggered.
        general()->sync();

        trigger(entry.constData());
        QCOMPARE(general()->locale(), locale);
        // The key is in the file afterwards, even for the row that started without one.
        QVERIFY(QSettings(Global::configFilePath(), QSettings::IniFormat).contains("General/locale"));
        // Exactly one language action is checked, and it matches the stored locale.
        QCOMPARE(child<QAction>("actionChineseSimplified")->isChecked(), locale == QLatin1String("zh_CN"));
        QCOMPARE(child<QAction>("actionEnglish")->isChecked(), locale != QLatin1String("zh_CN"));
        QMessageBox *box = onlyBox();
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Restart Required"));
        QCOMPARE(box->text(), QStringLiteral("The language change will take effect after a restart."));
        QCOMPARE(box->button(QMessageBox::Ok)->text(), QStringLiteral("restart now"));
        // Cancel, "restart later", is the default; the test clicks it, so no restart happens.
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
        QCOMPARE(box->button(QMessageBox::Cancel)->text(), QStringLiteral("restart later"));
        box->button(QMessageBox::Cancel)->click();
    }

    void notices_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("buttonText");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("shownButton");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("called");
        // A link on the plain server whose query is a=1.
        const QString web = url("/n?a=1");
        // Rows: no link shows no button; a web link with no button text shows LearnMore and opens
        // the link; a silent notice shows its text and calls the link with authId appended instead
        // of opening it; a file link shows its button but neither opens nor calls anything.
        QTest::newRow("no link") << QString() << "Go" << false << QString() << QString() << QString();
        QTest::newRow("web page") << web << QString() << false << "LearnMore" << web << QString();
        QTest::newRow("silent") << web << "Claim" << true << "Claim" << QString() << "a=1&authId=AUTH-7";
        QTest::newRow("file link") << "file:///etc/passwd" << "Open" << false << "Open" << QString() << QString();
    }

    void notices()
    {
        QFETCH(QString, link);
        QFETCH(QString, buttonText);
        QFETCH(bool, silent);
        QFETCH(QString, shownButton);
        QFETCH(QString, opened);
        QFETCH(QString, called);
        // Starts and ends today, with an auth ID that the silent row expects in the call.
        const Notice notice(QDate::currentDate(), QDate::currentDate(), QStringLiteral("Body text"),
                            QStringLiteral("N1"), QStringLiteral("Title text"), link, buttonText, silent,
                            QStringLiteral("AUTH-7"));
        emit NoticeService::instance()->showWindows(notice);
        QCOMPARE(popUps().size(), 1);
        NotifyDialog *popUp = popUps().first();
        QVERIFY(popUp->isVisible());
        // The pop-up is a parentless top-level window.
        QVERIFY(popUp->parent() == nullptr);
        const QList<QPushButton *> buttons = popUp->findChildren<QPushButton *>();
        if (shownButton.isEmpty()) {
            QVERIFY(buttons.isEmpty());
            return;
        }
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons.first()->text(), shownButton);
        buttons.first()->click();
        // An absence cannot be polled for, so the test waits 100 ms and then expects no call.
        if (called.isEmpty()) {
            QTest::qWait(100);
            QCOMPARE(m_server.requestCount(QStringLiteral("/n")), 0);
        } else {
            QTRY_COMPARE(m_server.requestCount(QStringLiteral("/n")), 1);
            QCOMPARE(m_server.requests().first().url.query(), called);
        }
        // The recorder holds exactly the expected link, or nothing.
        QCOMPARE(m_browser.links(), opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});
    }

    // The pop-up goes with its task; its buttons are the task's answers.
    void updatePrompt()
    {
        // Owned by the test and deleted at the end.
        auto *task = new CountingUpdateTask(QStringLiteral("Faster labels"));
        emit m_updates->sendPromptUpdate(task);
        QCOMPARE(popUps().size(), 1);
        // Tracks the pop-up, so its deletion can be observed.
        QPointer<NotifyDialog> popUp = popUps().first();
        QPushButton *later = nullptr;
        QPushButton *update = nullptr;
        // Any button not labelled "Later" is taken as the update button; the next check confirms
        // its text.
        for (QPushButton *button : popUp->findChildren<QPushButton *>())
            (button->text() == QLatin1String("Later") ? later : update) = button;
        QVERIFY(later && update);
        QCOMPARE(update->text(), QStringLiteral("Update"));
        // Update calls onUpdate once; Later then calls onFinished once.
        update->click();
        QCOMPARE(task->updates, 1);
        later->click();
        QCOMPARE(task->dismissals, 1);
        release();
        // After Later and a flush of deferred deletes, the pop-up is gone.
        QVERIFY(popUp.isNull());
        delete task;
    }

    void desensitizationApply()
    {
        // With the flag on, the menu entry asks whether to apply; with it off, it says the
        // application was made.
        general()->setIsDesensitization(true);
        trigger("actionDes");
        QMessageBox *box = onlyBox();
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Apply for desensitization"));
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
        // Apply is a custom button; Cancel is the default.
        QPushButton *apply = buttonWithText(box, QStringLiteral("Apply"));
        QVERIFY(apply);
        apply->click();
        QCOMPARE(m_browser.links().size(), 1);
        const QString opened = m_browser.links().first().toString();
        // The opened page is built from the desensitization host with this machine's ID last.
        QVERIFY2(opened.startsWith(QStringLiteral("https://open.example.test/o/desensitization#/?mac=")),
                 qPrintable(opened));
        QVERIFY2(opened.endsWith(QStringLiteral("#/?mac=") + Global::machineId()), qPrintable(opened));
        release();

        general()->setIsDesensitization(false);
        trigger("actionDes");
        box = onlyBox();
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("You have applied for desensitization"));
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->button(QMessageBox::Ok)->text(), QStringLiteral("ok"));
        box->button(QMessageBox::Ok)->click();
        // Sets the flag back to true for later tests.
        general()->setIsDesensitization(true);
    }

    // Accepted options reach the service and the monitor starts again.
    void optionsAccepted()
    {
        // Starts the monitor copy and records its process IDs before the options change.
        ProcessController monitor(m_folder.path() + QLatin1Char('/'), kMonitor);
        QVERIFY(monitor.start());
        QTRY_COMPARE(monitor.processCount(), 1);
        const QList<quint32> before = monitor.findProcessIDs();

        trigger("actionConfiguration");
        auto *dialog = m_window->findChild<OptionsDialog *>();
        QVERIFY(dialog && dialog->isVisible());
        QVERIFY(dialog->windowModality() == Qt::WindowModal);
        // Picks a limit that differs from the current one, 77 or else 78, so the change can be
        // seen.
        const int limit = m_service->printerManager()->maxTaskCount() == 77 ? 78 : 77;
        dialog->findChild<QSpinBox *>(QStringLiteral("spinBoxMaxTaskNumber"))->setValue(limit);
        QSignalSpy level(m_window.get(), &MainWindow::logLevelChanged);
        // OK hands the limit to the printer manager and starts the monitor again.
        dialog->findChild<QPushButton *>(QStringLiteral("okBtn"))->click();
        QCOMPARE(m_service->printerManager()->maxTaskCount(), limit);
        QTRY_COMPARE(monitor.processCount(), 1);
        // Still one process, but with different IDs, so the monitor was restarted.
        QVERIFY(monitor.findProcessIDs() != before);
        release();
        // The dialog is deleted once deferred deletes are flushed.
        QVERIFY(!m_window->findChild<OptionsDialog *>());
    }

    void quitAndRestart_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("monitorStays");
        // Quit stops the monitor; Restart leaves it running, since it is the monitor that starts
        // the client again.
        QTest::newRow("Quit") << QByteArray("actionQuit")
                              << "Your running tasks may be interrupted, are you sure to quit VELMORA print "
                                 "application?"
                              << false;
        QTest::newRow("Restart") << QByteArray("actionRestart")
                                 << "Your running tasks may be interrupted, are you sure to restart VELMORA print "
                                    "application?"
                                 << true;
    }

    // Cancel, the default, changes nothing; OK ends the client, and the
    // monitor program too unless it is to start the client again.
    void quitAndRestart()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QString, text);
        QFETCH(bool, monitorStays);
        ProcessController monitor(m_folder.path() + QLatin1Char('/'), kMonitor);
        QVERIFY(monitor.start());
        // Counts exit requests from the window.
        QSignalSpy exit(m_window.get(), &MainWindow::sendExitProgram);

        trigger(entry.constData());
        QMessageBox *box = onlyBox();
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Quit"));
        QCOMPARE(box->text(), text);
        QCOMPARE(box->icon(), QMessageBox::Question);
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
        // Cancel: 50 ms are allowed for any queued exit before checking that there was none and
        // that the monitor still runs.
        box->button(QMessageBox::Cancel)->click();
        QTest::qWait(50);
        QVERIFY(exit.isEmpty());
        QCOMPARE(monitor.processCount(), 1);
        release();

        // OK leads to one exit; the monitor process count then depends on the row.
        trigger(entry.constData());
        onlyBox()->button(QMessageBox::Ok)->click();
        QTRY_COMPARE(exit.size(), 1);
        QCOMPARE(monitor.processCount(), monitorStays ? 1 : 0);
    }

    void informationBoxes_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("Clear Cache") << QByteArray("actionClearCache") << "Clear network cache"
                                     << "Local network cache cleared successfully";
        QTest::newRow("Refresh Printer List") << QByteArray("actionRefreshPrinterList") << "Refresh printer list"
                                              << "Refresh printer list successfully";
    }

    void informationBoxes()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QString, title);
        QFETCH(QString, text);
        trigger(entry.constData());
        QTRY_VERIFY(onlyBox());
        QMessageBox *box = onlyBox();
        QCOMPARE(box->windowTitle(), title);
        QCOMPARE(box->text(), text);
        QCOMPARE(box->icon(), QMessageBox::Information);
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->button(QMessageBox::Ok)->text(), QStringLiteral("OK"));
        // Tracks the box, so its deletion after OK can be checked.
        QPointer<QMessageBox> answered = box;
        box->button(QMessageBox::Ok)->click();
        release();
        QVERIFY(answered.isNull());
    }

    void webPages_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("opened");
        QTest::newRow("Documentation") << QByteArray("actionHelp") << "shell/documentationUrl"
                                       << "https://docs.example.test/d";
        // The purchase address gets the application name appended as a from query item.
        QTest::newRow("Go Website") << QByteArray("actionGo_Website") << "shell/purchaseUrl"
                                    << "https://shop.example.test/w?from=" + QCoreApplication::applicationName();
    }

    // Without its address in the services file an entry opens no page and
    // says why.
    void webPages()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QString, key);
        QFETCH(QString, opened);
        trigger(entry.constData());
        QCOMPARE(m_browser.links(), QList<QUrl>{QUrl(opened)});
        QVERIFY(openBoxes().isEmpty());

        {
            WithoutService missing(key);
            // Rebuilding the window destroys the old one, and the new one is built while the key
            // is missing; the following trigger then opens no page.
            m_window = std::make_unique<MainWindow>(m_service.get(), m_updates.get(), QDir(m_folder.filePath("log")));
            trigger(entry.constData());
        }
        // Still one link, the one opened before the key was removed.
        QCOMPARE(m_browser.links().size(), 1);
        QMessageBox *box = onlyBox();
        QVERIFY(box);
        // The box title equals the row's data tag.
        QCOMPARE(box->windowTitle(), QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY2(box->text().contains(QStringLiteral("address is not set")), qPrintable(box->text()));
        QCOMPARE(box->icon(), QMessageBox::Information);
        box->button(QMessageBox::Ok)->click();
    }

    // The box and the dialog open without their address, their link off.
    void linksOffWithoutAddress()
    {
        general()->setIsDesensitization(true);
        {
            // The box is opened while the host is missing; Apply then shows but is disabled.
            WithoutService missing(QStringLiteral("shell/desensitizationHost"));
            trigger("actionDes");
        }
        QMessageBox *box = onlyBox();
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Apply for desensitization"));
        QPushButton *apply = buttonWithText(box, QStringLiteral("Apply"));
        QVERIFY(apply && !apply->isEnabled());
        box->button(QMessageBox::Cancel)->click();
        release();

        {
            // Without the shop address the dialog shows its picture with no link, and nothing is
            // opened.
            WithoutService missing(QStringLiteral("shell/printerShopUrl"));
            trigger("actionViewDetail");
        }
        auto *sell = m_window->findChild<printer_Sell_Dialog *>();
        QVERIFY(sell && sell->isVisible());
        QVERIFY(sell->label()->text().contains(QStringLiteral("printerNew.png")));
        QVERIFY(!sell->label()->text().contains(QStringLiteral("href")));
        sell->reject();
        QVERIFY(m_browser.links().isEmpty());
    }

    // The picture dialogs: the QR code in its place, the shop's picture a link.
    void pictureDialogs()
    {
        trigger("actionQrcode");
        auto *qrcode = m_window->findChild<qrcode_Dialog *>();
        QVERIFY(qrcode && qrcode->isVisible());
        // The QR label sits at a fixed rectangle, and its picture is 280 pixels wide.
        QCOMPARE(qrcode->label()->geometry(), QRect(70, 10, 280, 280));
        QCOMPARE(qrcode->label()->pixmap(Qt::ReturnByValue).width(), 280);
        qrcode->reject();

        trigger("actionViewDetail");
        auto *sell = m_window->findChild<printer_Sell_Dialog *>();
        QVERIFY(sell && sell->isVisible());
        QCOMPARE(sell->size(), QSize(800, 850));
        // The label opens its own links, which go through the recorder; its text links to the shop
        // address.
        QVERIFY(sell->label()->openExternalLinks());
        QVERIFY2(sell->label()->text().contains(QStringLiteral("href=\"https://shop.example.test/p\"")),
                 qPrintable(sell->label()->text()));
        sell->reject();
        release();
        // No dialog is left after both are rejected and deferred deletes are flushed.
        QVERIFY(!m_window->findChild<QDialog *>());
    }

    void bugReportReachesTheService()
    {
        // Registers the type, so QSignalSpy can store the signal's argument.
        qRegisterMetaType<UploadBugMessage>();
        trigger("actionReportBug");
        auto *dialog = m_window->findChild<ReportBug *>();
        QVERIFY(dialog && dialog->isVisible());
        QSignalSpy uploads(m_service.get(), &PrintingService::uploadBugMessage);
        UploadBugMessage message;
        // The dialog's signal is emitted directly, and the service relays it exactly once.
        emit dialog->bugMessageReported(message);
        QCOMPARE(uploads.size(), 1);
    }

    // The wizard is a window of its own; it goes once closed.
    void newPrinterWizard()
    {
        trigger("actionNewPrinter");
        NewPrinterWizard *wizard = nullptr;
        // The wizard has no parent, so it is found among the top-level windows.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *found = qobject_cast<NewPrinterWizard *>(widget))
                wizard = found;
        }
        QVERIFY(wizard && wizard->isVisible());
        QVERIFY(!wizard->parent());
        QCOMPARE(wizard->windowModality(), Qt::NonModal);
        QPointer<NewPrinterWizard> closed = wizard;
        // Rejecting closes the wizard, and after a flush of deferred deletes it is gone.
        wizard->reject();
        release();
        QVERIFY(closed.isNull());
    }

    void printingOptions()
    {
        LogCapture log;
        // For an unknown printer the window logs the failed lookup, names the printer and opens no
        // dialog, but it is still shown.
        emit m_service->showPrinterConfigCommand(QStringLiteral("Nobody"));
        QTRY_VERIFY(log.contains(QStringLiteral("Failed to get ZRPrinterInfo for")));
        QVERIFY(log.contains(QStringLiteral("Nobody")));
        QVERIFY(!m_window->findChild<PrintingOptionsDialog *>());
        // Brought up before looking.
        QVERIFY(m_window->isVisible());

        // For a known printer the dialog appears later, hence the polling.
        emit m_service->showPrinterConfigCommand(QStringLiteral("A"));
        QTRY_VERIFY(m_window->findChild<PrintingOptionsDialog *>());
        auto *dialog = m_window->findChild<PrintingOptionsDialog *>();
        QVERIFY(dialog->isVisible());
        dialog->reject();
        release();
        QVERIFY(!m_window->findChild<PrintingOptionsDialog *>());
    }
};

// Creates the widget application and runs the private slots in order of declaration.
QTEST_MAIN(TestMainWindowPrompts)
#include "tst_main_window_prompts.moc"
