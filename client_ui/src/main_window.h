#pragma once

#include "coredump_client.h"
#include "notice.h"

#include <QDir>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QSystemTrayIcon>

class PrintTask;
class Printer;
class PrinterPropertiesDialog;
class PrintingServiceExtend;
class ProcessController;
class QAction;
class QMenu;
class QMessageBox;
class UpdateService;
class UpdateTask;

namespace Ui {
class MainWindow;
}

// The program's only main window: one task-list tab per printer, the menus
// with the program's commands, the tray icon, and the hub that wires the
// printing service, the printer manager, the update service and the notices
// to the user interface. It owns the monitor program's controller and the
// crash-dump client and runs the shut-down. Created hidden; closing or
// minimising it only hides it again, the program lives on in the tray.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // The monitor program's file name in the program folder.
    static const QString MonitorProgramName;
    // How long after starting the monitor program the crash-dump client waits.
    static constexpr int DefaultCrashClientDelayMs = 10000;
    // Tab titles of other pages longer than this are cut.
    static constexpr int TabTitleLength = 10;

    // The services are not owned.
    MainWindow(PrintingServiceExtend *printingService, UpdateService *updateService, const QDir &logDir,
               QWidget *parent = nullptr);
    ~MainWindow() override;

    // The title a tab that is not current shows for a printer name.
    static QString cutTabTitle(const QString &name);

    // Returns the new tab's index, or 0 with nothing added when the printer
    // manager does not know the name.
    int addPrinterTab(const QString &printerName);
    void addPrinterMenuActions(Printer *printer);
    void removeMenuAction(QMenu *menu, const QString &name);
    void renameMenuAction(QMenu *menu, const QString &oldName, const QString &newName);
    // Stores the locale, sets the check marks and offers a restart.
    void changeLanguage(const QString &locale);
    // Opens a web page of the maker in the browser, or says why it cannot.
    void openPage(const QString &address, const QString &title);

    // Absent where the desktop has no tray.
    QSystemTrayIcon *trayIcon() const { return m_trayIcon; }
    ProcessController *monitorController() const { return m_monitorController; }
    CoredumpClient *coredumpClient() { return &m_coredumpClient; }
    // Tests shorten the wait between the monitor's start and the crash client.
    void setCrashClientDelayMs(int ms) { m_crashClientDelayMs = ms; }

signals:
    void sendExitProgram();
    void showPrinterPropertiesDlg(const QString &printerName);
    void resumePrint(const QString &printerName);
    void logLevelChanged(int level);
    void sendPromptSystemUpdate();

public slots:
    // Window.
    void onShowWindow();
    void onClickSysIcon(QSystemTrayIcon::ActivationReason reason);
    void browseLogDirectory();
    void updateStatusBar(const QString &message);

    // Printers.
    void addPrinter(const QString &printerName);
    void deletePrinter(const QString &printerName);
    void renamePrinter(const QString &oldName, const QString &newName);
    void onTabChange(int index);
    void refreshPrinters();
    void onClickPrinterAttrBtn(QAction *action);
    void onClickPrinterConfigBtn(QAction *action);
    void onClickPrinterDeleteBtn(QAction *action);

    // Monitor program and shut-down.
    void startMonitorProcess();
    void shutdownClient();
    void shutdownAll();
    void quitAll(int button);
    void quitClient(int button);
    void exitProgram();

    // Prompts and commands.
    void onClickClearCache();
    void onPrinterRefreshed();
    void onCheckUpdate();
    void showCheckResult();
    void onClickQuit();
    void onClickRestart();
    void onClickEnglish();
    void onClickChineseSimplified();
    void onClickDes();
    void promptUpdate(UpdateTask *task);
    void showNotify(Notice notice);
    void promptSystemUpdate();
    void onTaskFailed(PrintTask *task);
    void onResumePrint(int result);
    void onFontFamilyNotMatched(PrintTask *task, const QSet<QString> &families);
    void onClickFontDownload(int result);
    void onClickConfigProxy();
    void onClickReportBug();
    void onClickAbout();
    void onClickNewPrinterBtn(bool checked = false);
    void showPrinterConfig(const QString &printerName);
    void onClickQRcode();
    void onClickPrinterSell();
    void onClickHelp();
    void onClickOpen();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildTrayIcon();
    void connectMenus();
    void connectServices();
    // The mark is on "Chinese(Simplified)" for "zh_CN", on "English" otherwise.
    void setLanguageChecks(const QString &locale);
    // The printer submenus, in the order their entries are kept.
    QList<QMenu *> printerMenus() const;
    void startCrashClient();

    Ui::MainWindow *ui;
    PrintingServiceExtend *m_printingService = nullptr;
    UpdateService *m_updateService = nullptr;
    QDir m_logDir;
    ProcessController *m_monitorController = nullptr;
    CoredumpClient m_coredumpClient;
    QSystemTrayIcon *m_trayIcon = nullptr;
    PrinterPropertiesDialog *m_propertiesDialog = nullptr;
    QString m_documentationUrl;
    QString m_purchaseUrl;
    int m_crashClientDelayMs = DefaultCrashClientDelayMs;
    // The printer manager may report idle more than once while stopping.
    bool m_exitRequested = false;

    // The "checking" box of a second manual update check, while it is open.
    QPointer<QMessageBox> m_checkingBox;
    // A manual update check is waiting for its result box.
    bool m_manualUpdateCheck = false;
};
