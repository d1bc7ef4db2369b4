/*
 * Drives the running client end to end through its USB path. initTestCase must run first and does
 * the setup: it serves the waybill template from a scripted HTTP server, points the client at a
 * fake USB device tree through two environment variables, plugs two printers into that tree and
 * stores each one's settings, then starts the client with a socket standing in for the web page.
 * Each data row then sends one print request over that socket and waits for the task to end. It
 * reads the bytes left in that printer's device node, decodes them back into a bitmap and scans
 * its Code128 barcode. The tree, server, sandbox and socket live for the whole run and are shared
 * by both rows.
 */
#include "barcode_reader.h"
#include "client_sandbox.h"
#include "client_socket.h"
#include "fake_usb_tree.h"
#include "label_program_reader.h"
#include "scripted_http_server.h"
#include "test_pictures.h"
#include "waybill_preview.h"

#include <QFile>
#include <QJsonArray>
#include <QtTest>

#include <memory>

// USB label printers as the running client meets them: the device tree it
// is pointed at holds a TSPL and a ZPL printer whose device nodes are files;
// a page's print comes out there as the printer's language, and the label
// read back from those bytes scans as the waybill the page asked for.
class TestAcceptanceUsb : public QObject
{
    Q_OBJECT

private:
    // Holds the sysfs and device roots handed to the client. Each plugged printer's node is a
    // regular file, so whatever the client writes to the printer stays there and can be read back.
    FakeUsbTree m_tree;
    ScriptedHttpServer m_shop;
    std::unique_ptr<ClientSandbox> m_sandbox;
    ClientSocket m_page;

private slots:
    void initTestCase()
    {
        // The template comes from the folder named by ZR_TEST_DATA. If it is empty, setup stops
        // before the server is started.
        const QByteArray waybill = waybillTemplate(qEnvironmentVariable("ZR_TEST_DATA"));
        QVERIFY(!waybill.isEmpty());
        QVERIFY(m_shop.start());
        m_shop.route(QStringLiteral("/waybill.xml"), ScriptedHttpServer::Response::ok(waybill, "text/plain"));

        m_sandbox = std::make_unique<ClientSandbox>(QStringLiteral(ZR_CLIENT_PROGRAM));
        QVERIFY(m_sandbox->writeSettings());
        // Both roots must be in the environment before startAndWait launches the client, or the
        // client would never see the fake tree.
        m_sandbox->environment().insert(QStringLiteral("ZRPRINT_USB_SYSFS_ROOT"), m_tree.sysfsRoot());
        m_sandbox->environment().insert(QStringLiteral("ZRPRINT_USB_DEVICE_ROOT"), m_tree.deviceRoot());
        // Printers the user added earlier, each with its language.
        const QList<std::tuple<QString, QString, int>> printers{{QStringLiteral("LabelTSPL"), QStringLiteral("1-1"), 2},
                                                                {QStringLiteral("LabelZPL"), QStringLiteral("1-2"), 3}};
        // Minors are handed out in plug order, so LabelTSPL gets node 0 and LabelZPL node 1. The
        // minor column in the data rows must match this order.
        int minor = 0;
        for (const auto &[name, port, language] : printers) {
            // The id text sent with the plug becomes the device's identity. The returned interface
            // is what the client's USB_Printer setting must name.
            const QString interface =
                m_tree.plug(port, minor++, FakeUsbTree::RegularFile, "MFG:ZR;MDL:" + name.toLatin1() + ";");
            m_sandbox->setSetting("USB_Printer/" + name + "/id", interface);
            // The tuple's number is stored as printDataType without change, and each printer is
            // set to 203 dpi.
            m_sandbox->setSetting(name + "/printDataType", language);
            m_sandbox->setSetting(name + "/resolution", 203);
        }

        // Startup waits for both named printers. On failure, the sandbox's own error text is
        // shown.
        QVERIFY2(m_sandbox->startAndWait(m_page, {QStringLiteral("LabelTSPL"), QStringLiteral("LabelZPL")}),
                 qPrintable(m_sandbox->startError()));
    }

    void labelComesOutInThePrintersLanguage_data()
    {
        QTest::addColumn<QString>("printer");
        QTest::addColumn<int>("minor");
        QTest::addColumn<QString>("waybillCode");
        // Each row has its own waybill code, so a label that reached the wrong printer's node
        // would scan as the wrong code.
        QTest::newRow("TSPL") << "LabelTSPL" << 0 << "ZR7305531177DE";
        QTest::newRow("ZPL") << "LabelZPL" << 1 << "ZR7305531178DE";
    }

    void labelComesOutInThePrintersLanguage()
    {
        QFETCH(QString, printer);
        QFETCH(int, minor);
        QFETCH(QString, waybillCode);
        // The task ID is built from the row tag, giving "usb-TSPL" and "usb-ZPL". This keeps the
        // two rows from reusing one ID in the same client.
        const QString taskID = QStringLiteral("usb-") + QTest::currentDataTag();
        const QJsonObject answer =
            m_page.request(waybillPrintRequest(m_shop.url(QStringLiteral("/waybill.xml")), printer, taskID, {waybillCode}));
        // A success status only means the request was accepted. The label is only known to be
        // written once the print-end event below reports printed.
        QCOMPARE(answer.value("status").toString(), QStringLiteral("success"));
        const QJsonObject result = m_page.waitForPrintEnd(taskID);
        QCOMPARE(result.value("taskStatus").toString(), QStringLiteral("printed"));

        // The node file is read only after printing has ended, so it holds the whole program sent
        // to that printer.
        QFile node(m_tree.node(minor));
        QVERIFY(node.open(QIODevice::ReadOnly));
        const QByteArray program = node.readAll();
        const bool tspl = printer == QLatin1String("LabelTSPL");
        // A TSPL program must end in its PRINT command and a ZPL one in ^XZ. On failure, the last
        // 40 bytes are shown.
        QVERIFY2(program.endsWith(tspl ? QByteArray("PRINT 1,1\r\n") : QByteArray("^XZ\r\n")), program.right(40));
        // The image is rebuilt from the bitmap command inside the program, with the parser chosen
        // by the printer's language.
        const QImage label = tspl ? tsplBitmap(program) : zplGraphic(program);
        // Size worked through: 100 mm is 3.94 in, times 203 gives 799.2 dots, rounded up to whole
        // bytes as 800 (100 bytes). 150 mm gives 1198.8 dots, taken as 1199 rows.
        QVERIFY2(!label.isNull(), program.left(120));
        // 100 x 150 mm at 203 dpi, whole bytes of dots across.
        QCOMPARE(label.size(), QSize(800, 1199));
        // The decoded label is saved under the row tag, so a failing barcode can be looked at
        // afterwards.
        QVERIFY(TestPictures::saveImage(label, QStringLiteral("acceptance_usb_") + QTest::currentDataTag()));
        // The barcode has to read back as exactly the code the page asked for.
        QCOMPARE(readBarcodeText(label, ZXing::BarcodeFormat::Code128), waybillCode);
    }
};

QTEST_MAIN(TestAcceptanceUsb)
#include "tst_acceptance_usb.moc"
