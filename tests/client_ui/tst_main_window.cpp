/*
 * Tests MainWindow against a fake spooler and a PrintingServiceExtend that is built fresh for each
 * test. The areas covered are printer tabs and the three per-printer menus, cut tab titles,
 * choosing the default printer, enabling entries by printer kind, hiding instead of closing,
 * starting the monitor program and the crash client, the shutdown and quit answers, and the menu
 * language. init resets the default printer and the locale and then builds the window. cleanup
 * stops the monitor, destroys the window before the service, delivers deferred deletes and removes
 * the copied monitor program, so each test starts with no tabs and no monitor running. Printers
 * are mostly added through the service's manager, and the window follows the manager by adding
 * tabs and entries.
 */
#include "recording_task.h"
#include "configuration.h"
#include "fake_spooler.h"
#include "find_child.h"
#include "general_config.h"
#include "local_identity.h"
#include "log_capture.h"
#include "main_window.h"
#include "printing_service_extend.h"
#include "process_controller.h"
#include "support_programs.h"
#include "task_list_widget.h"
#include "temp_program_folder.h"
#include "test_pictures.h"
#include "translation_resources.h"

#include <QAction>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTranslator>
#include <QtTest>

#include <memory>

namespace {

// A printer of the kind a test chooses (driver, USB or LAN peer).
class KindPrinter : public Printer
{
public:
    // Sets the kind at construction, so a test can choose a driver, USB or remote printer without
    // a real device behind it.
    KindPrinter(const QString &name, int kind)
        : Printer(name)
    {
        setKind(kind);
    }
};

// Returns the action texts in menu order; the tests compare this order as well as the contents.
QStringList entryTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << action->text();
    return texts;
}

// Returns the first action whose text matches exactly, or null when there is none.
QAction *entry(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Receives what the desktop services would open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Keeps a pointer to the caller's QUrl, which must outlive the catcher. QDesktopServices calls
    // open by name and writes the URL there.
    explicit UrlCatcher(QUrl *target)
        : m_target(target)
    {
    }

public slots:
    void open(const QUrl &url) { *m_target = url; }

private:
    QUrl *m_target;
};

// Delivers pending deleteLater events now, so removed pages are really gone before the test checks
// them.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    FakeSpooler m_spooler;
    QNetworkAccessManager m_nam;
    // The window is given the service's raw pointer, so cleanup resets the window first.
    std::unique_ptr<PrintingServiceExtend> m_service;
    std::unique_ptr<MainWindow> m_window;

    PrinterManager *manager() const { return m_service->printerManager(); }
    // Found by object name, so these lookups depend on the form's names.
    QTabWidget *tabs() const { return child<QTabWidget>(m_window.get(), "mainTab"); }
    QMenu *menu(const char *name) const { return child<QMenu>(m_window.get(), name); }
    QStringList tabTitles() const
    {
        QStringList titles;
        for (int i = 0; i < tabs()->count(); ++i)
            titles << tabs()->tabText(i);
        return titles;
    }

    // Adding to the manager is what leads the window to create the tab and the three menu entries.
    Printer *addPrinter(const QString &name, int kind = Printer::DriverKind)
    {
        auto *printer = new KindPrinter(name, kind);
        manager()->addPrinter(name, printer);
        return printer;
    }

    void makeWindow()
    {
        m_service = std::make_unique<PrintingServiceExtend>(&m_nam);
        // The log folder sits inside the temporary program folder; logFolderOpensInTheFileManager
        // expects that path.
        m_window = std::make_unique<MainWindow>(m_service.get(), nullptr, QDir(m_folder.filePath("log")));
    }

    QString monitorPath() const { return m_folder.filePath(MainWindow::MonitorProgramName); }
    // The crash client counts as started once it has at least one entry.
    bool crashClientStarted() { return !m_window->coredumpClient()->entries().isEmpty(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_folder.useAllUsersProfile();
        // The local identity is made once in the default folder before any window exists.
        QVERIFY(LocalIdentity::ensure(LocalIdentity::defaultFolder(), QStringLiteral("example.org")));
        initTranslationResources();
    }

    void init()
    {
        // Clears the default printer, so a value left by an earlier test cannot choose the current
        // tab.
        m_spooler.setDefaultPrinter(QString());
        Configuration::instance()->generalConfig()->setLocale(QStringLiteral("en"));
        makeWindow();
    }

    void cleanup()
    {
        // Stops the monitor first, so no process from the copied program outlives the test.
        if (m_window)
            m_window->monitorController()->stop();
        m_window.reset();
        m_service.reset();
        flushDeletes();
        // Removing the copied program ensures that missingMonitorStartsNoCrashClient finds none.
        QFile::remove(monitorPath());
    }

    // The current tab shows the whole name; the others are cut.
    void tabTitlesFollowTheCutRule_data()
    {
        // Worked cases. Ten characters stay whole. "Label1 Print 1234567" is cut at the space
        // after six characters to "Label1...". Fourteen characters without a space keep ten plus
        // "...". A leading space is not used as the cut point.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cut");
        QTest::newRow("ten characters") << "ABCDEFGHIJ"
                                        << "ABCDEFGHIJ";
        QTest::newRow("spaces at 6 and 12") << "Label1 Print 1234567"
                                            << "Label1...";
        QTest::newRow("fourteen without spaces") << "ABCDEFGHIJKLMN"
                                                 << "ABCDEFGHIJ...";
        QTest::newRow("leading space only") << " BCDEFGHIJKLMN"
                                            << " BCDEFGHIJ...";
    }

    void tabTitlesFollowTheCutRule()
    {
        QFETCH(QString, name);
        QFETCH(QString, cut);
        QCOMPARE(MainWindow::cutTabTitle(name), cut);

        addPrinter(QStringLiteral("First"));
        addPrinter(name);
        // The first printer added stays current, so the second tab starts uncut.
        QCOMPARE(tabs()->currentIndex(), 0);
        // A printer that is not the default keeps its whole name until the
        // current tab changes.
        QCOMPARE(tabTitles(), QStringList({QStringLiteral("First"), name}));
        // The tab data keeps the whole name even when the visible title is cut.
        QCOMPARE(tabs()->tabBar()->tabData(1).toString(), name);

        tabs()->setCurrentIndex(1);
        QCOMPARE(tabTitles(), QStringList({QStringLiteral("First"), name}));
        tabs()->setCurrentIndex(0);
        // Only after the current tab moves away from tab 1 does its title show the cut form.
        QCOMPARE(tabTitles(), QStringList({QStringLiteral("First"), cut}));
    }

    void defaultPrinterIsMadeCurrent()
    {
        m_spooler.setDefaultPrinter(QStringLiteral("Office printer B"));
        addPrinter(QStringLiteral("Office printer A"));
        addPrinter(QStringLiteral("Office printer B"));
        addPrinter(QStringLiteral("Office printer C"));
        // The default is looked up in the background, its tab made current then.
        QTRY_COMPARE(tabs()->currentIndex(), 1);
        // Tabs other than the current one show their titles cut short.
        QCOMPARE(tabTitles(), QStringList({QStringLiteral("Office..."), QStringLiteral("Office printer B"),
                                           QStringLiteral("Office...")}));

        // Only the page on show speaks in the status bar.
        auto *current = qobject_cast<TaskListWidget *>(tabs()->widget(1));
        auto *other = qobject_cast<TaskListWidget *>(tabs()->widget(0));
        QVERIFY(current && other);
        // Both pages emit directly; the message from the page that is not shown must not replace
        // the current page's message.
        emit current->statusMessageChanged(QStringLiteral("B is idle"));
        emit other->statusMessageChanged(QStringLiteral("A is idle"));
        QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("B is idle"));
    }

    void entriesAreEnabledByKind_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("options");
        QTest::addColumn<bool>("deletion");
        QTest::addColumn<bool>("properties");
        // Worked cases: a driver printer allows options and properties, a USB printer allows
        // options and deletion, and a remote peer allows deletion only.
        QTest::newRow("driver") << int(Printer::DriverKind) << true << false << true;
        QTest::newRow("USB") << int(Printer::UsbKind) << true << true << false;
        QTest::newRow("LAN peer") << int(Printer::RemoteKind) << false << true << false;
    }

    void entriesAreEnabledByKind()
    {
        QFETCH(int, kind);
        QFETCH(bool, options);
        QFETCH(bool, deletion);
        QFETCH(bool, properties);
        const QString name = QStringLiteral("Label printer");
        addPrinter(name, kind);
        const QStringList one{name};
        // Whatever the kind, each menu holds one entry named after the printer; only the enabled
        // state differs.
        QCOMPARE(entryTexts(menu("menuPrintingOptions")), one);
        QCOMPARE(entryTexts(menu("menuDeletePrinter")), one);
        QCOMPARE(entryTexts(menu("menuPrinterProperties")), one);
        QCOMPARE(entry(menu("menuPrintingOptions"), name)->isEnabled(), options);
        QCOMPARE(entry(menu("menuDeletePrinter"), name)->isEnabled(), deletion);
        QCOMPARE(entry(menu("menuPrinterProperties"), name)->isEnabled(), properties);
    }

    void unknownPrinterAddsNothing()
    {
        // A name the manager does not know adds no tab and no entry, and addPrinterTab gives 0 for
        // it.
        emit manager()->printerAdded(QStringLiteral("Ghost"));
        QCOMPARE(m_window->addPrinterTab(QStringLiteral("Ghost")), 0);
        QCOMPARE(tabs()->count(), 0);
        for (const char *name : {"menuPrintingOptions", "menuDeletePrinter", "menuPrinterProperties"})
            QVERIFY(menu(name)->actions().isEmpty());
    }

    // Renaming and deleting change only the first tab of a name, but every
    // entry with it.
    void renameAndDeleteTouchFirstTabAndEveryEntry()
    {
        const QString a = QStringLiteral("A");
        addPrinter(a);
        // Calls the window directly, bypassing the manager, to create a second tab and a second
        // set of entries with the same name.
        m_window->addPrinter(a); // a second tab and entries of the same name
        addPrinter(QStringLiteral("B"));
        // B is made current so that tabs 0 and 1 show their cut titles.
        tabs()->setCurrentIndex(2);

        const QString renamed = QStringLiteral("Renamed printer");
        manager()->renamePrinter(a, renamed);
        // Only the first tab of the name is renamed; "A" is short, so tab 1 still shows it whole.
        // Every entry named A is renamed, which is why each menu lists the new name twice.
        QCOMPARE(tabTitles(), QStringList({QStringLiteral("Renamed..."), a, QStringLiteral("B")}));
        QCOMPARE(tabs()->tabBar()->tabData(0).toString(), renamed);
        QCOMPARE(tabs()->tabBar()->tabData(1).toString(), a);
        for (const char *name : {"menuPrintingOptions", "menuDeletePrinter", "menuPrinterProperties"})
            QCOMPARE(entryTexts(menu(name)), QStringList({renamed, renamed, QStringLiteral("B")}));

        QPointer<QWidget> firstPage = tabs()->widget(0);
        // The removed page goes through a deferred delete, so the deletes are flushed before the
        // QPointer is checked.
        m_window->deletePrinter(renamed);
        flushDeletes();
        QVERIFY(firstPage.isNull());
        QCOMPARE(tabTitles(), QStringList({a, QStringLiteral("B")}));
        for (const char *name : {"menuPrintingOptions", "menuDeletePrinter", "menuPrinterProperties"})
            QCOMPARE(entryTexts(menu(name)), QStringList({QStringLiteral("B")}));

        // A printer the manager drops takes its tab and entries along.
        manager()->deletePrinter(QStringLiteral("B"));
        flushDeletes();
        QCOMPARE(tabTitles(), QStringList({a}));
        QVERIFY(menu("menuPrintingOptions")->actions().isEmpty());
    }

    // A printer entry names its printer by its text.
    void printerEntriesReportTheirPrinter()
    {
        const QString name = QStringLiteral("Label printer");
        addPrinter(name);
        // Triggering the entry must emit the signal once, carrying the name taken from the entry's
        // text.
        QSignalSpy properties(m_window.get(), &MainWindow::showPrinterPropertiesDlg);
        entry(menu("menuPrinterProperties"), name)->trigger();
        QCOMPARE(properties.count(), 1);
        QCOMPARE(properties.first().first().toString(), name);
    }

    void logFolderOpensInTheFileManager()
    {
        QUrl opened;
        UrlCatcher catcher(&opened);
        // Routes file URLs to the catcher so that no file manager opens; the handler is unset
        // straight after so later tests are not affected.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        child<QAction>(m_window.get(), "actionOpenLogFolder")->trigger();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(opened, QUrl::fromLocalFile(m_folder.filePath("log")));
    }

    void closeAndMinimiseOnlyHide()
    {
        QVERIFY(!m_window->isVisible());
        m_window->onShowWindow();
        QVERIFY(m_window->isVisible());
        // close returns false: the window refuses to close and only hides.
        QVERIFY(!m_window->close());
        QVERIFY(!m_window->isVisible());

        // A double click on the tray icon leaves the window hidden; a single Trigger shows it.
        m_window->onClickSysIcon(QSystemTrayIcon::DoubleClick);
        QVERIFY(!m_window->isVisible());
        m_window->onClickSysIcon(QSystemTrayIcon::Trigger);
        QVERIFY(m_window->isVisible());
        // Minimising hides the window, and onShowWindow brings it back no longer minimised.
        m_window->setWindowState(Qt::WindowMinimized);
        QVERIFY(!m_window->isVisible());
        m_window->onShowWindow();
        QVERIFY(m_window->isVisible());
        QVERIFY(!m_window->isMinimized());
    }

    void runningMonitorStartsTheCrashClientAtOnce()
    {
        // The helper program that sleeps until killed is copied to the monitor's path, so the
        // controller starts a real process.
        QVERIFY(QFile::copy(SupportPrograms::sleepUntilKilled(), monitorPath()));
        QVERIFY(m_window->monitorController()->start());
        QTRY_COMPARE(m_window->monitorController()->processCount(), 1);

        LogCapture log;
        // With the monitor already running, this call starts no second process and starts the
        // crash client at once, with no delay.
        m_window->startMonitorProcess();
        QVERIFY(crashClientStarted());
        QCOMPARE(m_window->monitorController()->processCount(), 1);
        QVERIFY(log.contains(QStringLiteral("Start monitor success")));
        QCOMPARE(m_window->coredumpClient()->dumpFolder(), m_folder.filePath("dumps/client"));
    }

    void startedMonitorStartsTheCrashClientLater()
    {
        QVERIFY(QFile::copy(SupportPrograms::sleepUntilKilled(), monitorPath()));
        // Sets a 200 ms delay; the crash client must not have started as soon as the monitor count
        // reaches 1, but must start within the QTRY timeout.
        m_window->setCrashClientDelayMs(200);
        LogCapture log;
        m_window->startMonitorProcess();
        QVERIFY(log.contains(QStringLiteral("Start monitor success")));
        QTRY_COMPARE(m_window->monitorController()->processCount(), 1);
        QVERIFY(!crashClientStarted());
        QTRY_VERIFY(crashClientStarted());
    }

    void missingMonitorStartsNoCrashClient()
    {
        // No program was copied, so starting fails. Even after ten times the 10 ms delay, no crash
        // client may appear.
        m_window->setCrashClientDelayMs(10);
        LogCapture log;
        m_window->startMonitorProcess();
        QVERIFY(log.contains(QStringLiteral("Failed to start client monitor")));
        QVERIFY(!log.contains(QStringLiteral("Start monitor success")));
        QTest::qWait(100);
        QVERIFY(!crashClientStarted());
    }

    // A task handed to rendering holds the exit until it leaves that state,
    // or until the render wait is over; the exit is announced once.
    void shutdownExitsOnceTheManagerIsIdle_data()
    {
        QTest::addColumn<bool>("taskLeaves");
        QTest::newRow("task leaves state 5") << true;
        QTest::newRow("render wait runs out") << false;
    }

    void shutdownExitsOnceTheManagerIsIdle()
    {
        QFETCH(bool, taskLeaves);
        Printer *printer = addPrinter(QStringLiteral("A"));
        // The task is queued, and the test waits for its first recorded transition. It is then
        // marked ReadyToRender and handed to rendering through finishDownload.
        auto *task = new RecordingTask(RecordingTask::dataWithId(QStringLiteral("T1")), printer);
        task->addToQueue();
        QTRY_COMPARE(task->transits.size(), 1);
        task->setTaskState(PrintTask::ReadyToRender);
        emit printer->finishDownload(task);
        // A 60 s render wait leaves the exit to the task's departure; 100 ms lets the wait itself
        // run out.
        manager()->setRenderWaitMs(taskLeaves ? 60000 : 100);

        QSignalSpy exits(m_window.get(), &MainWindow::sendExitProgram);
        LogCapture log;
        m_window->shutdownClient();
        QVERIFY(log.contains(QStringLiteral("Shutdown the print agent.")));
        QTest::qWait(20);
        // 20 ms after the shutdown call there is still no exit, because the task holds it.
        QCOMPARE(exits.count(), 0);
        if (taskLeaves) {
            task->setTaskState(PrintTask::Rendered);
            emit printer->finishRender(task);
            manager()->finishTask(task);
            QTRY_COMPARE(exits.count(), 1);
        } else {
            QTRY_COMPARE(exits.count(), 1);
        }
        // Checks idle again and waits longer than the render wait; the exit must still have been
        // announced only once.
        manager()->checkIdle();
        QTest::qWait(150);
        QCOMPARE(exits.count(), 1);
    }

    // Quit stops the monitor program; restart leaves it to start the client
    // again; any other answer than OK does nothing.
    void quitAndRestartAnswers()
    {
        QVERIFY(QFile::copy(SupportPrograms::sleepUntilKilled(), monitorPath()));
        QVERIFY(m_window->monitorController()->start());
        QTRY_COMPARE(m_window->monitorController()->processCount(), 1);
        QSignalSpy exits(m_window.get(), &MainWindow::sendExitProgram);

        // Any answer other than OK, here Cancel, must change nothing for either call.
        m_window->quitAll(QMessageBox::Cancel);
        m_window->quitClient(QMessageBox::Cancel);
        QTest::qWait(20);
        QCOMPARE(exits.count(), 0);
        QCOMPARE(m_window->monitorController()->processCount(), 1);

        // OK to quitClient announces the exit and leaves the monitor running.
        m_window->quitClient(QMessageBox::Ok);
        QTRY_COMPARE(exits.count(), 1);
        QCOMPARE(m_window->monitorController()->processCount(), 1);

        // OK to quitAll stops the monitor; the exit count stays at 1.
        m_window->quitAll(QMessageBox::Ok);
        QTRY_COMPARE(m_window->monitorController()->processCount(), 0);
        QCOMPARE(exits.count(), 1);
    }

    // A forced quit from a request arrives queued and stops everything.
    void forceQuitStopsTheMonitorAndExits()
    {
        QVERIFY(QFile::copy(SupportPrograms::sleepUntilKilled(), monitorPath()));
        QVERIFY(m_window->monitorController()->start());
        QTRY_COMPARE(m_window->monitorController()->processCount(), 1);
        QSignalSpy exits(m_window.get(), &MainWindow::sendExitProgram);
        emit m_service->forceQuitCommand();
        // Still 0 right after the emit, because the command arrives through a queued connection.
        QCOMPARE(exits.count(), 0);
        QTRY_COMPARE(exits.count(), 1);
        QCOMPARE(m_window->monitorController()->processCount(), 0);
    }

    void menusSpeakTheStoredLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("tools");
        QTest::newRow("zh_CN") << "zh_CN" << QStringLiteral("工具");
        QTest::newRow("en") << "en"
                            << "Tools";
    }

    void menusSpeakTheStoredLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QString, tools);
        // The window is destroyed before the locale changes, so the new one is built under the
        // stored locale.
        m_window.reset();
        Configuration::instance()->generalConfig()->setLocale(locale);
        // As at start-up: the program's catalogue of the stored locale.
        QTranslator translator;
        const bool loaded = translator.load(
            QStringLiteral(":/language/i18n/ZRPrint_") + Configuration::instance()->generalConfig()->locale()
            + QStringLiteral(".qm"));
        // Only zh_CN has a catalogue in the resources; for "en" the load fails and no translator
        // is installed.
        QCOMPARE(loaded, locale == QLatin1String("zh_CN"));
        if (loaded)
            QCoreApplication::installTranslator(&translator);
        m_window = std::make_unique<MainWindow>(m_service.get(), nullptr, QDir(m_folder.filePath("log")));
        // The translator is removed after construction, so the expected texts must come from what
        // was set while the window was being built.
        QCoreApplication::removeTranslator(&translator);

        QCOMPARE(menu("menuTools")->title(), tools);
        const bool chinese = locale == QLatin1String("zh_CN");
        QCOMPARE(child<QAction>(m_window.get(), "actionChineseSimplified")->isChecked(), chinese);
        QCOMPARE(child<QAction>(m_window.get(), "actionEnglish")->isChecked(), !chinese);
    }

    void formMatchesTheLayout()
    {
        // With no printers, no tab is current.
        QCOMPARE(m_window->windowTitle(), QStringLiteral("VELMORA Printing Tool"));
        QCOMPARE(m_window->size(), QSize(811, 566));
        QCOMPARE(tabs()->currentIndex(), -1);
        QStringList titles;
        for (QAction *action : m_window->menuBar()->actions())
            titles << action->text();
        QCOMPARE(titles, QStringList({"Tools", "Printer", "Language", "Help", "BuyWaybill", "BuyPrinter", "hot"}));
        QCOMPARE(entryTexts(menu("menuPrinter")),
                 QStringList({"New Printer", "Delete Printer", "Printing Options", "Printer Properties",
                              "Refresh Printer List"}));
        // The hot menu must carry an icon, and the QR-code action's tooltip must refer to the
        // image resource.
        QVERIFY(!menu("menuHot")->icon().isNull());
        QVERIFY(child<QAction>(m_window.get(), "actionQrcode")->toolTip().contains(":/client/resources/laidan.png"));
        // The offscreen desktop has no tray; the window does without.
        QCOMPARE(m_window->trayIcon() != nullptr, QSystemTrayIcon::isSystemTrayAvailable());
    }

    void windowWithTwoPrinterTabs()
    {
        // Saves a picture of the window with a USB printer as default and a driver printer holding
        // two queued tasks, with the second tab shown.
        m_spooler.setDefaultPrinter(QStringLiteral("Warehouse label printer"));
        addPrinter(QStringLiteral("Warehouse label printer"), Printer::UsbKind);
        // Waits until the first printer has become the default before the second printer is added.
        QTRY_COMPARE(manager()->defaultPrinterName(), QStringLiteral("Warehouse label printer"));
        Printer *second = addPrinter(QStringLiteral("Office driver printer"));
        for (const QString &id : {QStringLiteral("T-1001"), QStringLiteral("T-1002")}) {
            auto *task = new RecordingTask(RecordingTask::dataWithId(id), second);
            task->addToQueue();
        }
        tabs()->setCurrentIndex(1);
        QVERIFY(TestPictures::saveWidget(m_window.get(), QStringLiteral("main_window_two_printers")));
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
