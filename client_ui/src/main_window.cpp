/*
 * Implements the main window: the constructor loads the form, builds the tray icon and wires the
 * menus, the printing service, the printer manager, the update service and the notices to the
 * slots defined here. Each printer gets a task-list tab whose tab data holds the full printer
 * name, plus one entry in each of three printer submenus whose text is that name; adding, deleting
 * and renaming keep tabs and entries in step by matching on that name. Shut-down runs from
 * stopping the monitor and the printing service, through printingServiceStoped, to exitProgram,
 * which emits sendExitProgram once.
 */
#include "main_window.h"

#include "about_dialog.h"
#include "client_ui_resources.h"
#include "configuration.h"
#include "general_config.h"
#include "global.h"
#include "notice_service.h"
#include "printer/printer.h"
#include "printer_properties_dialog.h"
#include "printing_service_extend.h"
#include "process_controller.h"
#include "services_config.h"
#include "task_list_widget.h"
#include "ui_main_window.h"
#include "update_service.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QMenu>
#include <QMessageBox>
#include <QSysInfo>
#include <QTabBar>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

const QString MainWindow::MonitorProgramName = QStringLiteral("ZRPrintMonitor.exe");

namespace {

// The maker's web pages the menus open.
const QString kPagesGroup = QStringLiteral("shell");

// Takes the configured purchase address and adds a "from" query item naming this application,
// unless the address already has one, which is kept as it is.
QString purchasePageUrl()
{
    const QString configured = ServicesConfig::value(kPagesGroup, QStringLiteral("purchaseUrl"));
    // An unset address stays empty, so no query is added to nothing.
    if (configured.isEmpty())
        return configured;
    // The page tells which program sent the visitor.
    QUrl url(configured);
    QUrlQuery query(url);
    if (!query.hasQueryItem(QStringLiteral("from")))
        query.addQueryItem(QStringLiteral("from"), QCoreApplication::applicationName());
    url.setQuery(query);
    return url.toString();
}

} // namespace

// Both page addresses are read once here; later changes to the services configuration do not reach
// this window.
MainWindow::MainWindow(PrintingServiceExtend *printingService, UpdateService *updateService, const QDir &logDir,
                       QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , m_printingService(printingService)
    , m_updateService(updateService)
    , m_logDir(logDir)
    , m_coredumpClient(QCoreApplication::applicationName(), QCoreApplication::applicationVersion(),
                       Global::programPath())
    , m_documentationUrl(ServicesConfig::value(kPagesGroup, QStringLiteral("documentationUrl")))
    , m_purchaseUrl(purchasePageUrl())
{
    initClientUiResources();
    ui->setupUi(this);

    m_propertiesDialog = new PrinterPropertiesDialog(this);
    // The controller gets the program folder with a trailing slash and the monitor's file name; it
    // has no Qt parent and is deleted in the destructor.
    m_monitorController = new ProcessController(Global::programPath() + QLatin1Char('/'), MonitorProgramName);

    buildTrayIcon();
    connectMenus();
    // The properties dialog object serves requests on its own thread.
    connect(this, &MainWindow::showPrinterPropertiesDlg, m_propertiesDialog, &PrinterPropertiesDialog::show);

    connect(ui->actionEnglish, &QAction::triggered, this, &MainWindow::onClickEnglish);
    connect(ui->actionChineseSimplified, &QAction::triggered, this, &MainWindow::onClickChineseSimplified);
    setLanguageChecks(Configuration::instance()->generalConfig()->locale());

    connectServices();

    // On older systems the signal is connected to this window's own slot and emitted at once;
    // being an automatic connection in the same thread, the prompt runs inside the constructor.
    if (!Global::isVistaOrLater()) {
        qInfo() << "try to send prompt system.";
        connect(this, &MainWindow::sendPromptSystemUpdate, this, &MainWindow::promptSystemUpdate);
        emit sendPromptSystemUpdate();
    }
}

MainWindow::~MainWindow()
{
    // The properties dialog is a child of this window; deleting it here removes it from the
    // children before QObject's own clean-up runs.
    delete ui;
    delete m_propertiesDialog;
    delete m_monitorController;
}

void MainWindow::buildTrayIcon()
{
    // Some desktops (and the offscreen platform) have no tray; the window
    // and its menus then carry every command alone.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/resources/zr_print.ico")), this);
    // The tooltip is the translated title followed by the version in parentheses, for example
    // "title(2.1.0)".
    m_trayIcon->setToolTip(tr("VELMORA Printing Tool") + QLatin1Char('(') + QCoreApplication::applicationVersion()
                           + QLatin1Char(')'));
    auto *menu = new QMenu(this);
    menu->addAction(tr("Open Main Window"), this, &MainWindow::onShowWindow);
    menu->addAction(tr("About"), this, &MainWindow::onClickAbout);
    menu->addAction(tr("Help"), this, &MainWindow::onClickHelp);
    menu->addAction(tr("Restart"), this, &MainWindow::onClickRestart);
    menu->addAction(tr("Quit"), this, &MainWindow::onClickQuit);
    m_trayIcon->setContextMenu(menu);
    // Only a plain click (Trigger) opens the window; the context menu covers the rest.
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::onClickSysIcon);
    m_trayIcon->show();
}

void MainWindow::connectMenus()
{
    connect(ui->actionConfiguration, &QAction::triggered, this, &MainWindow::onClickConfigProxy);
    connect(ui->actionClearCache, &QAction::triggered, this, &MainWindow::onClickClearCache);
    connect(ui->actionRestart, &QAction::triggered, this, &MainWindow::onClickRestart);
    connect(ui->actionQuit, &QAction::triggered, this, &MainWindow::onClickQuit);
    connect(ui->actionDes, &QAction::triggered, this, &MainWindow::onClickDes);

    connect(ui->actionNewPrinter, &QAction::triggered, this, &MainWindow::onClickNewPrinterBtn);
    connect(ui->actionRefreshPrinterList, &QAction::triggered, this, &MainWindow::refreshPrinters);

    connect(ui->actionCheckUpdate, &QAction::triggered, this, &MainWindow::onCheckUpdate);
    connect(ui->actionReportBug, &QAction::triggered, this, &MainWindow::onClickReportBug);
    connect(ui->actionOpenLogFolder, &QAction::triggered, this, &MainWindow::browseLogDirectory);
    connect(ui->actionHelp, &QAction::triggered, this, &MainWindow::onClickHelp);
    connect(ui->actionAbout, &QAction::triggered, this, &MainWindow::onClickAbout);

    connect(ui->actionGo_Website, &QAction::triggered, this, &MainWindow::onClickOpen);
    connect(ui->actionQrcode, &QAction::triggered, this, &MainWindow::onClickQRcode);
    connect(ui->actionViewDetail, &QAction::triggered, this, &MainWindow::onClickPrinterSell);
}

void MainWindow::connectServices()
{
    PrintingServiceExtend *service = m_printingService;
    // The command, the forced quit and the task failure are queued: their slots run later from the
    // event loop in this window's thread, whichever thread emitted them.
    connect(service, &PrintingService::showPrinterConfigCommand, this, &MainWindow::showPrinterConfig,
            Qt::QueuedConnection);
    connect(service, &PrintingService::forceQuitCommand, this, &MainWindow::shutdownAll, Qt::QueuedConnection);
    connect(service, &PrintingService::taskFailed, this, &MainWindow::onTaskFailed, Qt::QueuedConnection);
    connect(service, &PrintingService::fontFamilyNotMatched, this, &MainWindow::onFontFamilyNotMatched);
    connect(service, &PrintingService::printingServiceStoped, this, &MainWindow::exitProgram);

    // Each printer submenu hands over the entry that was clicked; its text is the printer name.
    connect(ui->menuPrinterProperties, &QMenu::triggered, this, &MainWindow::onClickPrinterAttrBtn);
    connect(ui->menuPrintingOptions, &QMenu::triggered, this, &MainWindow::onClickPrinterConfigBtn);
    connect(ui->menuDeletePrinter, &QMenu::triggered, this, &MainWindow::onClickPrinterDeleteBtn);
    connect(ui->mainTab, &QTabWidget::currentChanged, this, &MainWindow::onTabChange);

    PrinterManager *manager = service->printerManager();
    connect(manager, &PrinterManager::printerAdded, this, &MainWindow::addPrinter);
    connect(manager, &PrinterManager::printerDeleted, this, &MainWindow::deletePrinter);
    connect(manager, &PrinterManager::printerRenamed, this, &MainWindow::renamePrinter);
    // The default is looked up in the background: its tab may be there first.
    connect(manager, &PrinterManager::defaultPrinterChanged, this, [this](const QString &name) {
        for (int index = 0; index < ui->mainTab->count(); ++index) {
            // Matches on the tab data, since the tab text may have been shortened by cutTabTitle.
            if (ui->mainTab->tabBar()->tabData(index).toString() == name) {
                ui->mainTab->setCurrentIndex(index);
                return;
            }
        }
    });

    // The update service may be absent; its prompts are then never wired.
    if (m_updateService) {
        // An update exit stops only the printing service, leaving the monitor program running.
        connect(m_updateService, &UpdateService::updateExit, this, &MainWindow::shutdownClient);
        connect(m_updateService, &UpdateService::sendPromptUpdate, this, &MainWindow::promptUpdate);
    }
    connect(NoticeService::instance(), &NoticeService::showWindows, this, &MainWindow::showNotify);
}

void MainWindow::setLanguageChecks(const QString &locale)
{
    const bool chinese = locale == QLatin1String("zh_CN");
    ui->actionChineseSimplified->setChecked(chinese);
    ui->actionEnglish->setChecked(!chinese);
}

QList<QMenu *> MainWindow::printerMenus() const
{
    return {ui->menuPrintingOptions, ui->menuDeletePrinter, ui->menuPrinterProperties};
}

QString MainWindow::cutTabTitle(const QString &name)
{
    // A name of exactly TabTitleLength characters is kept whole.
    if (name.size() <= TabTitleLength)
        return name;
    // Searches backwards from index 10 for a space to cut at a word end: "HP LaserJet Pro" (15
    // characters) finds the space at 2 and becomes "HP...". A name with no space, or only a
    // leading one, is cut at 10: "Printer12345678" becomes "Printer123...".
    const int space = name.lastIndexOf(QLatin1Char(' '), TabTitleLength);
    const int kept = space > 0 ? space : TabTitleLength;
    return name.left(kept) + QStringLiteral("...");
}

// Window.

void MainWindow::onShowWindow()
{
    // showNormal brings the window back whether it was hidden by closeEvent or by changeEvent.
    showNormal();
    activateWindow();
}

void MainWindow::onClickSysIcon(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger)
        onShowWindow();
}

void MainWindow::browseLogDirectory()
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_logDir.absolutePath()));
}

void MainWindow::updateStatusBar(const QString &message)
{
    // Only the page on show speaks in the status bar.
    if (sender() && sender() == ui->mainTab->currentWidget())
        ui->statusBar->showMessage(message);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    hide();
    // Ignoring the event keeps the window alive; the program leaves only through sendExitProgram.
    event->ignore();
}

void MainWindow::changeEvent(QEvent *event)
{
    // Minimising hides the window instead and skips the base handler; the tray or the menus bring
    // it back.
    if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        hide();
        return;
    }
    QMainWindow::changeEvent(event);
}

// Printers.

void MainWindow::addPrinter(const QString &printerName)
{
    qInfo() << "Add printer: " << printerName;
    addPrinterTab(printerName);
}

int MainWindow::addPrinterTab(const QString &printerName)
{
    PrinterManager *manager = m_printingService->printerManager();
    Printer *printer = manager->findPrinter(printerName);
    // An unknown name adds neither a tab nor menu entries.
    if (!printer)
        return 0;

    auto *page = new TaskListWidget(m_printingService, printer, printerName);
    connect(page, &TaskListWidget::statusMessageChanged, this, &MainWindow::updateStatusBar);
    connect(this, &MainWindow::resumePrint, page, &TaskListWidget::onResume);
    // The tab shows the full name at first; the tab data keeps it for the later lookups by name.
    const int index = ui->mainTab->addTab(page, printerName);
    ui->mainTab->tabBar()->setTabData(index, printerName);
    if (printerName == manager->defaultPrinterName()) {
        // When this tab is already current (the first one), setCurrentIndex emits nothing, so
        // onTabChange is called directly to set the titles.
        ui->mainTab->setCurrentIndex(index);
        onTabChange(index);
    }
    addPrinterMenuActions(printer);
    return index;
}

void MainWindow::addPrinterMenuActions(Printer *printer)
{
    const QString name = printer->printerName();
    const int kind = printer->kind();
    // Options need a printer this machine drives; only added printers can be
    // deleted; the spooler's properties exist only for driver printers.
    ui->menuPrintingOptions->addAction(name)->setEnabled(kind == Printer::DriverKind || kind == Printer::UsbKind);
    ui->menuDeletePrinter->addAction(name)->setEnabled(kind == Printer::UsbKind || kind == Printer::RemoteKind);
    ui->menuPrinterProperties->addAction(name)->setEnabled(kind == Printer::DriverKind);
}

void MainWindow::deletePrinter(const QString &printerName)
{
    qInfo() << "Delete printer: " << printerName;
    QTabBar *bar = ui->mainTab->tabBar();
    for (int i = 0; i < ui->mainTab->count(); ++i) {
        if (bar->tabData(i).toString() != printerName)
            continue;
        QWidget *page = ui->mainTab->widget(i);
        // Both directions are cut first, so no status message or resumePrint reaches a page that
        // is waiting to be deleted.
        page->disconnect();
        disconnect(this, nullptr, page, nullptr);
        // The tab goes when the page is destroyed.
        page->deleteLater();
        // Only the first tab with that name goes, but every menu entry with that text is removed
        // below.
        break;
    }
    for (QMenu *menu : printerMenus())
        removeMenuAction(menu, printerName);
}

void MainWindow::renamePrinter(const QString &oldName, const QString &newName)
{
    qInfo() << "Rename printer" << oldName << "to" << newName;
    QTabBar *bar = ui->mainTab->tabBar();
    for (int i = 0; i < ui->mainTab->count(); ++i) {
        if (bar->tabData(i).toString() != oldName)
            continue;
        bar->setTabData(i, newName);
        // The current tab shows the full new name; any other shows the shortened one.
        ui->mainTab->setTabText(i, i == ui->mainTab->currentIndex() ? newName : cutTabTitle(newName));
        break;
    }
    for (QMenu *menu : printerMenus())
        renameMenuAction(menu, oldName, newName);
}

void MainWindow::removeMenuAction(QMenu *menu, const QString &name)
{
    // Works on a copy of the list, since entries are removed while looping; every entry with that
    // text goes, duplicates included.
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        if (action->text() == name) {
            menu->removeAction(action);
            // deleteLater, so an action whose triggered signal is still being delivered is not
            // destroyed under it.
            action->deleteLater();
        }
    }
}

void MainWindow::renameMenuAction(QMenu *menu, const QString &oldName, const QString &newName)
{
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        if (action->text() == oldName)
            action->setText(newName);
    }
}

void MainWindow::onTabChange(int index)
{
    QTabBar *bar = ui->mainTab->tabBar();
    for (int i = 0; i < ui->mainTab->count(); ++i) {
        // The first tab becomes current inside addTab, before it has its data.
        const QVariant data = bar->tabData(i);
        // Tabs without data yet are skipped rather than titled with an empty name.
        if (!data.isValid())
            continue;
        const QString name = data.toString();
        ui->mainTab->setTabText(i, i == index ? name : cutTabTitle(name));
    }
    // The page then reports its status; updateStatusBar shows it because that page is now the
    // current one.
    if (auto *page = qobject_cast<TaskListWidget *>(ui->mainTab->currentWidget()))
        page->updateStatusMessage();
}

void MainWindow::refreshPrinters()
{
    m_printingService->printerManager()->refresh();
    // A zero-delay single shot runs onPrinterRefreshed once control is back in the event loop,
    // after refresh() has returned.
    QTimer::singleShot(0, this, &MainWindow::onPrinterRefreshed);
}

void MainWindow::onClickPrinterAttrBtn(QAction *action)
{
    emit showPrinterPropertiesDlg(action->text());
}

void MainWindow::onClickPrinterConfigBtn(QAction *action)
{
    showPrinterConfig(action->text());
}

void MainWindow::onClickPrinterDeleteBtn(QAction *action)
{
    // The tab and the entries go through printerDeleted.
    m_printingService->printerManager()->userDeletePrinter(action->text());
}

// Monitor program and shut-down.

void MainWindow::startMonitorProcess()
{
    qInfo() << "start monitor process...";
    // The dump details are set before the client is started, on either path below.
    m_coredumpClient.setMachineID(Global::machineId());
    m_coredumpClient.setCompileTime(AboutDialog::buildTime());
    m_coredumpClient.setHostName(QSysInfo::machineHostName());
    m_coredumpClient.setSystem(Global::osName());

    // If a monitor is already running, the dump client starts at once; otherwise it starts
    // m_crashClientDelayMs (10000 ms by default) after a successful launch, and not at all if the
    // launch fails.
    if (m_monitorController->processCount() != 0) {
        m_coredumpClient.start();
    } else if (m_monitorController->start()) {
        // The monitor program looks after the dumps once it is up.
        QTimer::singleShot(m_crashClientDelayMs, &m_coredumpClient, &CoredumpClient::start);
    } else {
        qWarning() << "Failed to start client monitor";
        return;
    }
    qInfo() << "Start monitor success";
}

void MainWindow::shutdownClient()
{
    qInfo() << "Shutdown the print agent.";
    // The program then ends through printingServiceStoped, exitProgram and the quit connected to
    // sendExitProgram.
    m_printingService->stop();
}

void MainWindow::shutdownAll()
{
    // The monitor is stopped first, so it does not start the client again once that client stops.
    m_monitorController->stop();
    shutdownClient();
}

void MainWindow::quitAll(int button)
{
    // Only the Ok button acts; any other button leaves everything running.
    if (button == QMessageBox::Ok)
        shutdownAll();
}

void MainWindow::quitClient(int button)
{
    // The monitor program stays and starts the client again.
    if (button == QMessageBox::Ok)
        shutdownClient();
}

void MainWindow::exitProgram()
{
    // Repeated stop reports emit sendExitProgram only once.
    if (m_exitRequested)
        return;
    m_exitRequested = true;
    emit sendExitProgram();
    if (m_trayIcon)
        m_trayIcon->hide();
}
