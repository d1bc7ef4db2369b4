/*
 * Tests how preview print tasks render markup or templates into PDF or image files and what single
 * answer message they send back. Each test builds task data from inline page markup or from
 * templates served by the scripted HTTP server. It makes a task through the factory, or through a
 * test subclass that swaps in its own renderer, and starts it the way the message processor does.
 * It then checks the answer, the files in the output folder, the error codes and the document
 * statuses. Every test gets a fresh service and printer from init, and cleanup deletes the
 * service. The set of random file-name parts lasts across all tests, so a repeated name fails
 * whichever test serves it.
 */
#include "finished_task_ledger.h"
#include "log_capture.h"
#include "memory_peak.h"
#include "print_document.h"
#include "print_task_factory.h"
#include "print_task_preview_image.h"
#include "print_task_preview_pdf.h"
#include "printer/printer.h"
#include "printing_service.h"
#include "process_stats.h"
#include "render.h"
#include "render_manager.h"
#include "render_preview_image.h"
#include "resource_handler.h"
#include "scripted_http_server.h"
#include "temp_program_folder.h"
#include "template_engine.h"
#include "test_pictures.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSet>
#include <QSignalSpy>
#include <QThread>
#include <QWaitCondition>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

using Response = ScriptedHttpServer::Response;

namespace {

// The printer is registered under this name in init, and every task built by taskData names it, so
// tasks find the registered printer.
const QString kPrinter = QStringLiteral("Label printer");
// run hands both ports to every task; answers use the http scheme, so their URLs are checked
// against kHttpPort.
constexpr quint16 kHttpPort = 8000;
constexpr quint16 kHttpsPort = 8443;

// Builds one page: a 4 by 4 black square at the corner and a text box. Width and height go into %1
// and %2 and the text into %3, so the sizes given here are the page sizes whose images
// imagePreview measures.
QString page(double widthMm, double heightMm, const QString &text)
{
    return QStringLiteral(R"(<page width="%1" height="%2" margins="0">)"
                          R"(<rect left="0" top="0" width="4" height="4" style="fillColor:#000000;borderWidth:0"/>)"
                          R"(<layout left="5" top="5" width="30" height="8"><text width="30" height="8">%3</text></layout>)"
                          R"(</page>)")
        .arg(widthMm)
        .arg(heightMm)
        .arg(text);
}

// Paints the first page slowly, and records the order in which the pages
// were done.
class FirstPageLastRender : public RenderPreviewImage
{
public:
    using RenderPreviewImage::RenderPreviewImage;

    // Where the pages are drawn beside each other, the first is done only
    // once the others are, however slow the machine: drawn one after
    // another, the first is done first after all, a minute later.
    void holdFirstForOthers(int others) { m_others = others; }

    // Returns a copy taken under the mutex, because pages record themselves from the drawing
    // threads.
    QList<int> doneOrder() const
    {
        QMutexLocker locker(&m_mutex);
        return m_done;
    }

protected:
    // With a hold set, page 0 waits until m_others other pages have recorded themselves, or until
    // 60 s pass. Without a hold it only sleeps 400 ms. Example: three pages with
    // holdFirstForOthers(2) record 1 and 2 in either order, then 0, so 0 comes last.
    QString renderPage(VPMLPage *page, int index) override
    {
        if (index == 0 && m_others > 0) {
            QMutexLocker locker(&m_mutex);
            QDeadlineTimer deadline(60000);
            // The condition is checked again after each wake, because every finished page wakes
            // the waiter. The one deadline bounds the whole wait: wait returns false once it
            // passes, which ends the loop.
            while (m_done.size() < m_others && m_othersDone.wait(&m_mutex, deadline)) {
            }
        } else if (index == 0) {
            // Without a hold the first page is only slowed, so pages drawn side by side can
            // overtake it.
            QTest::qSleep(400);
        }
        const QString path = RenderPreviewImage::renderPage(page, index);
        QMutexLocker locker(&m_mutex);
        // The index is appended and waiters woken while holding the same mutex the waiter checks
        // under, so a wake between its check and its wait cannot be lost.
        m_done.append(index);
        m_othersDone.wakeAll();
        return path;
    }

private:
    // Mutable so the const doneOrder can lock it.
    mutable QMutex m_mutex;
    QWaitCondition m_othersDone;
    QList<int> m_done;
    // Zero means no hold; holdFirstForOthers sets it before the task runs.
    int m_others = 0;
};

// Stops its printer's drawing as it paints its third page, as a client
// that gives up on the render wait does.
class StoppingRender : public RenderPreviewImage
{
public:
    using RenderPreviewImage::RenderPreviewImage;

protected:
    // stopDrawing is called before page 2 is handed to the base renderer, so the stop is already
    // in place as the third page begins. The test then expects fewer answered pages than pages
    // given.
    QString renderPage(VPMLPage *page, int index) override
    {
        if (index == 2)
            renderManager()->stopDrawing();
        return RenderPreviewImage::renderPage(page, index);
    }
};

// Wraps an image preview task around a renderer of the given type. The renderer is built with this
// task passed to its constructor and installed by setRenderer, so it is in place before init runs.
template <class Renderer>
class PreviewWithRender : public PrintTaskPreviewImage
{
public:
    PreviewWithRender(const TaskData &data, PrintingService *service, Printer *printer)
        : PrintTaskPreviewImage(data, service, printer)
        , render(new Renderer(this))
    {
        setRenderer(render);
    }

    // Kept so a test can reach methods only the renderer subclass has, such as doneOrder.
    Renderer *const render;
};

using FirstPageLastTask = PreviewWithRender<FirstPageLastRender>;

// A preview whose drawing goes on until the test lets it go.
class BlockedPreview : public PrintTaskPreviewImage
{
public:
    // A preview used only to occupy a drawer; it is handed to drawInALane directly, never through
    // the queue.
    BlockedPreview(PrintingService *service, Printer *printer)
        : PrintTaskPreviewImage(blockedData(), service, printer)
    {
    }

    // Signals the test through started, blocks until release lets it go, then signals m_done so
    // release knows it has ended.
    void render() override
    {
        started.release();
        m_go.acquire();
        m_done.release();
    }
    // Returns once its drawing has ended.
    void release()
    {
        // Call only once render has begun, since acquiring m_done waits for render to pass its
        // end; m_go is released first so that render can get there.
        m_go.release();
        m_done.acquire();
    }

    // One permit per render call; the test waits on it with tryAcquire to know the drawer is
    // taken.
    QSemaphore started;

private:
    // Only the ID and the preview flag are set; nothing else is needed to be drawn in a lane.
    static TaskData blockedData()
    {
        TaskData data;
        data.taskID = QStringLiteral("BLOCKED");
        data.preview = true;
        return data;
    }

    // Both start with no permits, so render blocks until release and release blocks until render
    // finishes.
    QSemaphore m_go;
    QSemaphore m_done;
};

} // namespace

class TestPrintTaskPreview : public QObject
{
    Q_OBJECT

private:
    // The output folder inside it is where previews are written; fileOf maps answer URLs back into
    // it.
    TempProgramFolder m_folder;
    // Started once in initTestCase; routes added by one test stay for the rest of the run.
    ScriptedHttpServer m_server;
    // Handed to each per-test service.
    QNetworkAccessManager m_nam;
    // The random parts of every file name served so far: none may repeat.
    QSet<QString> m_randomParts;
    // Created in init and deleted in cleanup for each test.
    PrintingService *m_service = nullptr;
    Printer *m_printer = nullptr;

    QString outputFolder() const { return m_folder.filePath(QStringLiteral("output")); }

    // Document IDs run D1, D2 and so on, and totalDocumentCount equals the number of contents.
    // Example: two contents give D1 and D2.
    static PrintTask::TaskData taskData(const QVector<QJsonObject> &contents, int previewType)
    {
        PrintTask::TaskData data;
        data.requestID = QStringLiteral("R1");
        data.taskID = QStringLiteral("P1");
        data.printer = kPrinter;
        data.preview = true;
        data.previewType = previewType;
        data.firstDocumentNumber = 1;
        data.totalDocumentCount = contents.size();
        for (int i = 0; i < contents.size(); ++i) {
            PrintTask::DocumentData document;
            document.documentID = QStringLiteral("D%1").arg(i + 1);
            // An empty object gives a document with no contents, which the no-pages rows rely on.
            if (!contents.at(i).isEmpty())
                document.contents.append(contents.at(i));
            data.documents.append(document);
        }
        return data;
    }

    // Wraps each page in a printXML content object, one document per page.
    static QVector<QJsonObject> markups(const QStringList &pages)
    {
        QVector<QJsonObject> contents;
        for (const QString &markup : pages)
            contents.append(QJsonObject{{QStringLiteral("printXML"), markup}});
        return contents;
    }

    // Points the task at a template on the scripted server, with empty data that callers may
    // replace.
    QJsonObject templateContent(const QString &path) const
    {
        return QJsonObject{{QStringLiteral("templateURL"), m_server.url(path).toString()},
                           {QStringLiteral("data"), QJsonObject()}};
    }

    // Returns nullptr on any factory error, so QVERIFY(task) catches a failed creation; the error
    // itself is not inspected.
    PrintTask *made(const PrintTask::TaskData &data)
    {
        auto [error, task] = PrintTaskFactory::generatePrintTask(data, m_service);
        return error.code() == Error::NoError ? task : nullptr;
    }

    // Started as the message processor does, over the plain socket, with
    // both file servers up; the answers are collected.
    void run(PrintTask *task, QSignalSpy *&answers)
    {
        // Set before start, because the file URLs in the answer are built from scheme, host and
        // ports, as fileUrl shows.
        task->setRequestScheme(QStringLiteral("http"));
        task->setRequestHost(QStringLiteral("127.0.0.1"));
        task->setHttpPort(kHttpPort);
        task->setHttpsPort(kHttpsPort);
        // The spy exists before start so no answer is missed; the caller owns and deletes it.
        answers = new QSignalSpy(task, &PrintTask::sendMessage);
        task->start();
        // The task is started first, then queued on its printer.
        task->addToQueue();
    }

    // The one answer, once the task has had time for a second. Tasks end
    // by their own deadlines; this limit only stops a test gone wrong.
    static QJsonObject onlyAnswer(QSignalSpy *answers)
    {
        // Waits up to 120 s for the first answer and returns an empty object if none comes.
        if (!QTest::qWaitFor([answers] { return !answers->isEmpty(); }, 120000))
            return {};
        // The extra 200 ms lets a second answer arrive; more than one answer also yields an empty
        // object, so the caller's comparisons fail.
        QTest::qWait(200);
        // The first signal's argument list, then its first argument, as JSON.
        return answers->size() == 1 ? answers->first().first().toJsonObject() : QJsonObject();
    }

    // Runs the task and waits for its one answer.
    QJsonObject answerOf(PrintTask *task)
    {
        QSignalSpy *answers = nullptr;
        run(task, answers);
        // Deletes the spy when answerOf returns.
        QScopedPointer<QSignalSpy> owner(answers);
        return onlyAnswer(answers);
    }

    QString fileOf(const QJsonValue &url) const
    {
        // Only the URL's file name is used, so a full URL or a bare path both map into the output
        // folder.
        return QDir(outputFolder()).filePath(QUrl(url.toString()).fileName());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QVERIFY(m_server.start());
        // Set once for the whole process: every task in every test runs with these values.
        ResourceHandler::setRetryDelayMs(10);
        ProcessStats::setIdleReleaseDelayMs(2000);
    }

    void init()
    {
        // A fresh service per test, sharing the one network access manager.
        m_service = new PrintingService(&m_nam);
        m_printer = new Printer(kPrinter);
        // The printer is registered under the same name task data uses.
        m_service->printerManager()->addPrinter(kPrinter, m_printer);
    }

    void cleanup()
    {
        delete m_service;
        // Delivered twice, because deferred deletions processed in the first pass may post further
        // ones.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // QFile::remove deletes only a plain file, such as the one failedImagePreview leaves where
        // the folder belongs; a folder stays.
        QFile::remove(outputFolder());
    }

    void factoryMakesPreviewKinds()
    {
        // Type 0 must give a PDF preview with print data type 0; types 1 and 3 give image previews
        // with type 1.
        for (int type : {0, 1, 3}) {
            PrintTask *task = made(taskData(markups({page(40, 30, "A")}), type));
            QVERIFY(task);
            QCOMPARE(qobject_cast<PrintTaskPreviewPdf *>(task) != nullptr, type == 0);
            QCOMPARE(qobject_cast<PrintTaskPreviewImage *>(task) != nullptr, type != 0);
            QCOMPARE(task->printDataType(), type == 0 ? 0 : 1);
            // Never started, so the test deletes it itself.
            delete task;
        }
    }

    void fileUrl_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("httpPort");
        QTest::addColumn<int>("httpsPort");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        const QString path = QStringLiteral("/opt/zr/output/20261214_1_0.jpg");
        // A URL is built only with a scheme, a host and a nonzero port for that scheme; otherwise
        // the path comes back unchanged, as the following rows show.
        QTest::newRow("http") << "http" << "localhost" << 8000 << 8443 << path
                              << "http://localhost:8000/20261214_1_0.jpg";
        QTest::newRow("https") << "https" << "localhost" << 8000 << 8443 << path
                               << "https://localhost:8443/20261214_1_0.jpg";
        QTest::newRow("no http server") << "http" << "localhost" << 0 << 8443 << path << path;
        QTest::newRow("no host") << "http" << "" << 8000 << 8443 << path << path;
        QTest::newRow("no scheme") << "" << "localhost" << 8000 << 8443 << path << path;
        QTest::newRow("no https server") << "https" << "localhost" << 8000 << 0 << path << path;
        // The percent in the name is escaped as %25, so "%41" is not read back as an escape.
        QTest::newRow("percent in a name") << "http" << "127.0.0.1" << 8000 << 8443 << "/o/50%41.jpg"
                                           << "http://127.0.0.1:8000/50%2541.jpg";
    }

    void fileUrl()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, host);
        QFETCH(int, httpPort);
        QFETCH(int, httpsPort);
        QFETCH(QString, path);
        QFETCH(QString, url);
        // No documents are needed: fileUrl depends only on the request settings.
        PrintTaskPreviewImage task(taskData({}, 1), m_service, m_printer);
        task.setRequestScheme(scheme);
        task.setRequestHost(host);
        task.setHttpPort(quint16(httpPort));
        task.setHttpsPort(quint16(httpsPort));
        QCOMPARE(task.fileUrl(path), url);
        // Wherever a URL is made, it keeps the file's own name.
        if (url != path)
            QCOMPARE(QUrl(url).fileName(), QFileInfo(path).fileName());
    }

    void imagePreview_data()
    {
        QTest::addColumn<int>("previewType");
        QTest::addColumn<bool>("firstPageLast");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<int>("pageCount");
        // Drawn beside the render thread, as previews are unless every
        // printer shares one render thread.
        QTest::addColumn<bool>("inALane");
        // Another preview on a drawer the whole time.
        QTest::addColumn<bool>("besideAnother");
        // Columns: preview type, whether the first page is held back, the expected image format,
        // the page count, whether lanes are in use, and whether a blocked preview holds a drawer.
        QTest::newRow("image") << 1 << false << QByteArray("jpeg") << 3 << true << false;
        QTest::newRow("bmp") << 3 << false << QByteArray("bmp") << 3 << true << false;
        // Alone on the drawers, the preview's pages take the pool too.
        QTest::newRow("first page done last in a lane") << 1 << true << QByteArray("jpeg") << 3 << true << false;
        // Beside another, one after another on the preview's drawer.
        QTest::newRow("first page first beside another") << 1 << true << QByteArray("jpeg") << 3 << true << true;
        // On the shared render thread the pool paints them.
        QTest::newRow("first page done last") << 1 << true << QByteArray("jpeg") << 3 << false << false;
        // Done on the drawing thread, without the pool.
        QTest::newRow("one page") << 1 << false << QByteArray("jpeg") << 1 << true << false;
        // One page with no lanes, drawn on the shared render thread as a BMP.
        QTest::newRow("one page bmp") << 3 << false << QByteArray("bmp") << 1 << false << false;
    }

    // One answer at the end, the files in page order at the render
    // resolution, whatever order the pages were done in.
    void imagePreview()
    {
        QFETCH(int, previewType);
        QFETCH(bool, firstPageLast);
        QFETCH(QByteArray, format);
        QFETCH(int, pageCount);
        QFETCH(bool, inALane);
        QFETCH(bool, besideAnother);
        // Zero preview lanes is how the rows put previews on the shared render thread.
        if (!inALane)
            m_printer->setPreviewLanes(0);
        // Built in every row, but given a drawer only when besideAnother is set.
        BlockedPreview other(m_service, m_printer);
        if (besideAnother) {
            emit m_printer->drawInALane(&other);
            // Waits up to 10 s until the blocked preview has begun, so it really holds a drawer
            // before the task runs.
            QVERIFY(other.started.tryAcquire(1, 10000));
        }
        // Runs on every exit, failed checks included. It frees the blocked preview and waits until
        // RenderManager::drawsOnePreview() is true, so the next row starts with idle drawers.
        const auto letOtherGo = qScopeGuard([&] {
            if (besideAnother)
                other.release();
            QVERIFY(QTest::qWaitFor([] { return RenderManager::drawsOnePreview(); }));
        });
        // Page sizes in millimetres, in the order of the pages below; mid keeps the first
        // pageCount of them.
        const QList<QSizeF> sizes{{30, 40}, {35, 50}, {40, 60}};
        const PrintTask::TaskData data = taskData(
            markups(QStringList{page(30, 40, "One"), page(35, 50, "Two"), page(40, 60, "Three")}.mid(0, pageCount)),
            previewType);
        FirstPageLastTask *delayed = nullptr;
        PrintTask *task = nullptr;
        if (firstPageLast) {
            // Built directly rather than through the factory so the test renderer is used; init is
            // therefore called here.
            task = delayed = new FirstPageLastTask(data, m_service, m_printer);
            // Beside another, pages are drawn one after another, so a hold would only wait out its
            // minute. With one page, holdFirstForOthers(0) leaves only the sleep.
            if (!besideAnother)
                delayed->render->holdFirstForOthers(pageCount - 1);
            QVERIFY(task->init());
        } else {
            task = made(data);
        }
        QVERIFY(task);
        // The service must report the preview finished exactly once.
        QSignalSpy previewed(m_service, &PrintingService::taskPreviewFinished);
        QSignalSpy *answers = nullptr;
        run(task, answers);
        QScopedPointer<QSignalSpy> owner(answers);
        // Nothing is answered before the event loop runs.
        QCOMPARE(answers->size(), 0);

        const QJsonObject answer = onlyAnswer(answers);
        QCOMPARE(answer.value("status").toString(), QStringLiteral("success"));
        QCOMPARE(answer.value("cmd").toString(), QStringLiteral("print"));
        QCOMPARE(answer.value("taskID").toString(), QStringLiteral("P1"));
        QCOMPARE(task->taskState(), int(PrintTask::Printed));
        QCOMPARE(previewed.size(), 1);
        // Drawn one after another, pages finish in order; drawn side by side, the held first page
        // finishes last.
        if (delayed && besideAnother)
            QCOMPARE(delayed->render->doneOrder(), (QList<int>{0, 1, 2}));
        else if (delayed)
            QCOMPARE(delayed->render->doneOrder().last(), 0);

        const QJsonArray urls = answer.value("previewImage").toArray();
        QCOMPARE(urls.size(), pageCount);
        // Each image must measure its page size in millimetres times this factor, rounded by
        // toSize.
        const double factor = Render::factorForResolution(203);
        const QString extension = previewType == 3 ? QStringLiteral(".bmp") : QStringLiteral(".jpg");
        for (int i = 0; i < urls.size(); ++i) {
            const QUrl url(urls.at(i).toString());
            QCOMPARE(url.scheme(), QStringLiteral("http"));
            QCOMPARE(url.port(), int(kHttpPort));
            // The name must end with an underscore, the page index, an underscore, 24 lowercase
            // hex digits and the extension. The hex part must not have been seen anywhere earlier
            // in the run.
            const QRegularExpressionMatch name =
                QRegularExpression(QStringLiteral("_%1_([0-9a-f]{24})\\%2$").arg(i).arg(extension)).match(url.fileName());
            QVERIFY2(name.hasMatch(), qPrintable(url.toString()));
            QVERIFY2(!m_randomParts.contains(name.captured(1)), qPrintable(url.toString()));
            m_randomParts.insert(name.captured(1));
            // The reader detects the format from the file's content, so a JPEG misnamed as BMP
            // would fail here.
            QImageReader reader(fileOf(urls.at(i)));
            QCOMPARE(reader.format(), format);
            const QImage image = reader.read();
            QCOMPARE(image.size(), (sizes.at(i) * factor).toSize());
            // The data tag, with spaces turned to underscores, names the saved pictures.
            const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
            QVERIFY(TestPictures::saveImage(image, QStringLiteral("preview_%1_page%2").arg(tag).arg(i + 1)));
        }
    }

    void stoppedDrawingFailsAtTheNextPage_data()
    {
        QTest::addColumn<bool>("inALane");
        // Rows differ only in where previews are drawn.
        QTest::newRow("preview drawer") << true;
        QTest::newRow("render thread") << false;
    }

    // Once the client stops drawing, no page starts: the preview fails
    // saying so, with the pages before the first one not drawn. Pages
    // drawn side by side may not have begun when the third stops it.
    void stoppedDrawingFailsAtTheNextPage()
    {
        QFETCH(bool, inALane);
        if (!inALane)
            m_printer->setPreviewLanes(0);
        // Emptied first so the JPEG count below equals the pages answered.
        QDir(outputFolder()).removeRecursively();
        QStringList pages;
        // Forty pages, far more than the three reached when the stop happens.
        for (int i = 0; i < 40; ++i)
            pages.append(page(30, 40, QString::number(i)));
        // Built directly so the stopping renderer is used; init is therefore called by the test.
        auto *task = new PreviewWithRender<StoppingRender>(taskData(markups(pages), 1), m_service, m_printer);
        QVERIFY(task->init());
        const QJsonObject answer = answerOf(task);

        QCOMPARE(answer.value("status").toString(), QStringLiteral("canceled"));
        QCOMPARE(int(task->error().code()), int(Error::CanceledDocument));
        QVERIFY2(task->error().detail().contains(QStringLiteral("stopped while the task was drawn")),
                 qPrintable(task->error().detail()));
        const int answered = answer.value("previewImage").toArray().size();
        QVERIFY2(answered < pages.size(), qPrintable(QString::number(answered)));
        // Exactly the answered pages exist on disk: no partly drawn page is left behind.
        QCOMPARE(QDir(outputFolder()).entryList({"*.jpg"}, QDir::Files).size(), answered);
    }

    // A finished preview keeps what the task list and status queries show
    // and lets its request and pages go: after large previews the process
    // is back near where it was.
    void finishedPreviewsLetTheirRequestGo()
    {
        // Four tasks, each of eight documents with 2 Mi characters of remark. Within a request the
        // letter a plus d plus t differs per document.
        const qint64 mebibyte = 1024 * 1024;
        // The template prints only the code, so the large remark exists only in the request.
        m_server.route("/big/label.tpl", Response::ok("<page width=\"40\" height=\"30\"><text width=\"40\" "
                                                      "height=\"8\"><%= _data.code %></text></page>"));
        // Baseline taken after freeing what the allocator holds, so the comparison sees only what
        // the tasks keep.
        ProcessStats::releaseFreeMemory();
        const qint64 before = memoryHeldNow();
        QList<PrintTask *> tasks;
        for (int t = 0; t < 4; ++t) {
            // 16 MiB of waybill data in each request, no two alike.
            QVector<QJsonObject> contents;
            for (int d = 0; d < 8; ++d) {
                QJsonObject content = templateContent(QStringLiteral("/big/label.tpl"));
                const QString code = QStringLiteral("ZR%1-%2").arg(t).arg(d);
                content.insert(QStringLiteral("data"),
                               QJsonObject{{QStringLiteral("code"), code},
                                           {QStringLiteral("remark"), QString(2 * int(mebibyte), QChar(u'a' + d + t))}});
                contents.append(content);
            }
            PrintTask::TaskData data = taskData(contents, 1);
            data.taskID = QStringLiteral("BIG-%1").arg(t);
            PrintTask *task = made(data);
            QVERIFY(task);
            QCOMPARE(answerOf(task).value("status").toString(), QStringLiteral("success"));
            tasks.append(task);
        }
        qint64 after = 0;
        // Polls for up to 10 s until growth falls below 24 MiB, keeping the last reading for the
        // failure message.
        const bool released = QTest::qWaitFor(
            [&] { return (after = memoryHeldNow()) - before < 24 * mebibyte; }, 10000);
        QVERIFY2(released, qPrintable(QStringLiteral("%1 MiB more").arg((after - before) / mebibyte)));
        for (PrintTask *task : qAsConst(tasks)) {
            // Though their requests are gone, finished tasks are still found on the printer and
            // still report eight documents with their statuses.
            QCOMPARE(m_printer->findFinishedTask(task->taskID()), task);
            QCOMPARE(task->documentCount(), 8);
            const QJsonArray statuses = task->generateStatus().value("detailStatus").toArray();
            QCOMPARE(statuses.size(), 8);
            QCOMPARE(statuses.last().toObject().value("documentID").toString(), QStringLiteral("D8"));
            QCOMPARE(statuses.last().toObject().value("status").toString(), QStringLiteral("success"));
            QVERIFY(!task->canRestart());
        }
    }

    // A print task keeps its request for a restart, while finished tasks
    // keep no more than the bound together: the oldest request goes first.
    void finishedPrintTasksKeepRequestsWithinABound()
    {
        FinishedTaskLedger &ledger = FinishedTaskLedger::instance();
        // A 3 MiB bound for this test; the guard puts the default back on every exit.
        ledger.setBound(3 * 1024 * 1024);
        const auto restore = qScopeGuard([&ledger] { ledger.setBound(FinishedTaskLedger::DefaultBound); });
        // Makes a print task, type 0 without preview, with a remark of 1 Mi characters, and
        // finishes it with cleanUp instead of running it. Returns null if the factory fails.
        const auto finished = [this](const QString &taskID) {
            QJsonObject content = templateContent(QStringLiteral("/big/label.tpl"));
            content.insert(QStringLiteral("data"), QJsonObject{{QStringLiteral("remark"), QString(1024 * 1024, u'r')}});
            PrintTask::TaskData data = taskData({content}, 0);
            data.preview = false;
            data.taskID = taskID;
            std::unique_ptr<PrintTask> task(made(data));
            if (task)
                task->cleanUp();
            return task;
        };
        std::unique_ptr<PrintTask> first = finished(QStringLiteral("LET-GO"));
        const std::unique_ptr<PrintTask> second = finished(QStringLiteral("KEPT-1"));
        const std::unique_ptr<PrintTask> third = finished(QStringLiteral("KEPT-2"));
        QVERIFY(first && second && third);
        // After three such tasks the bound is exceeded, so the oldest request is dropped and its
        // contents emptied, while the two newer ones stay restartable.
        QVERIFY(!first->canRestart());
        QVERIFY(first->getTaskData().documents.first().contents.isEmpty());
        QVERIFY(second->canRestart());
        QVERIFY(third->canRestart());
        QCOMPARE(third->getTaskData().documents.first().contents.size(), 1);

        // The first task is deleted; the fourth request then pushes out the oldest still kept, the
        // second, not the third.
        first.reset();
        const std::unique_ptr<PrintTask> fourth = finished(QStringLiteral("KEPT-3"));
        QVERIFY(fourth && fourth->canRestart() && third->canRestart());
        QVERIFY(!second->canRestart());
    }

    void failedImagePreview_data()
    {
        QTest::addColumn<QVector<QJsonObject>>("contents");
        // When set, a plain file takes the output folder's place, so no image can be saved.
        QTest::addColumn<bool>("outputIsAFile");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("images");
        QTest::addColumn<QString>("logged");
        QTest::newRow("output folder unwritable") << markups({page(40, 30, "A"), page(40, 30, "B")}) << true
                                                  << int(Error::FailedToSaveImage) << 0
                                                  << "Failed to save image for task ";
        QTest::newRow("one page, output folder unwritable") << markups({page(40, 30, "A")}) << true
                                                            << int(Error::FailedToSaveImage) << 0
                                                            << "Failed to save image for task ";
        QTest::newRow("one page too large") << markups({page(5000, 5000, "A")}) << false
                                            << int(Error::FailedToCreateImage) << 0 << "Failed to init image :";
        // One document without contents: there are no pages to draw.
        QTest::newRow("no pages") << QVector<QJsonObject>{QJsonObject()} << false
                                  << int(Error::FailedToSaveImage) << 0 << "Invalid task pages.";
        // Far above the render base's image limit: nothing can be written.
        QTest::newRow("second page too large") << markups({page(40, 30, "A"), page(5000, 5000, "B")}) << false
                                               << int(Error::FailedToCreateImage) << 1
                                               << "Failed to init image :";
    }

    void failedImagePreview()
    {
        QFETCH(QVector<QJsonObject>, contents);
        QFETCH(bool, outputIsAFile);
        QFETCH(int, code);
        QFETCH(int, images);
        QFETCH(QString, logged);
        // Output removed first; the file, when wanted, is written where the folder was.
        QDir(outputFolder()).removeRecursively();
        if (outputIsAFile)
            m_folder.writeFile(QStringLiteral("output"), "not a folder");

        // Capture begins before the task is made, so messages from creation and running are all
        // seen.
        LogCapture log;
        PrintTask *task = made(taskData(contents, 1));
        QVERIFY(task);
        const QJsonObject answer = answerOf(task);

        QCOMPARE(answer.value("status").toString(), QStringLiteral("failed"));
        QCOMPARE(int(task->error().code()), code);
        // The answer's message is the standard message for the code.
        QCOMPARE(answer.value("msg").toString(), Error(Error::Code(code)).message());
        QCOMPARE(task->taskState(), int(PrintTask::Failed));
        const QJsonArray urls = answer.value("previewImage").toArray();
        QCOMPARE(urls.size(), images);
        // Every listed image exists on disk.
        for (const QJsonValue &url : urls)
            QVERIFY(QFileInfo(fileOf(url)).isFile());
        QVERIFY(log.contains(logged));
        // Only the files answered exist.
        const QStringList written = QDir(outputFolder()).entryList({"*.jpg"}, QDir::Files);
        QCOMPARE(written.size(), images);
    }

    // Every failure tells its cause in each document's status, the
    // documents it stopped included.
    void failureDetails_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("detail");
        // Each row's expected detail; %1 is filled in with the failing URL.
        QTest::newRow("download past its deadline")
            << "deadline" << int(Error::DownloadFailure)
            << "Download %1 did not finish within its deadline of 0.5 s";
        QTest::newRow("picture over the download limit")
            << "large" << int(Error::DownloadFailure) << "Download %1 is larger than its limit of 8 MiB";
        QTest::newRow("page no image can hold")
            << "page" << int(Error::FailedToCreateImage)
            << "A page of 20000 x 150 mm cannot be made into an image of 159843 x 1199 dots.";
        QTest::newRow("template that wrote nothing")
            << "empty" << int(Error::InvalidTemplate) << "Template %1 wrote nothing";
    }

    void failureDetails()
    {
        QFETCH(QString, kind);
        QFETCH(int, code);
        QFETCH(QString, detail);
        const QString path = "/details/" + kind;
        QJsonObject failing;
        // A page of 20000 by 150 mm, given inline.
        if (kind == QLatin1String("page")) {
            failing = markups({page(20000, 150, "B")}).first();
        } else if (kind == QLatin1String("empty")) {
            // A template that answers with an empty body.
            m_server.route(path, Response::ok(""));
            failing = templateContent(path);
            detail = detail.arg(m_server.url(path).toString());
        } else {
            // A 9 MiB picture, larger than the 8 MiB limit the expected detail names.
            Response picture = Response::ok(QByteArray(9 * 1024 * 1024, 'x'), "image/png");
            if (kind == QLatin1String("deadline")) {
                // For the deadline row the picture is tiny but answered after 3000 ms, while the
                // download deadline is 500 ms.
                picture = Response::ok("x", "image/png");
                picture.delayMs = 3000;
                ResourceHandler::setDeadlineMs(500);
            }
            m_server.route(path, picture);
            failing = markups({"<page width=\"40\" height=\"30\"><image src=\"" + m_server.url(path).toString()
                               + "\" width=\"4\" height=\"4\"/></page>"})
                          .first();
            detail = detail.arg(m_server.url(path).toString());
        }
        // Sets the deadline back to 0 on every exit, whichever row changed it.
        const auto restore = qScopeGuard([] { ResourceHandler::setDeadlineMs(0); });

        // The first document is fine and the second fails; both statuses must carry the failure's
        // detail.
        PrintTask *task = made(taskData({markups({page(40, 30, "A")}).first(), failing}, 1));
        QVERIFY(task);
        const QJsonObject answer = answerOf(task);
        QCOMPARE(answer.value("status").toString(), QStringLiteral("failed"));
        QCOMPARE(int(task->error().code()), code);
        QCOMPARE(task->error().detail(), detail);
        const QJsonArray statuses = task->generateStatus().value(QStringLiteral("detailStatus")).toArray();
        QCOMPARE(statuses.size(), 2);
        for (const QJsonValue &status : statuses)
            QCOMPARE(status.toObject().value(QStringLiteral("detail")).toString(), detail);
    }

    void previewOnAFullDisk_data()
    {
        QTest::addColumn<int>("previewType");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("logged");
        // Rows: type 0 for PDF and type 1 for images, with each one's error code and logged line.
        QTest::newRow("pdf") << 0 << int(Error::RenderingFailure) << "Failed to save pdf file";
        QTest::newRow("image") << 1 << int(Error::FailedToSaveImage) << "Failed to save image for task ";
    }

    // Writers pass over short writes: a preview on a full disk must fail and
    // leave nothing half-written behind, and succeed once there is room.
    void previewOnAFullDisk()
    {
        QFETCH(int, previewType);
        QFETCH(int, code);
        QFETCH(QString, logged);
        QDir(outputFolder()).removeRecursively();
        QVERIFY(QDir().mkpath(outputFolder()));
        const QByteArray folder = QFile::encodeName(outputFolder());
        // A 2 MiB tmpfs over the output folder needs mount rights; without them the test is
        // skipped, with the reason.
        if (::mount("tmpfs", folder.constData(), "tmpfs", 0, "size=2m") != 0)
            QSKIP(qPrintable(QStringLiteral("no tmpfs of the test's own: ") + QString::fromLocal8Bit(strerror(errno))));
        // Lazily detached on every exit, even while files are open.
        const auto unmount = qScopeGuard([folder] { ::umount2(folder.constData(), MNT_DETACH); });
        const QString fillerPath = QDir(outputFolder()).filePath(QStringLiteral("filler"));
        {
            QFile filler(fillerPath);
            // Unbuffered, so each write reaches the filesystem and a full disk shows at once.
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(65536, 'f');
            // Writes 64 KiB blocks until a write returns 0 or -1, leaving the tmpfs full.
            while (filler.write(block) > 0) {
            }
        }
        // Two 100 by 150 mm pages, too large to fit on the full disk.
        const QStringList labels{page(100, 150, "A"), page(100, 150, "B")};

        LogCapture log;
        PrintTask *task = made(taskData(markups(labels), previewType));
        QVERIFY(task);
        const QJsonObject answer = answerOf(task);
        QCOMPARE(answer.value("status").toString(), QStringLiteral("failed"));
        QCOMPARE(int(task->error().code()), code);
        QVERIFY(log.contains(logged));
        // Hidden files are listed too, so a leftover temporary file would fail this.
        QCOMPARE(QDir(outputFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("filler")});

        // Freeing the filler makes room; the retry gets a new task ID, P2.
        QVERIFY(QFile::remove(fillerPath));
        PrintTask::TaskData data = taskData(markups(labels), previewType);
        data.taskID = QStringLiteral("P2");
        task = made(data);
        QVERIFY(task);
        const QJsonObject retried = answerOf(task);
        QCOMPARE(retried.value("status").toString(), QStringLiteral("success"));
        if (previewType == 0) {
            // A complete PDF starts with %PDF and contains %%EOF.
            const QByteArray pdf = readFileBytes(fileOf(retried.value("previewURL")));
            QVERIFY(pdf.startsWith("%PDF") && pdf.contains("%%EOF"));
        } else {
            const QJsonArray urls = retried.value("previewImage").toArray();
            QCOMPARE(urls.size(), 2);
            for (const QJsonValue &url : urls)
                QVERIFY(!QImageReader(fileOf(url)).read().isNull());
        }
    }

    // The failed answer carries the one error page: code, message and the
    // kind and line of the failure, under a name as unguessable as any
    // other served file's. Neither the page nor the document's status
    // quotes the template or what it included: a page of any origin could
    // name a URL only this machine reaches.
    void templateErrorAnswersErrorPage_data()
    {
        // Rows: each included text fails the template in its own way; kind is the exact detail
        // expected.
        QTest::addColumn<QByteArray>("included");
        QTest::addColumn<QString>("kind");
        QTest::newRow("thrown") << QByteArray("throw new Error('hunter2 ' + 'steal');") << "Error at line 4";
        QTest::newRow("unknown name") << QByteArray("password=hunter2; steal();") << "ReferenceError at line 4";
        QTest::newRow("not a script") << QByteArray("</code><script>steal()</script> password=hunter2")
                                      << "SyntaxError at line 4";
    }

    void templateErrorAnswersErrorPage()
    {
        QFETCH(QByteArray, included);
        QFETCH(QString, kind);
        // Spaces in the tag become hyphens so each row has its own paths.
        const QString row = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        m_server.route("/e/" + row + ".txt", Response::ok(included));
        // The template includes the row's text file from the server by its full URL.
        m_server.route("/e/" + row + ".tpl",
                       Response::ok("<page>\n<%@include \"" + m_server.url("/e/" + row + ".txt").toEncoded()
                                    + "\"%>\n</page>"));
        PrintTask *task = made(taskData({templateContent("/e/" + row + ".tpl")}, 1));
        QVERIFY(task);
        const QJsonObject answer = answerOf(task);

        QCOMPARE(answer.value("status").toString(), QStringLiteral("failed"));
        const QJsonArray urls = answer.value("previewImage").toArray();
        QCOMPARE(urls.size(), 1);
        const QUrl url(urls.first().toString());
        // The host is the one run sets on the task.
        QCOMPARE(url.host(), QStringLiteral("127.0.0.1"));
        // Error pages are named error, an underscore, 24 hex digits and .html, checked against the
        // same run-wide set.
        const QRegularExpressionMatch name =
            QRegularExpression(QStringLiteral("^error_([0-9a-f]{24})\\.html$")).match(url.fileName());
        QVERIFY2(name.hasMatch(), qPrintable(url.fileName()));
        QVERIFY2(!m_randomParts.contains(name.captured(1)), qPrintable(url.toString()));
        m_randomParts.insert(name.captured(1));

        const QString html = QString::fromUtf8(readFileBytes(fileOf(urls.first())));
        // The page shows the code and the HTML-escaped message.
        QVERIFY(html.contains("<b>code</b> :" + QString::number(int(task->error().code()))
                              + "<br/><b>message</b> :" + task->error().message().toHtmlEscaped()));
        QVERIFY2(html.contains("<b>error message</b> : " + kind + "</div>"), qPrintable(html));
        // The document's status detail is exactly the kind and line, nothing more.
        const QString status = task->documents().first()->error().detail();
        QCOMPARE(status, kind);
        // Neither the page nor the status may contain any fragment of the fetched text or template
        // markup, escaped or not.
        for (const QString &shown : {html, status}) {
            for (const char *fetched : {"hunter2", "steal", "script>", "page&gt;", "<page>"})
                QVERIFY2(!shown.contains(QLatin1String(fetched)), qPrintable(shown));
        }
    }

    // Pictures given as data URLs come out on the label; nothing is fetched.
    void dataUrlPictures_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QColor>("color");
        // An 8 by 8 green PNG, embedded as base64.
        QImage green(8, 8, QImage::Format_RGB32);
        green.fill(QColor(0, 160, 0));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        green.save(&buffer, "PNG");
        QTest::newRow("PNG") << "data:image/png;base64," + QString::fromLatin1(png.toBase64()) << QColor(0, 160, 0);
        // A blue SVG square, embedded as base64.
        const QByteArray logo = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'>"
                                "<rect width='10' height='10' fill='#0000c0'/></svg>";
        QTest::newRow("SVG logo") << "data:image/svg+xml;base64," + QString::fromLatin1(logo.toBase64())
                                  << QColor(0, 0, 192);
    }

    void dataUrlPictures()
    {
        QFETCH(QString, source);
        QFETCH(QColor, color);
        // Centred on a square page: the same spots whichever way the page is turned.
        const QString markup = QStringLiteral(R"(<page width="40" height="40" margins="0">)"
                                              R"(<layout left="10" top="10" width="20" height="20">)"
                                              R"(<image width="20" height="20" src="%1"/></layout></page>)")
                                   .arg(source);
        // Type 3 writes a BMP; no route exists for these pictures, so success shows nothing was
        // fetched.
        PrintTask *task = made(taskData(markups({markup}), 3));
        QVERIFY(task);
        const QJsonObject answer = answerOf(task);
        QCOMPARE(answer.value("status").toString(), QStringLiteral("success"));
        const QJsonArray urls = answer.value("previewImage").toArray();
        QCOMPARE(urls.size(), 1);
        const QImage label(fileOf(urls.first()));
        QVERIFY(!label.isNull());
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        QVERIFY(TestPictures::saveImage(label, QStringLiteral("preview_data_url_%1").arg(tag)));
        // The page is 40 mm wide, so pixels per millimetre come from the image width. The picture
        // covers 10 to 30 mm: points at 20 and 11 mm fall on it, and 2 mm falls on white page.
        const double perMm = label.width() / 40.0;
        QCOMPARE(label.pixelColor(int(20 * perMm), int(20 * perMm)), color);
        QCOMPARE(label.pixelColor(int(11 * perMm), int(11 * perMm)), color);
        QCOMPARE(label.pixelColor(int(2 * perMm), int(2 * perMm)), QColor(Qt::white));
    }

    // A template that never ends, wherever its loop runs, fails its task
    // with code 15 and leaves the service to the next one.
    void templateThatNeverEndsIsStopped_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("set-up loop") << "/never/set-up.tpl";
        QTest::newRow("included script") << "/never/includes.tpl";
    }

    void templateThatNeverEndsIsStopped()
    {
        QFETCH(QString, path);
        // A 500 ms limit for this test; the guard sets 30000 back on every exit.
        TemplateEngine::setRunTimeLimitMs(500);
        const auto restore = qScopeGuard([] { TemplateEngine::setRunTimeLimitMs(30000); });
        // The two rows put the endless loop in the template's own code or in an included script.
        m_server.route("/never/set-up.tpl", Response::ok("<% } while (true) {} { %>"));
        m_server.route("/never/includes.tpl",
                       Response::ok("a<%@include \"" + m_server.url("/never/loop.js").toEncoded() + "\"%>"));
        m_server.route("/never/loop.js", Response::ok("} while (true) {} {"));

        PrintTask *task = made(taskData({templateContent(path)}, 1));
        QVERIFY(task);
        QCOMPARE(answerOf(task).value("status").toString(), QStringLiteral("failed"));
        QCOMPARE(task->error().code(), Error::InvalidTemplate);

        // A simple preview made afterwards must still succeed, showing the service was freed.
        PrintTask *next = made(taskData(markups({page(40, 30, "next")}), 1));
        QVERIFY(next);
        QCOMPARE(answerOf(next).value("status").toString(), QStringLiteral("success"));
    }

    // Downloads slower than the task may wait fail it with a download
    // failure at its deadline, and the printer's next preview, queued behind
    // it, is answered: an include trickling in slower than any stall limit,
    // and a chain of imports each arriving well inside the deadline of one
    // URL, but not all of them inside the task's.
    void slowDownloadsFailAtTheTaskDeadline_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("trickling include") << "/slow/includes.tpl";
        QTest::newRow("chain of slow imports") << "/slow/chain0.tpl";
    }

    void slowDownloadsFailAtTheTaskDeadline()
    {
        QFETCH(QString, path);
        // A 1500 ms task deadline for this test, set back to 0 on every exit.
        ResourceHandler::setDeadlineMs(1500);
        const auto restore = qScopeGuard([] { ResourceHandler::setDeadlineMs(0); });
        ScriptedHttpServer::Response trickle;
        // The included script arrives as a hundred chunks of one character each.
        for (int i = 0; i < 100; ++i)
            trickle.chunks.append({300, "/"});
        m_server.route("/slow/trickle.js", trickle);
        m_server.route("/slow/includes.tpl",
                       Response::ok("a<%@include \"" + m_server.url("/slow/trickle.js").toEncoded() + "\"%>"));
        // Six templates, each imported by the one before and each answered after 700 ms. Each
        // alone is well inside 1500 ms, but the chain takes about 6 x 700 = 4200 ms, past the
        // deadline.
        constexpr int chainLength = 6;
        for (int i = 0; i < chainLength; ++i) {
            const QByteArray next = m_server.url(QStringLiteral("/slow/chain%1.tpl").arg(i + 1)).toEncoded();
            Response part = Response::ok(i + 1 < chainLength ? "a<%@import \"" + next + "\"%>" : QByteArray("end"));
            part.delayMs = 700;
            m_server.route(QStringLiteral("/slow/chain%1.tpl").arg(i), part);
        }

        PrintTask *task = made(taskData({templateContent(path)}, 1));
        QVERIFY(task);
        PrintTask::TaskData nextData = taskData(markups({page(40, 30, "next")}), 1);
        nextData.taskID = QStringLiteral("P2");
        PrintTask *next = made(nextData);
        QVERIFY(next);
        QSignalSpy *answers = nullptr;
        QSignalSpy *nextAnswers = nullptr;
        // Both tasks are started before any waiting, so the second is queued behind the first on
        // the same printer.
        run(task, answers);
        run(next, nextAnswers);
        QScopedPointer<QSignalSpy> owner(answers);
        QScopedPointer<QSignalSpy> nextOwner(nextAnswers);

        const QJsonObject answer = onlyAnswer(answers);
        QCOMPARE(answer.value("status").toString(), QStringLiteral("failed"));
        // Failed, where each download alone would have ended well: the
        // task's deadline ended it, however long the machine took.
        QCOMPARE(task->error().code(), Error::DownloadFailure);
        // The queued task is still answered once the first has failed.
        QCOMPARE(onlyAnswer(nextAnswers).value("status").toString(), QStringLiteral("success"));
    }

    void pdfPreview_data()
    {
        QTest::addColumn<bool>("downloadFails");
        QTest::addColumn<QVector<QJsonObject>>("contents");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("hasUrl");
        // Rows: whether the template download fails, the contents, the expected status and whether
        // a previewURL is answered.
        QTest::newRow("rendered") << false << markups({page(40, 30, "A"), page(100, 150, "B")}) << "success" << true;
        // The file is named before painting: a failed render still lists it.
        QTest::newRow("no pages") << false << QVector<QJsonObject>{QJsonObject()} << "failed" << true;
        QTest::newRow("template download fails") << true << QVector<QJsonObject>{} << "failed" << false;
    }

    void pdfPreview()
    {
        QFETCH(bool, downloadFails);
        QFETCH(QVector<QJsonObject>, contents);
        QFETCH(QString, status);
        QFETCH(bool, hasUrl);
        if (downloadFails) {
            // A 404 for the template, so no page exists to name a file for.
            m_server.route("/p/missing.tpl", Response::withStatus(404));
            contents = {templateContent("/p/missing.tpl")};
        }
        LogCapture log;
        PrintTask *task = made(taskData(contents, 0));
        QVERIFY(task);
        const QJsonObject answer = answerOf(task);

        QCOMPARE(answer.value("status").toString(), status);
        QCOMPARE(answer.contains("previewURL"), hasUrl);
        // The invalid file name is logged exactly when no URL is answered.
        QCOMPARE(log.contains(QStringLiteral("Invalid pdf file name:")), !hasUrl);
        if (!hasUrl)
            return;
        const QString url = answer.value("previewURL").toString();
        // The URL uses the host and http port that run set.
        QVERIFY2(url.startsWith(QStringLiteral("http://127.0.0.1:%1/").arg(kHttpPort)), qPrintable(url));
        // PDF names end with _0_, 24 hex digits and .pdf.
        const QRegularExpressionMatch name =
            QRegularExpression(QStringLiteral("_0_([0-9a-f]{24})\\.pdf$")).match(url);
        QVERIFY2(name.hasMatch(), qPrintable(url));
        QVERIFY2(!m_randomParts.contains(name.captured(1)), qPrintable(url));
        m_randomParts.insert(name.captured(1));
        // Only a successful render leaves a real PDF to read.
        if (status == QLatin1String("success"))
            QVERIFY(readFileBytes(fileOf(url)).startsWith("%PDF"));
    }
};

// Builds the test runner's main function for this class.
QTEST_MAIN(TestPrintTaskPreview)
#include "tst_print_task_preview.moc"
