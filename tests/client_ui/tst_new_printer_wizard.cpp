/*
 * Qt Test suite that drives the new-printer wizard through its buttons and named child widgets,
 * checking which pages exist, what each page lists or refuses, and what reaches the printer
 * manager and the stored USB printer section. Each test builds a PrinterManager with one driver
 * printer, a UsbAdapter over the FakeUsbTree's devices and a FakeRemoteAdapter, then opens the
 * wizard over that manager. Devices are plugged before makeManager is called, and the helpers
 * enter and enterRemotePrinters walk from the type-select page by clicking radio buttons and Next.
 * init clears the settings and makes a fresh tree, and cleanup destroys the wizard, manager and
 * tree in that order.
 */
#include "fake_usb_tree.h"
#include "adapter/printer_adapter_usb.h"
#include "configuration.h"
#include "device_change_manager.h"
#include "discover_helper.h"
#include "fake_printer.h"
#include "find_child.h"
#include "new_printer_wizard.h"
#include "no_driver_printer_config.h"
#include "printer_manager.h"
#include "settings_store.h"
#include "temp_program_folder.h"
#include "test_pictures.h"
#include "translation_resources.h"
#include "usb_device_events.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTranslator>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

namespace {

// Installed in every manager as its driver printer, so the USB page must refuse it as a duplicate
// name.
const QString DriverPrinter = QStringLiteral("Office Laser");
// Written as the plugged device's content; the USB page lists such a device as "Acme L1" and
// offers the TSPL and ZPL data types.
const QString Acme = QStringLiteral("MFG:Acme;MDL:L1;CMD:TSPL;");

QString peerPrinter(const QString &name)
{
    // The host part matches the default address typed by enterRemotePrinters, so the keys look as
    // if they came from that peer.
    return QStringLiteral("ZRPrinter\\192.0.2.7\\") + name;
}

// The real USB adapter, told by the test when the adding fails.
class UsbAdapter : public PrinterAdapterUSB
{
public:
    using PrinterAdapterUSB::PrinterAdapterUSB;

    bool userAddPrinter(const PrinterAdapter::UserAddPrinterInfo &info) override
    {
        // Short-circuits, so the real adapter is never asked when the test has set refuse.
        return !refuse && PrinterAdapterUSB::userAddPrinter(info);
    }

    bool refuse = false;
};

// A peer adapter whose answers and refusals the test chooses. A printer it
// adds is announced, so the manager holds it as it would a peer's.
class FakeRemoteAdapter : public PrinterAdapter
{
public:
    void refresh() override {}

    // Records each host asked for; with answerAtOnce false the list only arrives through answer(),
    // so a test can see the waiting message or answer late.
    void listUnAddedPrinters(const QString &host) override
    {
        askedHosts << host;
        if (answerAtOnce)
            emit unAddedPrinterList(printers);
    }

    bool userAddPrinter(const PrinterAdapter::UserAddPrinterInfo &info) override
    {
        // Id and info are recorded before the refusal check, so attempts also holds the refused
        // printer, which is where a run stops.
        attempts << info.id;
        lastInfo = info;
        if (refused.contains(info.id))
            return false;
        emit printerAdded(info.name, new FakePrinter(info.name, {}, {}));
        return true;
    }

    // Records names only, letting a test check that earlier additions were not rolled back.
    void userDeletePrinter(const QString &name) override { deleted << name; }

    void answer() { emit unAddedPrinterList(printers); }

    QStringList printers;
    bool answerAtOnce = true;
    QStringList askedHosts;
    QStringList attempts;
    QStringList refused;
    QStringList deleted;
    PrinterAdapter::UserAddPrinterInfo lastInfo;
};

quint16 freeLoopbackPort()
{
    QUdpSocket probe;
    // Port 0 lets the system pick a free port; the socket is released on return, so the port is
    // free at that moment but not reserved.
    probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.localPort();
}

QStringList itemTexts(QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

QStringList itemTexts(QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

// A user's click on a list item: in a multi-selection list it toggles.
void clickItem(QListWidget *list, int row)
{
    // The click goes to the viewport, which receives the list's mouse events, at the centre of the
    // item's rectangle.
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

QString message(QWizardPage *page)
{
    // Each page reports warnings and status in a label of this name.
    return child<QLabel>(page, "messageLabel")->text();
}

} // namespace

class TestNewPrinterWizard : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    std::unique_ptr<FakeUsbTree> m_tree;
    // Set anew by each makeManager; the test reaches the adapters through these to steer answers
    // and refusals.
    UsbAdapter *m_usb = nullptr;
    FakeRemoteAdapter *m_remote = nullptr;
    std::unique_ptr<PrinterManager> m_manager;
    std::unique_ptr<NewPrinterWizard> m_wizard;

    // A manager with a driver printer, the USB adapter over the test's
    // devices and a peer adapter; discovery only when asked, on loopback.
    void makeManager(bool discovery = false)
    {
        // Built with a fresh device-change chain each time, so every manager sees the current fake
        // tree.
        m_usb = new UsbAdapter(new DeviceChangeManager(new UsbDeviceEvents));
        m_remote = new FakeRemoteAdapter;
        DiscoverHelper *helper = nullptr;
        if (discovery) {
            SettingsStore *settings = Configuration::instance()->settings();
            // Discovery broadcasts go to loopback on a free port, keeping the test off the real
            // network.
            settings->setValue(QStringLiteral("Debug/broadcastAddress"), QStringLiteral("127.0.0.1"));
            settings->setValue(QStringLiteral("General/broadcastPort"), freeLoopbackPort());
            helper = new DiscoverHelper;
        }
        // The first adapter slot is left null; the page ids checked in pagesFollowTheChosenKind
        // come from the two adapters given.
        m_manager = std::make_unique<PrinterManager>(PrinterManager::Adapters{nullptr, m_usb, m_remote}, helper);
        m_manager->addPrinter(DriverPrinter,
                              new FakePrinter(DriverPrinter, FakePrinter::driverTypes(), FakePrinter::allDuplexModes()));
    }

    NewPrinterWizard *openWizard()
    {
        // Replaces any earlier wizard; the wizard keeps the manager pointer, so the manager must
        // outlive it.
        m_wizard = std::make_unique<NewPrinterWizard>(m_manager.get());
        m_wizard->show();
        return m_wizard.get();
    }

    void click(QWizard::WizardButton which) { m_wizard->button(which)->click(); }

    // From the start page to the first page of the kind.
    QWizardPage *enter(bool usb)
    {
        QWizardPage *start = m_wizard->page(NewPrinterWizard::TypeSelectPage);
        // Chooses the kind on the start page before Next, since the next page depends on the
        // checked button.
        child<QRadioButton>(start, usb ? "usbPrinterButton" : "remotePrinterButton")->click();
        click(QWizard::NextButton);
        return m_wizard->currentPage();
    }

    // Through the client page with a typed address to the printer list.
    QWizardPage *enterRemotePrinters(const QString &address = QStringLiteral("192.0.2.7"))
    {
        QWizardPage *clients = enter(false);
        // Typed address rather than discovery, so no DiscoverHelper is needed.
        child<QRadioButton>(clients, "remoteIPButton")->click();
        child<QLineEdit>(clients, "addressEdit")->setText(address);
        click(QWizard::NextButton);
        return m_wizard->currentPage();
    }

    NoDriverPrinterConfig *usbSection() const { return Configuration::instance()->usbPrinterConfig(); }

private slots:
    // Registers Printer * so it can travel in QVariant-based signal arguments.
    void initTestCase() { qRegisterMetaType<Printer *>(); }

    void init()
    {
        // Clears settings from the previous test, such as the broadcast address, port and stored
        // USB printers.
        Configuration::instance()->settings()->remove(QString());
        m_tree = std::make_unique<FakeUsbTree>();
    }

    void cleanup()
    {
        // The wizard goes first because it holds a pointer to the manager; the tree goes last,
        // after the adapters that read it.
        m_wizard.reset();
        m_manager.reset();
        m_tree.reset();
    }

    void pagesFollowTheChosenKind()
    {
        makeManager();
        NewPrinterWizard *wizard = openWizard();
        QCOMPARE(wizard->windowTitle(), QStringLiteral("New Printer"));
        // Four pages when both adapters exist, starting on TypeSelectPage.
        QCOMPARE(wizard->pageIds(), (QList<int>{0, 1, 2, 3}));
        QCOMPARE(wizard->currentId(), int(NewPrinterWizard::TypeSelectPage));
        QCOMPARE(wizard->currentPage()->title(), QStringLiteral("Printer Type Select"));
        QVERIFY(child<QRadioButton>(wizard, "usbPrinterButton")->isChecked());

        QCOMPARE(enter(true), wizard->page(NewPrinterWizard::UsbPrinterPage));
        QCOMPARE(wizard->currentPage()->title(), QStringLiteral("USB Printer Configuration"));
        // The USB page is final: it finishes instead of moving on, while the client page leads to
        // the printer list.
        QCOMPARE(wizard->currentPage()->nextId(), -1);
        click(QWizard::BackButton);
        QCOMPARE(enter(false), wizard->page(NewPrinterWizard::RemoteClientPage));
        QCOMPARE(wizard->currentPage()->nextId(), int(NewPrinterWizard::RemotePrinterPage));
        QCOMPARE(wizard->page(NewPrinterWizard::RemotePrinterPage)->nextId(), -1);

        // Without a manager only the start page; without its adapters no
        // page of their kind.
        NewPrinterWizard bare(nullptr);
        // Without a manager only the start page is built; an empty manager still gets page 2.
        QCOMPARE(bare.pageIds(), QList<int>{0});
        PrinterManager empty;
        NewPrinterWizard noAdapters(&empty);
        QCOMPARE(noAdapters.pageIds(), (QList<int>{0, 2}));
    }

    void usbPageRefusesWhatCannotBeAdded_data()
    {
        QTest::addColumn<bool>("plugged");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("resolution");
        QTest::addColumn<bool>("adapterRefuses");
        QTest::addColumn<QString>("expected");

        // The warning and each reason are separated by CRLF, so several failures give a multi-line
        // message.
        const QString warning = QStringLiteral("Warning:\r\n");
        QTest::newRow("no device") << false << "Label 1" << "203" << false
                                   << warning + "Please select valid printer.";
        QTest::newRow("no device, no name, resolution abc")
            << false << "" << "abc" << false
            << warning + "Please select valid printer.\r\nPlease input valid printer name.\r\n"
                         "Please input valid resolution(203/300/...).";
        // Zero is numeric yet still refused as a resolution.
        QTest::newRow("resolution 0") << true << "Label 1" << "0" << false
                                      << warning + "Please input valid resolution(203/300/...).";
        QTest::newRow("a driver printer's name") << true << DriverPrinter << "203" << false
                                                 << warning + "Duplication of printer name .";
        // A refusal by the adapter carries no Warning prefix, unlike the page's own checks.
        QTest::newRow("adapter refuses") << true << "Label 1" << "203" << true << "Failed to add printer.";
    }

    void usbPageRefusesWhatCannotBeAdded()
    {
        QFETCH(bool, plugged);
        QFETCH(QString, name);
        QFETCH(QString, resolution);
        QFETCH(bool, adapterRefuses);
        QFETCH(QString, expected);

        if (plugged)
            m_tree->plug(QStringLiteral("1-1"), 0, FakeUsbTree::RegularFile, Acme.toLatin1());
        makeManager();
        m_usb->refuse = adapterRefuses;
        openWizard();
        QWizardPage *page = enter(true);
        QCOMPARE(child<QComboBox>(page, "deviceBox")->count(), plugged ? 1 : 0);
        child<QLineEdit>(page, "printerNameEdit")->setText(name);
        child<QLineEdit>(page, "resolutionEdit")->setText(resolution);
        click(QWizard::FinishButton);

        QCOMPARE(message(page), expected);
        // A refused Finish leaves the wizard open on the same page and stores no printer.
        QVERIFY(m_wizard->isVisible());
        QCOMPARE(m_wizard->currentPage(), page);
        QVERIFY(usbSection()->printers().isEmpty());
        if (QTest::currentDataTag() == QByteArray("no device, no name, resolution abc")) {
            // The page lays the longer message out from the event loop.
            QCoreApplication::processEvents();
            // Only the longest message is captured as a picture.
            QVERIFY(TestPictures::saveWidget(m_wizard.get(), QStringLiteral("new_printer_wizard_usb_warning")));
        }
    }

    void usbPrinterIsAddedWithItsChoices()
    {
        const QString path = m_tree->plug(QStringLiteral("1-1"), 0, FakeUsbTree::RegularFile, Acme.toLatin1());
        makeManager();
        openWizard();
        QWizardPage *page = enter(true);
        auto *devices = child<QComboBox>(page, "deviceBox");
        QCOMPARE(itemTexts(devices), QStringList{QStringLiteral("Acme L1")});
        QCOMPARE(devices->itemData(0).toString(), path);
        QCOMPARE(child<QLineEdit>(page, "resolutionEdit")->text(), QStringLiteral("203"));
        // Resolution accepts at most 4 characters and the name at most 64.
        QCOMPARE(child<QLineEdit>(page, "resolutionEdit")->maxLength(), 4);
        QCOMPARE(child<QLineEdit>(page, "printerNameEdit")->maxLength(), 64);
        auto *types = child<QComboBox>(page, "dataTypeBox");
        QCOMPARE(itemTexts(types), (QStringList{QStringLiteral("TSPL"), QStringLiteral("ZPL")}));
        // The default TSPL entry carries data 2; choosing index 1 (ZPL) gives the printer data
        // type 3, checked below.
        QCOMPARE(types->currentData().toInt(), 2);

        types->setCurrentIndex(1);
        child<QLineEdit>(page, "printerNameEdit")->setText(QStringLiteral("Label 1"));
        child<QLineEdit>(page, "resolutionEdit")->setText(QStringLiteral("300"));
        click(QWizard::FinishButton);

        QCOMPARE(m_wizard->result(), int(QDialog::Accepted));
        QVERIFY(message(page).isEmpty());
        Printer *printer = m_manager->findPrinter(QStringLiteral("Label 1"));
        QVERIFY(printer);
        QCOMPARE(printer->printDataType(), 3);
        QCOMPARE(printer->resolution(), 300);
        const QList<NoDriverPrinterConfig::PrinterConfig> stored = usbSection()->printers();
        QCOMPARE(stored.size(), 1);
        // The stored id is the device path, the same value the device box holds as item data.
        QCOMPARE(stored.first().id, path);
    }

    void backAndForwardListsTheDevicesOnce()
    {
        m_tree->plug(QStringLiteral("1-1"), 0, FakeUsbTree::RegularFile, Acme.toLatin1());
        // Port 1 with no identity content, so the device has no manufacturer or model to show.
        const QString nameless = m_tree->plug(QStringLiteral("1-2"), 1, FakeUsbTree::RegularFile);
        makeManager();
        openWizard();
        QWizardPage *page = enter(true);
        // A printer that does not name itself is shown by its path.
        const QStringList listed{QStringLiteral("Acme L1"), nameless};
        QCOMPARE(itemTexts(child<QComboBox>(page, "deviceBox")), listed);
        child<QLineEdit>(page, "printerNameEdit")->setText(QStringLiteral("Label 1"));
        // An empty resolution makes Finish fail, leaving a message to be cleared on Back.
        child<QLineEdit>(page, "resolutionEdit")->clear();
        click(QWizard::FinishButton);
        QVERIFY(!message(page).isEmpty());

        click(QWizard::BackButton);
        // Going back empties the page: name, device list and message are reset.
        QVERIFY(child<QLineEdit>(page, "printerNameEdit")->text().isEmpty());
        QVERIFY(child<QComboBox>(page, "deviceBox")->count() == 0);
        QVERIFY(message(page).isEmpty());
        QCOMPARE(enter(true), page);
        // Re-entering lists each device once, not twice, and restores the default resolution of
        // 203.
        QCOMPARE(itemTexts(child<QComboBox>(page, "deviceBox")), listed);
        QCOMPARE(child<QLineEdit>(page, "resolutionEdit")->text(), QStringLiteral("203"));
    }

    void remoteClientByDiscoveryOrTypedAddress()
    {
        makeManager(true);
        // Added as peer-b then peer-a, yet listed as peer-a first, so row 1 is peer-b at
        // 192.0.2.8.
        m_manager->discoverHelper()->addClient(QStringLiteral("peer-b"), QHostAddress(QStringLiteral("192.0.2.8")));
        m_manager->discoverHelper()->addClient(QStringLiteral("peer-a"), QHostAddress(QStringLiteral("192.0.2.7")));
        // Delays the answer so the waiting message can be seen before answer() is called.
        m_remote->answerAtOnce = false;
        m_remote->printers = QStringList{peerPrinter("A"), peerPrinter("B")};
        openWizard();

        QWizardPage *clients = enter(false);
        auto *list = child<QListWidget>(clients, "clientList");
        auto *address = child<QLineEdit>(clients, "addressEdit");
        QCOMPARE(itemTexts(list), (QStringList{QStringLiteral("peer-a"), QStringLiteral("peer-b")}));
        QVERIFY(list->isEnabled());
        QVERIFY(!address->isEnabled());
        list->setCurrentRow(1);
        click(QWizard::NextButton);

        QWizardPage *printers = m_wizard->currentPage();
        // The chosen client's address reaches the printer page through the remoteIP field, shown
        // read-only.
        QCOMPARE(m_wizard->field(QStringLiteral("remoteIP")).toString(), QStringLiteral("192.0.2.8"));
        auto *shown = child<QLineEdit>(printers, "remoteAddressEdit");
        QCOMPARE(shown->text(), QStringLiteral("192.0.2.8"));
        QVERIFY(!shown->isEnabled());
        QCOMPARE(m_remote->askedHosts, QStringList{QStringLiteral("192.0.2.8")});
        QCOMPARE(message(printers), QStringLiteral("Waiting to connect to remote machine !"));
        m_remote->answer();
        QCOMPARE(message(printers), QStringLiteral("connected!"));
        QCOMPARE(itemTexts(child<QListWidget>(printers, "printerList")), m_remote->printers);

        // Typed: the list empties and gives way to the address.
        click(QWizard::BackButton);
        child<QRadioButton>(clients, "remoteIPButton")->click();
        // Switching to a typed address empties and disables the client list and enables the
        // address edit.
        QCOMPARE(list->count(), 0);
        QVERIFY(!list->isEnabled());
        QVERIFY(address->isEnabled());
        address->setText(QStringLiteral("label-pc.local"));
        click(QWizard::NextButton);
        QCOMPARE(m_remote->askedHosts.last(), QStringLiteral("label-pc.local"));
        QCOMPARE(shown->text(), QStringLiteral("label-pc.local"));

        // Back to discovery: the clients are listed again.
        click(QWizard::BackButton);
        child<QRadioButton>(clients, "autoDiscoveryButton")->click();
        // Going back to discovery lists the two known clients again and disables the address edit.
        QCOMPARE(list->count(), 2);
        QVERIFY(!address->isEnabled());
    }

    void emptyAddressIsRefusedInEnglish_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::newRow("typed empty") << true;
        QTest::newRow("no client discovered") << false;
    }

    void emptyAddressIsRefusedInEnglish()
    {
        QFETCH(bool, typed);
        // The translator is installed before the wizard is built so the page's own texts are
        // translated.
        initTranslationResources();
        QTranslator chinese;
        QVERIFY(chinese.load(QStringLiteral(":/language/i18n/ZRPrint_zh_CN.qm")));
        QVERIFY(QCoreApplication::installTranslator(&chinese));
        makeManager(true);
        openWizard();
        QWizardPage *clients = enter(false);
        if (typed)
            child<QRadioButton>(clients, "remoteIPButton")->click();
        click(QWizard::NextButton);
        // Removed after the click, so the message was produced while Chinese was installed.
        QCoreApplication::removeTranslator(&chinese);

        QCOMPARE(m_wizard->currentPage(), clients);
        QCOMPARE(message(clients), QStringLiteral("Invalid IP address."));
        // An empty address is refused before any host is asked.
        QVERIFY(m_remote->askedHosts.isEmpty());
        // The rest of the page is in Chinese.
        QCOMPARE(child<QRadioButton>(clients, "autoDiscoveryButton")->text(), QStringLiteral("自动发现"));
    }

    void emptyPrinterListThenFinishAsksForASelection()
    {
        makeManager();
        openWizard();
        QWizardPage *page = enterRemotePrinters();
        // The fake answers at once with an empty list, which the page reports as a failure.
        QCOMPARE(message(page), QStringLiteral("Failed to get printer list."));
        QCOMPARE(child<QListWidget>(page, "printerList")->count(), 0);
        click(QWizard::FinishButton);
        QCOMPARE(message(page), QStringLiteral("Please select a item."));
        QVERIFY(m_wizard->isVisible());
        // Finish with nothing selected never calls the adapter.
        QVERIFY(m_remote->attempts.isEmpty());
    }

    void additionStopsAtTheFirstFailure()
    {
        makeManager();
        const QStringList keys{peerPrinter("A"), peerPrinter("B"), peerPrinter("C"), peerPrinter("D")};
        m_remote->printers = keys;
        m_remote->refused = QStringList{keys.at(1)};
        openWizard();
        QWizardPage *page = enterRemotePrinters();
        auto *list = child<QListWidget>(page, "printerList");
        QCOMPARE(list->selectionMode(), QAbstractItemView::MultiSelection);
        // Every click toggles: D is selected and unselected again.
        for (int row : {0, 1, 3, 2, 3})
            clickItem(list, row);
        QCOMPARE(list->selectedItems().size(), 3);
        click(QWizard::FinishButton);

        QCOMPARE(message(page), QStringLiteral("Failed to add printer for ") + keys.at(1));
        // A is added, B is refused, and C is never tried.
        QCOMPARE(m_remote->attempts, keys.mid(0, 2));
        QVERIFY(m_wizard->isVisible());
        // A stays added and is not deleted after B fails.
        QVERIFY(m_manager->findPrinter(keys.at(0)));
        QVERIFY(m_remote->deleted.isEmpty());
        QCOMPARE(m_remote->lastInfo.name, keys.at(1));
        // Peer printers are asked for with resolution 203 and data type -1.
        QCOMPARE(m_remote->lastInfo.resolution, 203);
        QCOMPARE(m_remote->lastInfo.printDataType, -1);

        // Once the peer accepts, Finish adds the rest, not the first again.
        m_remote->refused.clear();
        m_remote->attempts.clear();
        click(QWizard::FinishButton);
        // The second Finish starts at B, skipping A, which was already added, and adds C; D was
        // never selected.
        QCOMPARE(m_remote->attempts, (QStringList{keys.at(1), keys.at(2)}));
        QCOMPARE(m_wizard->result(), int(QDialog::Accepted));
        QVERIFY(m_manager->findPrinter(keys.at(2)));
        QVERIFY(!m_manager->findPrinter(keys.at(3)));
    }

    void answerAfterGoingBackIsIgnored()
    {
        makeManager();
        m_remote->answerAtOnce = false;
        m_remote->printers = QStringList{peerPrinter("A")};
        openWizard();
        QWizardPage *page = enterRemotePrinters();
        click(QWizard::BackButton);
        // An answer that arrives after Back is not shown in the list.
        m_remote->answer();
        QCOMPARE(child<QListWidget>(page, "printerList")->count(), 0);

        click(QWizard::NextButton);
        // After re-entering, the next answer fills the list.
        m_remote->answer();
        QCOMPARE(itemTexts(child<QListWidget>(page, "printerList")), m_remote->printers);
    }
};

// Creates the application and runs each private slot as a test; the wizard needs it to show
// widgets.
QTEST_MAIN(TestNewPrinterWizard)
#include "tst_new_printer_wizard.moc"
