/*
 * Sends a rendered TSPL waybill through a raw queue of a private cupsd and checks the bytes that
 * arrive at a local listener. initTestCase opens the listener first, because the queue is created
 * pointing at its port. The test then renders the label and rebuilds the expected program by
 * converting each laid-out page itself. It compares that program with the newest job received.
 */
#include "markup_task.h"

#include "log_capture.h"
#include "printer/printer_with_driver.h"
#include "private_cupsd.h"
#include "raw_print_listener.h"
#include "render_printout_tspl.h"
#include "temp_program_folder.h"
#include "vpml_page.h"

#include <QFile>
#include <QtTest>

// A label program sent through a raw queue of the test's own cupsd.
class TestPrintLanguageCups : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    PrivateCupsd m_cupsd;
    RawPrintListener m_listener;

private slots:
    void initTestCase()
    {
        QVERIFY(m_listener.listen());
        ZR_START_PRIVATE_CUPSD(m_cupsd);
        QVERIFY2(m_cupsd.addRawQueue(QStringLiteral("ZR_TSPL"), m_listener.port()), qPrintable(m_cupsd.errorString()));
    }

    void cleanupTestCase() { m_cupsd.stop(); }

    void theRenderedProgramReachesThePrinterUnchanged()
    {
        QFile file(qEnvironmentVariable("ZR_TEST_DATA") + QStringLiteral("/waybill_100x150.xml"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        PrinterWithDriver printer(QStringLiteral("ZR_TSPL"));
        printer.setPrintDataType(2);
        printer.setPrintDensity(QStringLiteral("10"));
        MarkupTask task({QString::fromUtf8(file.readAll())}, &printer);
        QVERIFY(task.isLoaded());
        RenderPrintoutTSPL render(&task);
        QVERIFY(render.init());
        render.preRender();
        QVERIFY(render.render());

        QByteArray expected;
        for (VPMLPage *page : render.layoutPages())
            expected += render.convert(render.generateImage(page), &printer);
        // The density string set on the printer comes back as the DENSITY line, right after the
        // SIZE line for the 100 x 150 mm waybill.
        QVERIFY(expected.startsWith("SIZE 100 mm,150 mm\r\nDENSITY 10\r\n"));
        QVERIFY(m_listener.waitForJobs(1));
        QCOMPARE(m_listener.received().last(), expected);
    }
};

QTEST_MAIN(TestPrintLanguageCups)
#include "tst_print_language_cups.moc"
