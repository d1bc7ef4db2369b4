#include "markup_task.h"
#include "render_checks.h"

#include "log_capture.h"
#include "printer/printer.h"
#include "render_preview_pdf.h"
#include "render_printout.h"
#include "temp_program_folder.h"
#include "whole_file.h"

#include <QDir>
#include <QFileInfo>
#include <QPdfWriter>
#include <QPrinter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

namespace {

// A label of the given size with a filled 4 x 4 mm black square in its
// top-left corner.
QString cornerSquareLabel(double widthMm, double heightMm)
{
    return QStringLiteral(R"(<page width="%1" height="%2" margins="0">)"
                          R"(<rect left="0" top="0" width="4" height="4" style="fillColor:#000000;borderWidth:0"/>)"
                          R"(<layout left="10" top="10" width="40" height="8"><text width="40" height="8">Parcel</text></layout>)"
                          R"(</page>)")
        .arg(widthMm)
        .arg(heightMm);
}

// A writer whose device will not start a second page.
class RefusingPdfWriter : public QPdfWriter
{
public:
    using QPdfWriter::QPdfWriter;
    bool newPage() override { return false; }
};

class RefusingPrinter : public QPrinter
{
public:
    bool newPage() override { return false; }
};

class RecordingPreviewPdf : public RenderPreviewPdf
{
public:
    using RenderPreviewPdf::RenderPreviewPdf;
    QStringList outputFiles;
    // Bytes in the file when it was recorded: nothing painted yet.
    qint64 sizeWhenRecorded = -1;

protected:
    void addOutputFile(const QString &path) override
    {
        outputFiles.append(path);
        sizeWhenRecorded = QFileInfo(path).size();
    }
};

} // namespace

// Paged paint devices that need no spooler: PDF files.
class TestRenderPagedPaintDevice : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;

private slots:
    // A refused second page gives the document up: nothing that looks
    // complete is left, and the engine lets go of its output (the
    // sanitizer build finds what it keeps).
    void refusedPageAbandonsTheDocument_data()
    {
        QTest::addColumn<bool>("printer");
        QTest::newRow("writer on a file of the renderer's") << false;
        QTest::newRow("printer into a file") << true;
    }

    void refusedPageAbandonsTheDocument()
    {
        QFETCH(bool, printer);
        Printer settings(QStringLiteral("Refusing"));
        MarkupTask task({cornerSquareLabel(100, 150), cornerSquareLabel(100, 150)}, &settings);
        QVERIFY(task.isLoaded());
        RenderPrintout render(&task);
        QVERIFY(render.init());
        render.preRender();

        const QString path = m_folder.path() + QStringLiteral("/refused.pdf");
        QSignalSpy finished(&task, &PrintTask::finishRender);
        LogCapture log;
        if (printer) {
            RefusingPrinter device;
            device.setOutputFormat(QPrinter::PdfFormat);
            device.setOutputFileName(path);
            QVERIFY(!render.renderPagedPaintDevice(&device));
        } else {
            WholeFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            RefusingPdfWriter writer(&file);
            QVERIFY(!render.renderPagedPaintDevice(&writer));
        }
        QVERIFY(log.contains(QStringLiteral("Failed to new page for taskID")));
        QVERIFY(log.contains(QStringLiteral("Rendering failed in")));
        QCOMPARE(finished.count(), 0);
        QVERIFY(!QFileInfo::exists(path));
    }

    void previewPdfKeepsEachPagesSize()
    {
        Printer printer(QStringLiteral("Preview"));
        printer.setResolution(300);
        printer.setOffset(QPointF(5, 5));
        printer.setRotate(2);
        // A landscape page is turned for the portrait-fed printer, as it prints.
        MarkupTask task({cornerSquareLabel(100, 150), cornerSquareLabel(50, 80), cornerSquareLabel(60, 40)}, &printer,
                        true);
        QVERIFY(task.isLoaded());
        RecordingPreviewPdf render(&task);
        QVERIFY(render.init());
        render.preRender();
        QSignalSpy finished(&task, &PrintTask::finishRender);
        QVERIFY(render.render());
        QCOMPARE(finished.count(), 1);

        QCOMPARE(render.outputFiles.size(), 1);
        const QString path = render.outputFiles.first();
        QCOMPARE(QFileInfo(path).absolutePath(), QDir(m_folder.path()).absoluteFilePath(QStringLiteral("output")));
        QVERIFY(QRegularExpression(QStringLiteral("_0_[0-9a-f]{24}\\.pdf$")).match(path).hasMatch());
        QCOMPARE(render.sizeWhenRecorded, qint64(0));
        QCOMPARE(QDir(m_folder.path() + QStringLiteral("/output")).entryList(QDir::Files).size(), 1);

        const int dpi = 300;
        const PdfPages pages(readFileBytes(path), QStringLiteral("paged_preview"), dpi);
        QVERIFY(pages.isValid());
        QCOMPARE(pages.count(), 3);
        const QVector<QSizeF> sizes{{100, 150}, {50, 80}, {40, 60}};
        // The square stays in its corner: no offset or rotation in previews,
        // and drawn at the writer's resolution.
        const QVector<QRectF> squares{{0, 0, 4, 4}, {0, 0, 4, 4}, {36, 0, 4, 4}};
        for (int index = 0; index < pages.count(); ++index) {
            // A PDF page is sized in whole points.
            QVERIFY2(qAbs(pages.size(index).width() - sizes.at(index).width()) < 0.4
                         && qAbs(pages.size(index).height() - sizes.at(index).height()) < 0.4,
                     qPrintable(QStringLiteral("page %1 is %2 x %3 mm")
                                    .arg(index)
                                    .arg(pages.size(index).width())
                                    .arg(pages.size(index).height())));
            const QRectF square = inkBounds(pages.image(index).copy(0, 0, pages.image(index).width(), 6 * dpi / 25.4),
                                            dpi / 25.4);
            QVERIFY2(sameBox(square, squares.at(index), 0.25),
                     qPrintable(QStringLiteral("page %1: ink at ").arg(index) + describeBox(square)));
        }
    }

    void previewPdfIsRecordedWhenRenderingFails()
    {
        Printer printer(QStringLiteral("Preview"));
        MarkupTask task({QString()}, &printer, true);
        RecordingPreviewPdf render(&task);
        QVERIFY(render.init());
        render.preRender();
        LogCapture log;
        QVERIFY(!render.render());
        QVERIFY(log.contains(QStringLiteral("Failed to get task pages.")));
        QVERIFY(log.contains(QStringLiteral("Failed to render pdf.")));
        QCOMPARE(render.outputFiles.size(), 1);
        QVERIFY(render.outputFiles.first().endsWith(QStringLiteral(".pdf")));
        // Named in the answer, but no unfinished file is left behind.
        QVERIFY(!QFileInfo::exists(render.outputFiles.first()));
        // The renderer leaves the failure to the task, which records it as a rendering failure.
        QCOMPARE(task.error().code(), Error::NoError);
    }
};

QTEST_MAIN(TestRenderPagedPaintDevice)
#include "tst_render_paged_paint_device.moc"
