/*
 * Checks PrinterInfoEx against a FakeSpooler that each test fills with forms, papers, settings and
 * jobs, plus flags that make single spooler calls fail. The FakeSpooler and LogCapture are made
 * before the PrinterInfoEx, so its constructor's open finds the fake and its messages are caught.
 * Each test then calls one PrinterInfoEx method and reads back what the fake recorded: cancelled
 * job ids, added forms, stored device settings or raw jobs. The data-driven tests pair each case
 * with its expected return value, side effects on the spooler and log line.
 */
#include "fake_spooler.h"
#include "log_capture.h"
#include "printer_info_ex.h"

#include <QtTest>

// Lets these spooler types be data-table columns for QFETCH.
Q_DECLARE_METATYPE(SpoolerDeviceSettings)
Q_DECLARE_METATYPE(QVector<SpoolerForm>)
Q_DECLARE_METATYPE(QVector<SpoolerPaper>)
Q_DECLARE_METATYPE(QVector<SpoolerJob>)

namespace {

const QString Printer = QStringLiteral("P1");

// A form size as the spooler hands it back: micrometres through single precision.
double viaSinglePrecision(int micrometres)
{
    // E.g. 50800 µm becomes 50.8f, then the double nearest that float, which is not the double
    // nearest 50.8; expected sizes must carry the same rounding.
    return double(float(micrometres) / 1000.0f);
}

// fields marks which of the other values the spooler reports as set; the rest are ignored by the
// reader.
SpoolerDeviceSettings settings(quint32 fields, int paperId, const QString &formName, int width, int length)
{
    SpoolerDeviceSettings s;
    s.fields = fields;
    s.paperId = paperId;
    s.formName = formName;
    s.paperWidth = width;
    s.paperLength = length;
    return s;
}

SpoolerJob job(int id, SpoolerJob::State state)
{
    SpoolerJob j;
    j.id = id;
    // Document names follow the id, e.g. job 3 is "T3".
    j.documentName = QStringLiteral("T%1").arg(id);
    j.state = state;
    return j;
}

// The three members a size needs; rows add FormName to these or use PaperId alone.
constexpr quint32 SizeFields =
    SpoolerDeviceSettings::PaperId | SpoolerDeviceSettings::PaperLength | SpoolerDeviceSettings::PaperWidth;

} // namespace

class TestPrinterInfoEx : public QObject
{
    Q_OBJECT

private slots:
    void closedPrinter()
    {
        FakeSpooler spooler;
        LogCapture log;
        // The fake has no printer named "missing", so opening fails and each call below returns
        // its failure value.
        PrinterInfoEx info(QStringLiteral("missing"));
        QVERIFY(!info.isValid());
        QVERIFY(log.contains("Failed to open printer: missing"));
        // -1 marks a printer that could not be asked, unlike 0 for an empty queue.
        QCOMPARE(info.jobCount(), -1);
        QCOMPARE(info.clearJobs(), 0);
        QCOMPARE(info.getPaperSize(), QSizeF(-1, -1));
        QVERIFY(!info.applyPaperSize(QSizeF(100, 150)));
        QVERIFY(info.paperNames().isEmpty());
        QVERIFY(!info.writeRawDataToPrinter(QStringLiteral("T1"), "data"));
        QVERIFY(log.contains("Invalid printer."));

        // The printer appears: reconnecting opens it; it goes: reconnecting closes it.
        spooler.printers.insert(QStringLiteral("missing"), {});
        QVERIFY(info.reconnect());
        QVERIFY(info.isValid());
        QCOMPARE(info.jobCount(), 0);
        spooler.printers.remove(QStringLiteral("missing"));
        QVERIFY(!info.reconnect());
        QVERIFY(!info.isValid());
    }

    void clearJobs_data()
    {
        QTest::addColumn<QVector<SpoolerJob>>("jobs");
        QTest::addColumn<bool>("failListing");
        QTest::addColumn<QList<int>>("refused");
        QTest::addColumn<int>("result");
        QTest::addColumn<QList<int>>("cancelled");
        QTest::addColumn<QString>("logged");

        // Processing and Spooling jobs stay, only Pending 2 and Held 4 are cancelled, yet the
        // result is 4, the number of jobs listed.
        QTest::newRow("busy jobs stay") << QVector<SpoolerJob>{job(1, SpoolerJob::Processing), job(2, SpoolerJob::Pending),
                                                                 job(3, SpoolerJob::Spooling), job(4, SpoolerJob::Held)}
                                        << false << QList<int>() << 4 << QList<int>{2, 4}
                                        << "Job is processing no need to delete 1";
        QTest::newRow("empty queue") << QVector<SpoolerJob>() << false << QList<int>() << 0 << QList<int>() << "";
        // A failed listing returns -1 and cancels nothing.
        QTest::newRow("failed listing") << QVector<SpoolerJob>{job(1, SpoolerJob::Pending)} << true << QList<int>() << -1
                                        << QList<int>() << "Failed to enum jobs error : listing refused";
        // Job 1's refused cancel is logged but job 2 still goes, and the result is still the 2
        // listed.
        QTest::newRow("refused cancel") << QVector<SpoolerJob>{job(1, SpoolerJob::Pending), job(2, SpoolerJob::Pending)}
                                        << false << QList<int>{1} << 2 << QList<int>{2}
                                        << "Failed to cancel job 1 : cancel refused";
    }

    void clearJobs()
    {
        QFETCH(QVector<SpoolerJob>, jobs);
        QFETCH(bool, failListing);
        QFETCH(QList<int>, refused);
        QFETCH(int, result);
        QFETCH(QList<int>, cancelled);
        QFETCH(QString, logged);

        FakeSpooler spooler;
        FakeSpooler::Printer &printer = spooler.printers[Printer];
        printer.jobs = jobs;
        printer.failListing = failListing;
        printer.refusedCancels = QSet<int>(refused.cbegin(), refused.cend());
        LogCapture log;
        PrinterInfoEx info(Printer);

        // jobCount also gives -1 when the listing fails.
        QCOMPARE(info.jobCount(), failListing ? -1 : jobs.size());
        QCOMPARE(info.clearJobs(), result);
        // Cancels must come in listed order for the list comparison to hold.
        QCOMPARE(printer.cancelled.toList(), cancelled);
        if (!logged.isEmpty())
            QVERIFY2(log.contains(logged), qPrintable(log.lines().join('\n')));
    }

    void getPaperSize_data()
    {
        QTest::addColumn<SpoolerDeviceSettings>("settings");
        QTest::addColumn<QSizeF>("size");

        const SpoolerForm label{QStringLiteral("Label"), QSize(50800, 76200)};
        // Set width and length win over form name and paper id, read in tenths of millimetres:
        // 2100 x 2970 gives 210 x 297.
        QTest::newRow("width and length")
            << settings(SizeFields | SpoolerDeviceSettings::FormName, 9, label.name, 2100, 2970) << QSizeF(210, 297);
        // 762 x 1016 tenths give 76.2 x 101.6; the paper id is not used when both sides are set.
        QTest::newRow("half millimetres") << settings(SizeFields, 256, QString(), 762, 1016) << QSizeF(76.2, 101.6);
        // With only a form name the size comes from the spooler's form list, micrometres through
        // single precision.
        QTest::newRow("form name") << settings(SpoolerDeviceSettings::FormName, 0, label.name, 0, 0)
                                   << QSizeF(viaSinglePrecision(50800), viaSinglePrecision(76200));
        // A form name not in the list falls back to paper id 7, whose paper name "Label" is then
        // looked up among the forms.
        QTest::newRow("unknown form, paper id")
            << settings(SpoolerDeviceSettings::FormName | SpoolerDeviceSettings::PaperId, 7, "Gone", 0, 0)
            << QSizeF(viaSinglePrecision(50800), viaSinglePrecision(76200));
        QTest::newRow("paper id") << settings(SpoolerDeviceSettings::PaperId, 7, QString(), 0, 0)
                                  << QSizeF(viaSinglePrecision(50800), viaSinglePrecision(76200));
        // Paper id 8 is not among the printer's papers, so no size is found: -1 x -1.
        QTest::newRow("paper id not offered") << settings(SpoolerDeviceSettings::PaperId, 8, QString(), 0, 0)
                                              << QSizeF(-1, -1);
        QTest::newRow("nothing set") << settings(0, 0, QString(), 0, 0) << QSizeF(-1, -1);
    }

    void getPaperSize()
    {
        QFETCH(SpoolerDeviceSettings, settings);
        QFETCH(QSizeF, size);

        FakeSpooler spooler;
        // Forms are in micrometres; the printer's papers map ids to form names.
        spooler.forms = {{QStringLiteral("A4"), QSize(210000, 297000)}, {QStringLiteral("Label"), QSize(50800, 76200)}};
        FakeSpooler::Printer &printer = spooler.printers[Printer];
        printer.papers = {{9, QStringLiteral("A4")}, {7, QStringLiteral("Label")}};
        printer.settings = settings;
        PrinterInfoEx info(Printer);

        const QSizeF found = info.getPaperSize();
        // Exact: the single-precision step is what callers compare against.
        QVERIFY2(found.width() == size.width() && found.height() == size.height(),
                 qPrintable(QStringLiteral("%1 x %2").arg(found.width(), 0, 'g', 17).arg(found.height(), 0, 'g', 17)));

        // The same object now answers -1 x -1, so the settings are read afresh on each call.
        printer.failSettings = true;
        QCOMPARE(info.getPaperSize(), QSizeF(-1, -1));
    }

    void applyPaperSize_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<QVector<SpoolerForm>>("forms");
        QTest::addColumn<QVector<SpoolerPaper>>("papers");
        QTest::addColumn<bool>("offersAddedForms");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QSize>("userTenths");

        const QVector<SpoolerForm> forms{{QStringLiteral("A4"), QSize(210000, 297000)},
                                         {QStringLiteral("100x150"), QSize(100000, 150000)},
                                         {QStringLiteral("3x4"), QSize(76200, 101600)}};
        const QVector<SpoolerPaper> papers{{9, QStringLiteral("A4")}, {300, QStringLiteral("100x150")},
                                           {301, QStringLiteral("3x4")}};

        // A size matching a listed form exactly selects it and adds no form.
        QTest::newRow("listed form") << QSizeF(100, 150) << forms << papers << true << true << "100x150"
                                     << QStringList() << QSize(1000, 1500);
        // With only A4 known a form named after the size in millimetres is added, and selected
        // since the printer offers added forms.
        QTest::newRow("user form added") << QSizeF(100, 150) << forms.mid(0, 1) << papers.mid(0, 1) << true << true
                                         << "VELMORA 100 * 150" << QStringList{"VELMORA 100 * 150"} << QSize(1000, 1500);
        // 76.2 x 101.6 mm equals the 76200 x 101600 µm form, which is found even though added
        // forms are not offered.
        QTest::newRow("76.2 x 101.6 finds 3 x 4 in")
            << QSizeF(76.2, 101.6) << forms << papers << false << true << "3x4" << QStringList() << QSize(762, 1016);
        // No form fits 50 x 60, so one is added, but the printer doesn't offer it: false, with
        // only the user size stored.
        QTest::newRow("added form not offered") << QSizeF(50, 60) << forms << papers << false << false << ""
                                                << QStringList{"VELMORA 50 * 60"} << QSize(500, 600);
        // A form of the added name already exists, so none is added; it is still not offered, so
        // false.
        QTest::newRow("form exists, not offered")
            << QSizeF(50, 60) << (forms + QVector<SpoolerForm>{{QStringLiteral("VELMORA 50 * 60"), QSize(50000, 60000)}})
            << papers << false << false << "" << QStringList() << QSize(500, 600);
        // 2.3 x 5.1 mm is stored as 23 x 51 tenths, and the added name keeps the decimals.
        QTest::newRow("tenths rounded") << QSizeF(2.3, 5.1) << forms << papers << true << true << "VELMORA 2.3 * 5.1"
                                        << QStringList{"VELMORA 2.3 * 5.1"} << QSize(23, 51);
        // 3276.7 mm gives 32767 tenths, the largest side accepted; 3276.8 below is refused.
        QTest::newRow("largest side") << QSizeF(3276.7, 10) << forms << papers << true << true
                                      << "VELMORA 3276.7 * 10" << QStringList{"VELMORA 3276.7 * 10"}
                                      << QSize(32767, 100);
        // The form is found by its size, and the selected name is cut to 31 characters.
        const QString longName = QStringLiteral("Shipping label 100 x 150 mm perforated");
        QTest::newRow("long form name")
            << QSizeF(100, 150) << QVector<SpoolerForm>{{longName, QSize(100000, 150000)}}
            << QVector<SpoolerPaper>{{400, longName}} << false << true << longName.left(31) << QStringList()
            << QSize(1000, 1500);
        // Zero, negative and too-large sides fail before anything is stored, which the empty QSize
        // marks.
        for (const QSizeF &bad : {QSizeF(0, 100), QSizeF(100, -1), QSizeF(3276.8, 100), QSizeF(100, 1e9)}) {
            QTest::addRow("out of range %gx%g", bad.width(), bad.height())
                << bad << forms << papers << true << false << "" << QStringList() << QSize();
        }
    }

    void applyPaperSize()
    {
        QFETCH(QSizeF, size);
        QFETCH(QVector<SpoolerForm>, forms);
        QFETCH(QVector<SpoolerPaper>, papers);
        QFETCH(bool, offersAddedForms);
        QFETCH(bool, result);
        QFETCH(QString, selected);
        QFETCH(QStringList, added);
        QFETCH(QSize, userTenths);

        FakeSpooler spooler;
        spooler.forms = forms;
        FakeSpooler::Printer &printer = spooler.printers[Printer];
        printer.papers = papers;
        printer.offersAddedForms = offersAddedForms;
        PrinterInfoEx info(Printer);

        QCOMPARE(info.applyPaperSize(size), result);
        QStringList addedNames;
        for (const SpoolerForm &form : qAsConst(spooler.addedForms))
            addedNames.append(form.name);
        QCOMPARE(addedNames, added);

        // An invalid userTenths means the spooler must have no stored settings at all.
        if (!userTenths.isValid()) {
            QVERIFY(printer.storedSettings.isEmpty());
            return;
        }
        // The size as a user size first, whatever follows.
        QVERIFY(!printer.storedSettings.isEmpty());
        const SpoolerDeviceSettings &user = printer.storedSettings.first();
        // The first write is a user size: UserPaperId with width and length in tenths and no form
        // name.
        QCOMPARE(user.fields, SizeFields);
        QCOMPARE(user.paperId, SpoolerDeviceSettings::UserPaperId);
        QCOMPARE(QSize(user.paperWidth, user.paperLength), userTenths);
        // A failed form selection leaves only that first write.
        if (!result) {
            QCOMPARE(printer.storedSettings.size(), 1);
            return;
        }
        QCOMPARE(printer.storedSettings.size(), 2);
        // The second write names the form and keeps the same tenths; reading back gives
        // millimetres, e.g. 1000 x 1500 gives 100 x 150.
        const SpoolerDeviceSettings &chosen = printer.storedSettings.last();
        QCOMPARE(chosen.formName, selected);
        QCOMPARE(chosen.fields, SizeFields | SpoolerDeviceSettings::FormName);
        QCOMPARE(QSize(chosen.paperWidth, chosen.paperLength), userTenths);
        QCOMPARE(info.getPaperSize(), QSizeF(userTenths.width() / 10.0, userTenths.height() / 10.0));

        // Asking again chooses the same form and adds nothing.
        QVERIFY(info.applyPaperSize(size));
        // The added-forms count is unchanged, so a form added on the first call is found by the
        // second.
        QCOMPARE(spooler.addedForms.size(), added.size());
        QCOMPARE(printer.storedSettings.last().formName, selected);
    }

    void paperSettingsRefused()
    {
        FakeSpooler spooler;
        spooler.forms = {{QStringLiteral("100x150"), QSize(100000, 150000)}};
        FakeSpooler::Printer &printer = spooler.printers[Printer];
        printer.papers = {{1, QStringLiteral("100x150")}};
        // Every settings store is refused, so both the user size and the form selection are logged
        // as failures.
        printer.refuseSettings = true;
        LogCapture log;
        PrinterInfoEx info(Printer);

        QVERIFY(!info.applyPaperSize(QSizeF(100, 150)));
        QVERIFY(log.contains("Failed to set user paper size for P1 with QSizeF(100, 150)"));
        QVERIFY(log.contains("Failed to set the DEVMODE for P1 result settings refused"));

        printer.failSettings = true;
        // With the settings unreadable, setPaper fails and logs before storing anything.
        QVERIFY(!info.setPaper(QStringLiteral("100x150"), 0, QSizeF(100, 150)));
        QVERIFY(log.contains("failed to get the user set values: P1"));
    }

    void writeRawData_data()
    {
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<qint64>("writeLimit");
        QTest::addColumn<bool>("refuseEnd");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QByteArray>("printed");

        // The length 24 is given so the zero byte and the 0xff after it stay in the data.
        const QByteArray data("^XA^FO50,50^FDT1^FS^XZ\x00\xff", 24);
        QTest::newRow("whole") << false << qint64(-1) << false << true << data;
        // The fake takes only five bytes: the job keeps them and is still ended, but the call
        // returns false.
        QTest::newRow("short write") << false << qint64(5) << false << false << data.left(5);
        // A refused document start makes no job and logs the start error.
        QTest::newRow("refused") << true << qint64(-1) << false << false << QByteArray();
        // Every byte went, but the spooler dropped the job at its end.
        QTest::newRow("end refused") << false << qint64(-1) << true << false << data;
    }

    void writeRawData()
    {
        QFETCH(bool, refuse);
        QFETCH(qint64, writeLimit);
        QFETCH(bool, refuseEnd);
        QFETCH(bool, result);
        QFETCH(QByteArray, printed);

        FakeSpooler spooler;
        FakeSpooler::Printer &printer = spooler.printers[Printer];
        printer.refuseDocument = refuse;
        printer.writeLimit = writeLimit;
        printer.refuseDocumentEnd = refuseEnd;
        LogCapture log;
        PrinterInfoEx info(Printer);

        QCOMPARE(info.writeRawDataToPrinter(QStringLiteral("T1"), QByteArray("^XA^FO50,50^FDT1^FS^XZ\x00\xff", 24)),
                 result);
        if (refuse) {
            QVERIFY(printer.rawJobs.isEmpty());
            QVERIFY(log.contains("StartDocPrinter error : document refused"));
            return;
        }
        QCOMPARE(printer.rawJobs.size(), 1);
        QCOMPARE(printer.rawJobs[0].documentName, QStringLiteral("T1"));
        QCOMPARE(printer.rawJobs[0].data, printed);
        QCOMPARE(printer.rawJobs[0].ended, !refuseEnd);
        QCOMPARE(log.contains("Failed to finish raw job: document end refused"), refuseEnd);
        // Raw data goes out with no format option set.
        QVERIFY(printer.rawJobs[0].options.format.isEmpty());
    }

    void propertiesShowTheSpoolersSettings_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("logged");
        QTest::newRow("shown") << true << QStringLiteral("modify printer setting: P1");
        QTest::newRow("refused") << false << QStringLiteral("failed to get the user set values: P1 settings not shown");
    }

    void propertiesShowTheSpoolersSettings()
    {
        QFETCH(bool, shown);
        QFETCH(QString, logged);
        FakeSpooler spooler;
        spooler.printers[Printer].settings = settings(SizeFields, 256, QString(), 1000, 1500);
        QStringList asked;
        // Records each printer name shown and returns the row's answer.
        spooler.showProperties = [&](const QString &name) {
            asked.append(name);
            return shown;
        };
        LogCapture log;
        PrinterInfoEx info(Printer);
        info.setProperties(0);
        // Only the printer's name reaches the spooler's properties call, once.
        QCOMPARE(asked, QStringList{Printer});
        QVERIFY(log.contains(logged));
        // What the user changes there is the spooler's business alone.
        QVERIFY(spooler.printers[Printer].storedSettings.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPrinterInfoEx)
#include "tst_printer_info_ex.moc"
