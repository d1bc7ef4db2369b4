/*
 * Checks that the PDF printout renderer draws each PDF page as one image stretched over the whole
 * paper of a paged device. PdfTask builds one document per given byte array, with its data already
 * set. RenderPrintoutPdf is initialised and pre-rendered on that task, then renderPagedPaintDevice
 * draws into a RecordingPagedDevice. That device and its RecordingEngine write every begin, new
 * page, end and drawn image into one shared DeviceRecord. The test compares that record with the
 * expected job steps, image sizes, image targets and centre colours, for one PDF, two PDFs,
 * non-PDF data and an unreadable second PDF.
 */
#include "log_capture.h"
#include "print_document.h"
#include "print_task.h"
#include "printer/printer.h"
#include "render_printout_pdf.h"
#include "striped_pdf.h"
#include "template_resource.h"
#include "data_content.h"

#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPaintEngine>
#include <QSignalSpy>
#include <QtTest>

namespace {

// What a paged device was asked to do, in order.
struct DeviceRecord
{
    QStringList steps;             // "begin", "page", "end"
    QVector<QSize> imageSizes;     // every drawn image
    QVector<QRectF> imageTargets;  // where it was drawn
    QVector<QRgb> imageCentres;    // its middle pixel
};

class RecordingEngine : public QPaintEngine
{
public:
    // The engine does not own the record: the device owns it, and the engine only appends to it.
    explicit RecordingEngine(DeviceRecord *record)
        : QPaintEngine(AllFeatures)
        , m_record(record)
    {
    }
    bool begin(QPaintDevice *) override
    {
        m_record->steps.append(QStringLiteral("begin"));
        // Returning true lets the painter become active; a false result here would make
        // QPainter::begin fail.
        return true;
    }
    bool end() override
    {
        m_record->steps.append(QStringLiteral("end"));
        return true;
    }
    // updateState and drawPixmap are pure virtual in QPaintEngine, so they must be defined;
    // neither state changes nor pixmaps are recorded.
    void updateState(const QPaintEngineState &) override {}
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawImage(const QRectF &target, const QImage &image, const QRectF &, Qt::ImageConversionFlags) override
    {
        m_record->imageSizes.append(image.size());
        m_record->imageTargets.append(target);
        // The pixel at (width / 2, height / 2), for example (399, 599) in a 799 x 1198 image,
        // tells which striped page was drawn.
        m_record->imageCentres.append(image.pixel(image.width() / 2, image.height() / 2));
    }
    Type type() const override { return User; }

private:
    DeviceRecord *m_record;
};

QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
class RecordingPagedDevice : public QPagedPaintDevice
{
public:
    // paperMm is the whole paper in millimetres and the margins are zero, so the full rect and the
    // printable rect are the same.
    RecordingPagedDevice(int dpi, const QSizeF &paperMm)
        : m_engine(&record)
        , m_dpi(dpi)
    {
        setPageLayout(QPageLayout(QPageSize(paperMm, QPageSize::Millimeter), QPageLayout::Portrait, QMarginsF()));
    }
    bool newPage() override
    {
        record.steps.append(QStringLiteral("page"));
        return true;
    }
    // paintEngine is const but must hand out a non-const engine, which is why m_engine is mutable.
    QPaintEngine *paintEngine() const override { return &m_engine; }
    // record is declared before m_engine, so it is built first and destroyed last, and it outlives
    // the engine that holds its address.
    DeviceRecord record;

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        // Sizes come from the page layout at m_dpi, so the painter sees the same paper that the
        // constructor set.
        const QRect paper = pageLayout().fullRectPixels(m_dpi);
        switch (metric) {
        case PdmWidth: return paper.width();
        case PdmHeight: return paper.height();
        case PdmWidthMM: return qRound(pageLayout().fullRect(QPageLayout::Millimeter).width());
        case PdmHeightMM: return qRound(pageLayout().fullRect(QPageLayout::Millimeter).height());
        case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return m_dpi;
        case PdmDepth: return 32;
        case PdmNumColors: return INT_MAX;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        }
        // Any metric not listed above reports 0.
        return 0;
    }

private:
    mutable RecordingEngine m_engine;
    int m_dpi;
};
QT_WARNING_POP

// A task whose documents have one content each, its download already done.
class PdfTask : public PrintTask
{
public:
    PdfTask(const QVector<QByteArray> &pdfs, Printer *printer)
        : PrintTask(taskData(pdfs.size(), printer), nullptr, printer)
    {
        // The documents exist after start(); they are indexed by position, matching the
        // one-document-per-byte-array order that taskData builds.
        start();
        for (int index = 0; index < pdfs.size(); ++index)
            documents().at(index)->contents().first()->templateResource()->setData(pdfs.at(index));
    }
    bool init() override { return true; }
    // fail only stores the error, and the other overrides do nothing, so the task itself does no
    // work during the test.
    void fail(const Error &error) override { setError(error); }
    void render() override {}
    void transit() override {}

private:
    // Document IDs are "0", "1" and so on, and each document has a single content whose template
    // URL differs by index.
    static TaskData taskData(int count, Printer *printer)
    {
        TaskData data;
        data.taskID = QStringLiteral("pdf-task");
        data.printer = printer->printerName();
        for (int index = 0; index < count; ++index) {
            DocumentData document;
            document.documentID = QString::number(index);
            document.contents.append(QJsonObject{
                {QStringLiteral("templateURL"), QStringLiteral("http://127.0.0.1:1/%1.pdf").arg(index)}});
            data.documents.append(document);
        }
        return data;
    }
};

} // namespace

class TestRenderPrintoutPdf : public QObject
{
    Q_OBJECT

private slots:
    void pagesAreStretchedOverThePaper_data()
    {
        QTest::addColumn<QVector<QByteArray>>("pdfs");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("printed");
        const QStringList job{"begin", "page", "page", "end"};
        QTest::newRow("three pages, one job") << QVector<QByteArray>{stripedPdf(3)} << job << true;
        QTest::newRow("two documents, two jobs")
            << QVector<QByteArray>{stripedPdf(3), stripedPdf(3)} << job + job << true;
        QTest::newRow("not a PDF, no job") << QVector<QByteArray>{QByteArray("<html/>")} << QStringList() << false;
        // The first job has already gone out when the second PDF fails, so its steps stay, but the
        // call returns false and finishRender is not emitted.
        QTest::newRow("later PDF unreadable, earlier job kept")
            << QVector<QByteArray>{stripedPdf(3), QByteArray("%PDF-1.4 broken")} << job << false;
    }

    void pagesAreStretchedOverThePaper()
    {
        QFETCH(QVector<QByteArray>, pdfs);
        QFETCH(QStringList, steps);
        QFETCH(bool, printed);

        Printer printer(QStringLiteral("Recording"));
        // The printer's resolution matches the device's 203 dpi.
        printer.setResolution(203);
        PdfTask task(pdfs, &printer);
        RenderPrintoutPdf render(&task);
        QVERIFY(render.init());
        render.preRender();
        RecordingPagedDevice device(203, QSizeF(100, 150));
        // The spy is made after preRender, so it counts only the signal from
        // renderPagedPaintDevice.
        QSignalSpy finished(&task, &PrintTask::finishRender);

        QCOMPARE(render.renderPagedPaintDevice(&device), printed);
        QCOMPARE(finished.count(), printed ? 1 : 0);
        QCOMPARE(device.record.steps, steps);
        // There is one image per page: the first page opens with "begin" and each later page with
        // "page". For example, job + job gives 2 x (1 + 2) = 6 images.
        const int images = steps.count(QStringLiteral("page")) + steps.count(QStringLiteral("begin"));
        QCOMPARE(device.record.imageSizes.size(), images);
        for (int index = 0; index < images; ++index) {
            // The image is the paper in whole pixels, but the target is exact: 100 mm / 25.4 x 203
            // = 799.2126 and 150 mm gives 1198.8188.
            QCOMPARE(device.record.imageSizes.at(index), QSize(799, 1198));
            const QRectF target = device.record.imageTargets.at(index);
            QCOMPARE(target.topLeft(), QPointF(0, 0));
            QVERIFY(qAbs(target.width() - 799.2126) < 1e-3 && qAbs(target.height() - 1198.8188) < 1e-3);
            // The middle stripe is black on the second page of each PDF only.
            QCOMPARE(device.record.imageCentres.at(index), index % 3 == 1 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
        }
    }
};

QTEST_MAIN(TestRenderPrintoutPdf)
#include "tst_render_printout_pdf.moc"
