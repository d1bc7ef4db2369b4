// The main window's prompts, boxes and the commands that open dialogs and
// web pages.
#include "main_window.h"

#include "about_dialog.h"
#include "configuration.h"
#include "error.h"
#include "general_config.h"
#include "global.h"
#include "msg_box.h"
#include "new_printer_wizard.h"
#include "notify_dialog.h"
#include "options_dialog.h"
#include "print_task.h"
#include "printer_sell_dialog.h"
#include "printing_options_dialog.h"
#include "printing_service_extend.h"
#include "process_controller.h"
#include "qrcode_dialog.h"
#include "report_bug.h"
#include "services_config.h"
#include "ui_main_window.h"
#include "update_service.h"
#include "update_task.h"

#include <QAbstractNetworkCache>
#include <QDebug>
#include <QDesktopServices>
#include <QImage>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QUrl>
#include <QUrlQuery>

namespace {

// The maker's web pages, beside the ones the window reads at construction.
const QString kPagesGroup = QStringLiteral("shell");
// Resource path of the icon that newPopUp sets on every pop-up it builds.
const QString kProgramIcon = QStringLiteral(":/resources/zr_print.ico");

// The interaction flags showTextAsText gives a box, so its text can be selected and copied with
// the mouse.
constexpr Qt::TextInteractionFlags kSelectableWithLinks =
    Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard;

// Window-modal on the main window once opened, released once answered.
MsgBox *newBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
               QMessageBox::StandardButtons buttons)
{
    // The main window as parent lets open() make the box window-modal on it. The fixed-size hint
    // gives it a dialog frame that cannot be resized on Windows.
    auto *box = new MsgBox(icon, title, text, buttons, parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // deleteLater only posts the deletion. Slots that callers connect to finished afterwards still
    // run while the box is alive, and can read it through sender().
    QObject::connect(box, &QDialog::finished, box, &QObject::deleteLater);
    return box;
}

// Shows one information box whose single button reads okText. It returns at once and nothing reads
// the answer.
void openInformation(QWidget *parent, const QString &title, const QString &text, const QString &okText)
{
    MsgBox *box = newBox(parent, QMessageBox::Information, title, text, QMessageBox::Ok);
    box->button(QMessageBox::Ok)->setText(okText);
    box->open();
}

// OK and Cancel, Cancel the default; the caller connects the answer.
MsgBox *newConfirmation(QWidget *parent, const QString &title, const QString &text, const QString &okText,
                        const QString &cancelText)
{
    MsgBox *box = newBox(parent, QMessageBox::Question, title, text, QMessageBox::Ok | QMessageBox::Cancel);
    box->button(QMessageBox::Ok)->setText(okText);
    box->button(QMessageBox::Cancel)->setText(cancelText);
    // With Cancel as the default, Enter on an untouched box declines, so a stray key press does
    // not quit, restart or apply.
    box->setDefaultButton(QMessageBox::Cancel);
    return box;
}

// Text that comes from a print request is shown as it is: its markup would
// otherwise become links that open on the desktop.
void showTextAsText(MsgBox *box)
{
    box->setTextFormat(Qt::PlainText);
    box->setTextInteractionFlags(kSelectableWithLinks);
    // QMessageBox keeps its informative text in a separate child label with this object name, and
    // setTextFormat on the box covers only the main text. If no such child is found, the
    // informative label is left as it is.
    if (auto *informative = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
}

// The box's answer needs the task: it is forgotten when the task goes first.
void keepTask(MsgBox *box, PrintTask *task)
{
    box->setTask(task);
    // The printer name is kept as a plain value, so the answer slots can still emit resumePrint
    // for it after the task is gone.
    box->setData(task->printerName());
    // The box is the context object, so the connection dies with the box and the lambda never
    // touches a deleted box. If the task dies first, box->task() returns null from then on.
    QObject::connect(task, &QObject::destroyed, box, [box] { box->setTask(nullptr); });
}

void openAddress(const QString &address)
{
    // An empty address does nothing; any other text is parsed by QUrl and handed to the desktop.
    if (!address.isEmpty())
        QDesktopServices::openUrl(QUrl(address));
}

NotifyDialog *newPopUp(const QString &title, const QString &content)
{
    // The pop-up has no parent, so it is a top-level window of its own. It is deleted only by what
    // the caller connects to deleteLater.
    auto *popUp = new NotifyDialog;
    popUp->setIcon(QPixmap(kProgramIcon));
    popUp->setTitle(title);
    popUp->setContent(content);
    return popUp;
}

// Dialog must accept a parent pointer in its constructor. The dialog is window-modal on parent and
// deletes itself once finished, so the returned pointer is only for connecting signals right away.
template<typename Dialog>
Dialog *openDialog(QWidget *parent)
{
    auto *dialog = new Dialog(parent);
    QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    dialog->open();
    return dialog;
}

} // namespace

void MainWindow::onClickClearCache()
{
    // The cache is cleared only if the printing service's network manager has one; the success box
    // opens in both cases.
    if (QAbstractNetworkCache *cache = m_printingService->networkAccessManager()->cache())
        cache->clear();
    openInformation(this, tr("Clear network cache"), tr("Local network cache cleared successfully"), tr("OK"));
}

void MainWindow::onPrinterRefreshed()
{
    // Shows the confirmation only; this slot refreshes nothing itself.
    openInformation(this, tr("Refresh printer list"), tr("Refresh printer list successfully"), tr("OK"));
}

void MainWindow::onCheckUpdate()
{
    // Without an update service the command does nothing.
    if (!m_updateService)
        return;
    if (m_updateService->isChecking()) {
        // A second click during a running check reuses the existing "checking" box instead of
        // stacking another one.
        if (m_checkingBox) {
            bringToFront(m_checkingBox);
            return;
        }
        MsgBox *box = newBox(this, QMessageBox::Information, tr("update check result"),
                             tr("VELMORA print agent is checking update."), QMessageBox::Ok);
        box->button(QMessageBox::Ok)->setText(tr("OK"));
        m_checkingBox = box;
        box->open();
        return;
    }
    // The result box answers this check only, not the service's own ones.
    m_manualUpdateCheck = true;
    // UniqueConnection keeps repeated clicks from connecting showCheckResult twice, so one result
    // opens one box.
    connect(m_updateService, &UpdateService::checkResult, this, &MainWindow::showCheckResult,
            Qt::UniqueConnection);
    m_updateService->checkUpdate(false);
}

// Reached only through the connection that onCheckUpdate makes. After the box opens, the flag is
// cleared and the connection dropped, so the service's later results open no box.
void MainWindow::showCheckResult()
{
    qInfo() << "Show check result.";
    openInformation(this, tr("Update check result"), tr("VELMORA print agent is already up to date."), tr("OK"));
    m_manualUpdateCheck = false;
    disconnect(m_updateService, &UpdateService::checkResult, this, &MainWindow::showCheckResult);
}

void MainWindow::onClickQuit()
{
    MsgBox *box = newConfirmation(
        this, tr("Quit"),
        tr("Your running tasks may be interrupted, are you sure to quit VELMORA print application?"), tr("OK"),
        tr("Cancel"));
    // quitAll runs on either answer and receives the result code from finished; whether Cancel
    // stops it is decided there.
    connect(box, &QDialog::finished, this, &MainWindow::quitAll);
    box->open();
}

void MainWindow::onClickRestart()
{
    MsgBox *box = newConfirmation(
        this, tr("Quit"),
        tr("Your running tasks may be interrupted, are you sure to restart VELMORA print application?"), tr("OK"),
        tr("Cancel"));
    // quitClient likewise gets every answer with its result code; changeLanguage uses the same
    // slot.
    connect(box, &QDialog::finished, this, &MainWindow::quitClient);
    box->open();
}

void MainWindow::onClickEnglish()
{
    changeLanguage(QStringLiteral("en"));
}

void MainWindow::onClickChineseSimplified()
{
    changeLanguage(QStringLiteral("zh_CN"));
}

void MainWindow::changeLanguage(const QString &locale)
{
    // Translators are loaded at start-up only: the choice waits for a restart.
    Configuration::instance()->generalConfig()->setLocale(locale);
    // The checks follow the chosen locale at once, although the texts stay in the current language
    // until restart.
    setLanguageChecks(locale);
    // "restart now" is the Ok button and "restart later" the default Cancel; quitClient receives
    // whichever was pressed.
    MsgBox *box = newConfirmation(this, tr("Restart Required"),
                                  tr("The language change will take effect after a restart."), tr("restart now"),
                                  tr("restart later"));
    connect(box, &QDialog::finished, this, &MainWindow::quitClient);
    box->open();
}

void MainWindow::onClickDes()
{
    if (!Configuration::instance()->generalConfig()->isDesensitization()) {
        MsgBox *box = newBox(this, QMessageBox::Question, tr("You have applied for desensitization"),
                             tr("You have applied for desensitization, No need to reapply"), QMessageBox::Ok);
        box->button(QMessageBox::Ok)->setText(tr("ok"));
        box->setDefaultButton(QMessageBox::Ok);
        box->open();
        return;
    }
    // Without the page's address the box still opens, its "Apply" disabled.
    const QString host = ServicesConfig::value(kPagesGroup, QStringLiteral("desensitizationHost"));
    MsgBox *box = newBox(this, QMessageBox::Question, tr("Apply for desensitization"),
                         tr("Do you need to Apply for desensitization?"), QMessageBox::Cancel);
    box->button(QMessageBox::Cancel)->setText(tr("Cancel"));
    box->setDefaultButton(QMessageBox::Cancel);
    QPushButton *apply = box->addButton(tr("Apply"), QMessageBox::HelpRole);
    // A box with an empty host still opens, but only Cancel can be used.
    apply->setEnabled(!host.isEmpty());
    // host is captured by value, so the click still works after this method has returned.
    connect(apply, &QPushButton::clicked, this, [host] {
        QUrl page(QStringLiteral("https://") + host + QStringLiteral("/o/desensitization"));
        page.setFragment(QStringLiteral("/?mac=") + Global::machineId());
        QDesktopServices::openUrl(page);
    });
    box->open();
}

void MainWindow::promptUpdate(UpdateTask *task)
{
    qInfo() << "Receive update notify :" << task;
    // A null task is ignored, so no pop-up opens.
    if (!task)
        return;
    // A manual check that found an update ends here, not in its result box.
    if (m_manualUpdateCheck) {
        m_manualUpdateCheck = false;
        disconnect(m_updateService, &UpdateService::checkResult, this, &MainWindow::showCheckResult);
    }
    NotifyDialog *popUp =
        newPopUp(tr("Latest version for VELMORA print downloaded, please install update!"), task->detail());
    QPushButton *later = popUp->addButton();
    later->setText(tr("Later"));
    // The buttons only call into the task. The pop-up is freed when the task emits finished,
    // because nothing else deletes it.
    connect(later, &QPushButton::clicked, task, &UpdateTask::onFinished);
    QPushButton *update = popUp->addButton();
    update->setText(tr("Update"));
    connect(update, &QPushButton::clicked, task, &UpdateTask::onUpdate);
    connect(task, &UpdateTask::finished, popUp, &QObject::deleteLater);
    popUp->display();
}

void MainWindow::showNotify(Notice notice)
{
    qInfo() << "prompt notify.";
    NotifyDialog *popUp = newPopUp(notice.title(), notice.content());
    QUrl link(notice.linkUrl());
    if (notice.isSilent()) {
        // A silent notice's link gets authId added to its query. For example, a link ending ?a=1
        // ends ?a=1&authId= followed by the notice's id.
        QUrlQuery query(link);
        query.addQueryItem(QStringLiteral("authId"), notice.authId());
        link.setQuery(query);
    }
    popUp->setUrl(link);
    // The button test uses the notice's own link, so a notice without a link gets no button even
    // though authId was added.
    if (!notice.linkUrl().isEmpty()) {
        QPushButton *button = popUp->addButton();
        button->setText(notice.btnText().isEmpty() ? tr("LearnMore") : notice.btnText());
        // Silent notices call the link in the background through postRequest; all others open it
        // in the browser.
        connect(button, &QPushButton::clicked, popUp,
                notice.isSilent() ? &NotifyDialog::postRequest : &NotifyDialog::openUrl);
    }
    popUp->display();
}

void MainWindow::promptSystemUpdate()
{
    qInfo() << "prompt system update.";
    NotifyDialog *popUp = newPopUp(
        tr("Detected operating system version is too old, it is recommended to upgrade the operating system."),
        tr("It is recommended to upgrade Window 7 and above system version."));
    QPushButton *ok = popUp->addButton();
    ok->setText(tr("OK"));
    // OK is the only way this pop-up is deleted.
    connect(ok, &QPushButton::clicked, popUp, &QObject::deleteLater);
    popUp->display();
}

void MainWindow::onTaskFailed(PrintTask *task)
{
    if (!task)
        return;
    // The main window is shown even when it was hidden, because the box is window-modal on it and
    // appears over it.
    showNormal();
    activateWindow();
    const Error error = task->error();
    // The error's message becomes the title and its detail the main text. The instruction goes in
    // the informative text below them.
    MsgBox *box = newBox(this, QMessageBox::Critical, error.translatedMessage(), error.translatedDetail(),
                         QMessageBox::Ok | QMessageBox::Abort);
    box->setInformativeText(tr("Current print task failed at printer %1, click \"OK\" to continue following print "
                               "tasks, or click \"Suspend Print\" to suspend following print tasks.")
                                .arg(task->printerName()));
    showTextAsText(box);
    box->button(QMessageBox::Ok)->setText(tr("OK"));
    box->button(QMessageBox::Abort)->setText(tr("Suspend Print"));
    QPushButton *learnMore = box->addButton(tr("learn more"), QMessageBox::HelpRole);
    const QString help = error.helpUrl();
    // help is copied into the lambda, so "learn more" works after the task is gone; an empty help
    // address does nothing.
    connect(learnMore, &QPushButton::clicked, this, [help] { openAddress(help); });
    keepTask(box, task);
    // onResumePrint finds the box through sender() and reads the printer name from it.
    connect(box, &QDialog::finished, this, &MainWindow::onResumePrint);
    box->open();
    // The box is raised again, because open() alone can leave it behind other windows.
    bringToFront(box);
}

void MainWindow::onResumePrint(int result)
{
    auto *box = qobject_cast<MsgBox *>(sender());
    // Only OK resumes the printer. Suspend Print, or any other result, emits nothing.
    if (!box || result != QMessageBox::Ok)
        return;
    const QString printerName = box->data().toString();
    emit resumePrint(printerName);
    qInfo() << "Resume printer" << printerName;
}

void MainWindow::onFontFamilyNotMatched(PrintTask *task, const QSet<QString> &families)
{
    if (!task)
        return;
    showNormal();
    activateWindow();
    QStringList names;
    // QSet has no fixed order, so {"A", "B"} may be shown as "A B" or "B A".
    for (const QString &family : families)
        names.append(family);
    MsgBox *box = newBox(this, QMessageBox::Warning, tr("Font family not mathed"),
                         tr("Detected that your computer is not installed font family %1, would you download these "
                            "from our server ?")
                             .arg(names.join(QLatin1Char(' '))),
                         QMessageBox::Ok | QMessageBox::Ignore);
    showTextAsText(box);
    box->button(QMessageBox::Ok)->setText(tr("Download font"));
    box->button(QMessageBox::Ignore)->setText(tr("Continue print"));
    keepTask(box, task);
    connect(box, &QDialog::finished, this, &MainWindow::onClickFontDownload);
    box->open();
    bringToFront(box);
}

void MainWindow::onClickFontDownload(int result)
{
    auto *box = qobject_cast<MsgBox *>(sender());
    if (!box)
        return;
    // The task is null once it has been destroyed (see keepTask). In that case neither resume call
    // is made, but resumePrint below is still emitted.
    if (PrintTask *task = box->task()) {
        // Ok downloads the fonts and Ignore prints without them; any other result calls neither.
        if (result == QMessageBox::Ok)
            m_printingService->resumeWithFontDownload(task);
        else if (result == QMessageBox::Ignore)
            m_printingService->resumeWithoutFontDownload(task);
    }
    emit resumePrint(box->data().toString());
}

void MainWindow::onClickConfigProxy()
{
    auto *dialog = openDialog<OptionsDialog>(this);
    // accepted follows updateConfig's writes, so the service reloads options that are already
    // saved.
    connect(dialog, &QDialog::accepted, m_printingService, &PrintingService::reloadOptions);
    // The monitor program reads the options at its start.
    connect(dialog, &QDialog::accepted, m_monitorController, &ProcessController::restart);
    connect(dialog, &OptionsDialog::logLevelChanged, this, &MainWindow::logLevelChanged);
}

void MainWindow::onClickReportBug()
{
    auto *dialog = openDialog<ReportBug>(this);
    // Bug reports written in the dialog are handed to the printing service to upload.
    connect(dialog, &ReportBug::bugMessageReported, m_printingService, &PrintingService::uploadBugMessage);
}

void MainWindow::onClickAbout()
{
    openDialog<AboutDialog>(this);
}

void MainWindow::onClickNewPrinterBtn(bool)
{
    // Its own window beside the main one, not modal.
    auto *wizard = new NewPrinterWizard(m_printingService->printerManager());
    connect(wizard, &QDialog::finished, wizard, &QObject::deleteLater);
    wizard->show();
}

void MainWindow::showPrinterConfig(const QString &printerName)
{
    // A hidden window is restored first; a visible one is raised so the dialog appears over it.
    if (isHidden()) {
        showNormal();
        activateWindow();
    } else {
        bringToFront(this);
    }
    Printer *printer = m_printingService->printerManager()->findPrinter(printerName);
    // An unknown printer name is only logged, and no dialog opens.
    if (!printer) {
        qCritical() << "Failed to get ZRPrinterInfo for" << printerName;
        return;
    }
    auto *dialog = new PrintingOptionsDialog(printerName, printer, this);
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    dialog->open();
}

void MainWindow::onClickQRcode()
{
    auto *dialog = openDialog<qrcode_Dialog>(this);
    QImage picture;
    // On a failed load the image stays null, and the label gets an empty pixmap.
    if (!picture.load(QStringLiteral(":/client/resources/laidan.png")))
        qInfo() << "load picture false";
    if (!picture.isNull())
        picture = picture.scaledToWidth(280, Qt::SmoothTransformation);
    QLabel *label = dialog->label();
    label->setGeometry(70, 10, 280, 280);
    label->setVisible(true);
    label->setPixmap(QPixmap::fromImage(picture));
    label->show();
}

void MainWindow::onClickPrinterSell()
{
    // Without the shop's address the picture shows without its link.
    const QString shop = ServicesConfig::value(kPagesGroup, QStringLiteral("printerShopUrl"));
    auto *dialog = openDialog<printer_Sell_Dialog>(this);
    dialog->setFixedSize(800, 850);
    // The dialog's top-left corner is put at the main window's position.
    dialog->move(pos());
    QLabel *label = dialog->label();
    label->setTextFormat(Qt::RichText);
    const QString picture = QStringLiteral("<img src=\":/client/resources/printerNew.png\"/>");
    label->setText(shop.isEmpty() ? picture
                                  : QStringLiteral("<a href=\"%1\">%2</a>").arg(shop.toHtmlEscaped(), picture));
    // A click on the picture opens the shop address in the browser.
    label->setOpenExternalLinks(true);
    label->setGeometry(0, 0, 850, 850);
    label->setVisible(true);
    label->show();
}

void MainWindow::onClickHelp()
{
    openPage(m_documentationUrl, tr("Documentation"));
}

void MainWindow::onClickOpen()
{
    openPage(m_purchaseUrl, tr("Go Website"));
}

void MainWindow::openPage(const QString &address, const QString &title)
{
    // A set address opens in the browser; an empty one opens an information box titled with the
    // page's name instead.
    if (!address.isEmpty()) {
        openAddress(address);
        return;
    }
    openInformation(this, title,
                    tr("This page cannot be opened: its address is not set in this installation's "
                       "zr_services.ini."),
                    tr("OK"));
}
