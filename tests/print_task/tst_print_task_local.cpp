/*
 * Runs PrintTaskLocal end to end against scripted HTTP servers, with a RecordingRender in place of
 * the real renderer. Each test routes templates, scripts, pictures or fonts on m_server and builds
 * request data. queue() then constructs a LocalTask and runs init, start and addToQueue, and
 * ends() waits until the task renders or reports an error. LocalTask records each state it leaves,
 * counts error reports and evaluation errors, keeps the rendered markup text and can run a hook
 * while pages are read. The tests cover dependency downloads, evaluation and render failures,
 * document numbering, the font check and the shared ImageBudget for decoded pictures, whose limits
 * cleanup restores after each test.
 */
#include "bomb_png.h"
#include "recording_render.h"
#include "request_data.h"

#include "configuration.h"
#include "font_selector.h"
#include "general_config.h"
#include "image_budget.h"
#include "linux/thread_sanitizer.h"
#include "log_capture.h"
#include "message_processor.h"
#include "print_document.h"
#include "print_task_local.h"
#include "printer/printer.h"
#include "printing_service.h"
#include "process_stats.h"
#include "memory_peak.h"
#include "resource_handler.h"
#include "reuse_faults.h"
#include "scripted_http_server.h"
#include "services_config.h"
#include "temp_program_folder.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using Response = ScriptedHttpServer::Response;

namespace {

const QString kPrinter = QStringLiteral("Label printer");
const QString kFontFile = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");

// A local task with the recording renderer that counts its failure reports.
class LocalTask : public PrintTaskLocal
{
public:
    // The recorder replaces the renderer before any work starts, and the connection counts each
    // evaluationError signal the task emits.
    LocalTask(const TaskData &data, PrintingService *service, Printer *printer)
        : PrintTaskLocal(data, service, printer)
        , recorder(new RecordingRender(this))
    {
        setRenderer(recorder);
        connect(this, &PrintTaskLocal::evaluationError, this, [this] { ++evaluationErrors; });
    }

    void transit() override
    {
        // The state is read before the base transition changes it, so transits lists the states
        // left, in order. The hook runs only after the step out of Evaluated, where page reading
        // begins.
        const int state = taskState();
        transits.append(state);
        PrintTaskLocal::transit();
        if (state == Evaluated && afterReadingStarts)
            afterReadingStarts(this);
    }
    // Counting replaces the base error handling, and ends() treats the first report as the end of
    // the task.
    void onError() override { ++errorReports; }
    // The markups are dropped with the rest once the task has ended.
    void onRendered() override
    {
        // Joins each document's markups into one string, so tests can search the evaluated text.
        for (const PrintDocument *document : documents()) {
            QString joined;
            for (const PrintDocument::Markup &markup : document->markups())
                joined += markup.toString();
            renderedMarkups.append(joined);
        }
        PrintTaskLocal::onRendered();
    }

    RecordingRender *const recorder;
    // Runs as the turn that starts reading the pages ends.
    std::function<void(LocalTask *)> afterReadingStarts;
    QStringList renderedMarkups;
    QVector<int> transits;
    int errorReports = 0;
    int evaluationErrors = 0;
};

GeneralConfig *general()
{
    return Configuration::instance()->generalConfig();
}

QByteArray pngBytes()
{
    // A valid 8 x 8 black PNG, for routes where only a small working picture is needed.
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A picture that weighs a few kilobytes and unpacks to 16 MB.
constexpr qint64 LargePngBytes = 2000 * 2000 * 4;
// LargePngBytes is 2000 x 2000 x 4 = 16,000,000 bytes. The budget tests set their limits in
// multiples of it, so 3 * LargePngBytes is 48,000,000 bytes.
QByteArray largePng(int shade)
{
    QImage image(2000, 2000, QImage::Format_RGB32);
    // Each shade gives different pixels, so largePng(i) yields a distinct file for each index i.
    image.fill(qRgb(shade, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QJsonObject markupContent(const QString &markup)
{
    return QJsonObject{{QStringLiteral("printXML"), markup}};
}

QStringList statuses(PrintTask *task)
{
    // Collects each document's status word from generateStatus, in document order.
    QStringList result;
    for (const QJsonValue &document : task->generateStatus().value(QStringLiteral("detailStatus")).toArray())
        result.append(document.toObject().value(QStringLiteral("status")).toString());
    return result;
}

int linesWith(const LogCapture &log, const QString &text)
{
    return log.lines().filter(text).size();
}

// Whether the task has stepped back to wait for picture room.
bool waitsForRoom(const LogCapture &log, const QString &taskID)
{
    // Both filters must match one line: the "waits up to" text and the task's ID.
    return !log.lines().filter(QStringLiteral("waits up to")).filter(taskID).isEmpty();
}

} // namespace

class TestPrintTaskLocal : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    ScriptedHttpServer m_server;
    ScriptedHttpServer m_fontConfigServer;
    QNetworkAccessManager m_nam;
    QByteArray m_font;
    PrintingService *m_service = nullptr;
    Printer *m_printer = nullptr;

    // An absolute URL on m_server, placed in markup so the task downloads from it.
    QString url(const QString &path) const { return m_server.url(path).toString(); }

    QJsonObject templateContent(const QString &path, const QJsonObject &data = {}) const
    {
        return ::templateContent(m_server.url(path), data);
    }

    static PrintTask::TaskData taskData(const QVector<QVector<QJsonObject>> &documents)
    {
        // Every task built this way targets kPrinter. The checks below expect request ID R1 and
        // task ID T1 from requestData.
        return requestData(kPrinter, documents);
    }

    // Made, started and queued as the message processor does.
    LocalTask *queue(const PrintTask::TaskData &data, const std::function<void(LocalTask *)> &prepare = {})
    {
        auto *task = new LocalTask(data, m_service, m_printer);
        // prepare runs before init, so hooks and renderer settings are in place before any work. A
        // failed init yields nullptr, which the callers' QVERIFY(task && ...) catches.
        if (prepare)
            prepare(task);
        if (!task->init())
            return nullptr;
        task->start();
        task->addToQueue();
        return task;
    }

    static bool ends(LocalTask *task)
    {
        // A failed task never reaches Rendered, so errorReports is the only sign it ended. The
        // wait gives up after 20 seconds.
        return QTest::qWaitFor(
            [task] { return task->taskState() == PrintTask::Rendered || task->errorReports > 0; }, 20000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QVERIFY(m_server.start());
        QVERIFY(m_fontConfigServer.startTrustedTls());
        general()->setEnableHttpdns(false);
        // The short retry delay keeps failing downloads, such as the 404 routes, from stalling the
        // tests. The 2-second idle release delay bounds the final wait in imageBudget.
        ResourceHandler::setRetryDelayMs(10);
        ProcessStats::setIdleReleaseDelayMs(2000);

        // The downloadable font is a system file, and its MD5 goes into the configuration to match
        // the served bytes.
        m_font = readFileBytes(kFontFile);
        QVERIFY(!m_font.isEmpty());
        const QString md5 = QString::fromLatin1(QCryptographicHash::hash(m_font, QCryptographicHash::Md5).toHex());
        // The configuration maps the requested family "Requested Face" to the related family "ZR
        // Nope Font", downloaded from /f/face.ttf. fontCheck and fontChoice rely on this mapping.
        const QJsonObject relation{{"familyName", "ZR Nope Font"}, {"downloadUrl", url("/f/face.ttf")}, {"md5", md5}};
        const QJsonObject fonts{{"fontMap", QJsonArray{QJsonObject{{"familyName", "Requested Face"},
                                                                   {"relationFonts", QJsonArray{relation}}}}},
                                {"defaultFont", "DejaVu Sans"}};
        m_fontConfigServer.route(QStringLiteral("/zarizaz-arire/printer/fontConfig.json"),
                                 Response::ok(QJsonDocument(fonts).toJson()));
        m_server.route(QStringLiteral("/f/face.ttf"), Response::ok(m_font));

        // The font configuration comes from the content host, read once.
        QDir().mkpath(QFileInfo(ServicesConfig::filePath()).absolutePath());
        {
            // The settings object is scoped so it writes the file when destroyed, before
            // FontManager::init reads the content host.
            QSettings services(ServicesConfig::filePath(), QSettings::IniFormat);
            services.setValue(QStringLiteral("content/host"),
                              QStringLiteral("localhost:%1").arg(m_fontConfigServer.serverPort()));
        }
        FontManager::instance()->setNetworkAccessManager(&m_nam);
        FontManager::instance()->init();
        QTRY_VERIFY_WITH_TIMEOUT(FontManager::instance()->isEnabled(), 10000);
    }

    void init()
    {
        general()->setSuspendFontCheck(false);
        m_server.clearRequests();
        // Each test gets a fresh service and printer. The request log is cleared because several
        // tests count requests per path.
        m_service = new PrintingService(&m_nam);
        // Someone answers the font box unless a test says otherwise.
        m_service->setHasDisplay(true);
        m_printer = new Printer(kPrinter);
        m_service->printerManager()->addPrinter(kPrinter, m_printer);
    }

    void cleanup()
    {
        // A test may narrow the picture budgets, so the defaults are restored for the next test.
        ImageBudget::setTaskBytes(ImageBudget::DefaultTaskBytes);
        ImageBudget::setProcessBytes(ImageBudget::DefaultProcessBytes);
        delete m_service;
        // Deleting objects in the first pass can post further deferred deletions, and the second
        // pass destroys those too.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void readyMarkupNeedsNoNetwork()
    {
        const QString page = QStringLiteral("<page width=\"40\" height=\"30\"><text width=\"40\" height=\"8\">A</text></page>");
        LocalTask *task = queue(taskData({{markupContent(page)}, {markupContent(page)}}));
        QVERIFY(task && ends(task));
        QCOMPARE(task->taskState(), int(PrintTask::Rendered));
        // Inline markup steps through each state once, leaving states 0 to 4 in turn, and makes no
        // request at all.
        QCOMPARE(task->transits, (QVector<int>{0, 1, 2, 3, 4}));
        QVERIFY(m_server.requests().isEmpty());
        QCOMPARE(task->buildPrintResponse(),
                 (QJsonObject{{"cmd", "print"}, {"requestID", "R1"}, {"taskID", "T1"}, {"status", "success"},
                              {"msg", Error().message()}}));
    }

    // The dependency set is built again after each download until nothing
    // is missing; each file is fetched once and rendering runs off the GUI
    // thread.
    void includeAndImportChain()
    {
        m_server.route("/t/main.tpl",
                       Response::ok("<%@include \"" + url("/s/main.js").toUtf8()
                                    + "\"%><page width=\"40\" height=\"30\"><layout left=\"0\" top=\"0\" width=\"40\" "
                                      "height=\"30\"><text width=\"40\" height=\"8\"><%= greet(_data.name) %></text><%@import \""
                                    + url("/t/part.tpl").toUtf8() + "\"%><image src=\"" + url("/i/logo.png").toUtf8()
                                    + "\" width=\"10\" height=\"10\"/></layout></page>"));
        m_server.route("/s/main.js", Response::ok("function greet(name) { return 'Hello ' + name; }"));
        m_server.route("/t/part.tpl", Response::ok("<%@include \"" + url("/s/part.js").toUtf8()
                                                   + "\"%><text width=\"40\" height=\"8\"><%= partLine() %></text>"));
        m_server.route("/s/part.js", Response::ok("function partLine() { return 'from the part'; }"));
        m_server.route("/i/logo.png", Response::ok(pngBytes(), "image/png"));

        LogCapture log;
        LocalTask *task = queue(taskData({{templateContent("/t/main.tpl", {{"name", "Mara"}})}}));
        QVERIFY(task && ends(task));
        QCOMPARE(task->taskState(), int(PrintTask::Rendered));
        // State 2 is left twice, once more than for inline markup, as the dependency set is
        // rebuilt after a download.
        QCOMPARE(task->transits, (QVector<int>{0, 1, 2, 2, 3, 4}));
        for (const char *path : {"/t/main.tpl", "/s/main.js", "/t/part.tpl", "/s/part.js", "/i/logo.png"})
            QCOMPARE(m_server.requestCount(QLatin1String(path)), 1);

        QVector<int> pending;
        const QRegularExpression downloading(QStringLiteral("^Downloading (\\d+) remote resources for \"T1\""));
        for (const QString &line : log.lines()) {
            const QRegularExpressionMatch match = downloading.match(line);
            if (match.hasMatch())
                pending.append(match.captured(1).toInt());
        }
        // The counts 1, 2, 1, 1 fit fetching main.tpl, then the script it includes and the
        // template it imports, then part.js, then the picture. The loop above checks that each
        // file was requested exactly once.
        QCOMPARE(pending, (QVector<int>{1, 2, 1, 1}));

        const QString markup = task->renderedMarkups.value(0);
        QVERIFY(markup.contains(QStringLiteral("Hello Mara")));
        QVERIFY(markup.contains(QStringLiteral("from the part")));
        // The recorder notes the thread it rendered on, which must be set and differ from the
        // test's thread.
        QVERIFY(task->recorder->thread != nullptr);
        QVERIFY(task->recorder->thread != QThread::currentThread());
    }

    void importCycleFailsTheTemplate()
    {
        // a.tpl imports b.tpl, which imports a.tpl back.
        m_server.route("/c/a.tpl", Response::ok("<%@import \"" + url("/c/b.tpl").toUtf8() + "\"%>"));
        m_server.route("/c/b.tpl", Response::ok("<page width=\"40\" height=\"30\"><%@import \""
                                                + url("/c/a.tpl").toUtf8() + "\"%></page>"));
        LocalTask *task = queue(taskData({{templateContent("/c/a.tpl")}}));
        QVERIFY(task && ends(task));
        QCOMPARE(task->error().code(), Error::InvalidTemplate);
        QCOMPARE(task->taskState(), int(PrintTask::Failed));
        QCOMPARE(task->errorReports, 1);
        // Once for the content, once as b's import; then the cycle is seen.
        QCOMPARE(m_server.requestCount("/c/a.tpl"), 2);
        QCOMPARE(m_server.requestCount("/c/b.tpl"), 1);
    }

    // Each template imports a new one: the task gives up instead of
    // downloading for ever.
    void endlessImportsGiveUp()
    {
        // Every /chain/N.tpl answers with an import of /chain/N+1.tpl, so the chain has no end;
        // other paths get 404.
        m_server.setFallback([this](const ScriptedHttpServer::Request &request) {
            const QRegularExpressionMatch match =
                QRegularExpression(QStringLiteral("^/chain/(\\d+)\\.tpl$")).match(request.path);
            if (!match.hasMatch())
                return Response::withStatus(404);
            const int next = match.captured(1).toInt() + 1;
            return Response::ok("<%@import \"" + url(QStringLiteral("/chain/%1.tpl").arg(next)).toUtf8() + "\"%>");
        });
        LocalTask *task = queue(taskData({{templateContent("/chain/0.tpl")}}));
        const bool ended = ends(task);
        // The fallback is cleared before the checks, because a failing QVERIFY returns at once and
        // would otherwise leave it for later tests.
        m_server.setFallback({});
        QVERIFY(ended);
        QCOMPARE(task->error().code(), Error::DownloadFailure);
        QCOMPARE(task->error().detail(), QStringLiteral("Download %1 failed").arg(url("/chain/33.tpl")));
        // The server sees one request more than PrintTaskLocal::MaxDependencyRounds.
        QCOMPARE(m_server.requests().size(), 1 + PrintTaskLocal::MaxDependencyRounds);
        QCOMPARE(task->taskState(), int(PrintTask::Failed));
    }

    // Later documents are never evaluated; the failure ends the task
    // without the render thread's error path.
    void secondDocumentFailsToEvaluate()
    {
        m_server.route("/e/ok.tpl", Response::ok("<page width=\"40\" height=\"30\"><text width=\"40\" "
                                                 "height=\"8\"><%= _data.name %></text></page>"));
        // This script throws while the second document is evaluated.
        m_server.route("/e/bad.tpl", Response::ok("<% throw new Error('no label for this parcel'); %>"));
        LogCapture log;
        LocalTask *task = queue(taskData({{templateContent("/e/ok.tpl", {{"name", "A"}})},
                                          {templateContent("/e/bad.tpl")},
                                          {templateContent("/e/ok.tpl", {{"name", "C"}})}}));
        QVERIFY(task && ends(task));
        // Only the document that threw is marked failed; the first, already evaluated, is canceled
        // like the third.
        QCOMPARE(statuses(task), (QStringList{"canceled", "failed", "canceled"}));
        QCOMPARE(task->error().code(), Error::InvalidTemplate);
        QCOMPARE(task->errorReports, 1);
        QCOMPARE(task->evaluationErrors, 1);
        QCOMPARE(task->taskState(), int(PrintTask::Failed));
        // The missing "Trigger error" line shows that the render thread's error path was not
        // taken.
        QVERIFY(!log.contains(QStringLiteral("Trigger error for task")));
        QVERIFY(task->documents().at(2)->markups().isEmpty());
        QCOMPARE(task->buildPrintResponse().value("status").toString(), QStringLiteral("failed"));
    }

    // A page's request is answered while the pages of a task are read: the
    // reading ends the task's turn, and the pages arrive in a later one.
    void pagesAreReadOffThePageThread()
    {
        QString markup = QStringLiteral("<page width=\"40\" height=\"30\">");
        // The page holds 2000 text lines, so reading it takes real work.
        for (int i = 0; i < 2000; ++i)
            markup += QStringLiteral("<text width=\"40\" height=\"8\">line %1</text>").arg(i);
        markup += QStringLiteral("</page>");
        std::unique_ptr<MessageProcessor> processor(m_service->createMessageProcessor("http", "localhost"));
        QSignalSpy replies(processor.get(), &MessageProcessor::resulted);
        QVector<int> pagesWhenAnswered;
        LocalTask *task = queue(taskData({{markupContent(markup)}}), [&](LocalTask *task) {
            // While the turn that starts page reading ends, the hook sends getAgentInfo. If the
            // reply has arrived once process returns, the hook records the document's page count
            // at that moment.
            task->afterReadingStarts = [&](LocalTask *reading) {
                processor->process(QStringLiteral("{\"cmd\":\"getAgentInfo\",\"requestID\":\"a1\"}"));
                if (replies.size() == 1)
                    pagesWhenAnswered.append(reading->documents().first()->pages().size());
            };
        });
        QVERIFY(task && ends(task));
        QCOMPARE(task->taskState(), int(PrintTask::Rendered));
        // The reply came while the document still had no pages, so reading did not block the
        // request.
        QCOMPARE(pagesWhenAnswered, QVector<int>{0});
        QCOMPARE(replies.size(), 1);
    }

    // Setting up the threads that read pages must not make the allocator
    // give back every block as soon as it is freed: each later task would
    // map its pages in again.
    void freedBlocksServeTheNextTask()
    {
#if defined(ZR_ADDRESS_SANITIZER) || defined(ZR_THREAD_SANITIZER)
        QSKIP("a sanitizer's allocator serves every block, not the C library's");
#endif
        LocalTask *task = queue(taskData({{markupContent(
            QStringLiteral("<page width=\"40\" height=\"30\"><text width=\"40\" height=\"8\">a</text></page>"))}}));
        QVERIFY(task && ends(task));
        QCOMPARE(task->taskState(), int(PrintTask::Rendered));
        // After one task has set up the page-reading threads, reusing 3 MiB blocks 20 times must
        // fault no more than faultsOfFirstUses reports for that size.
        const int blockBytes = 3 * 1024 * 1024;
        const qint64 faults = faultsReusingFreedBlocks(blockBytes, 20);
        QVERIFY2(faults <= faultsOfFirstUses(blockBytes), qPrintable(QString::number(faults)));
    }

    // A task that fails while its pages are read keeps its failure and
    // fetches nothing the pages name.
    void failedWhileReadingPages()
    {
        m_server.route("/i/photo.png", Response::ok(pngBytes(), "image/png"));
        const QString page = "<page width=\"40\" height=\"30\"><image src=\"" + url("/i/photo.png")
            + "\" width=\"10\" height=\"10\"/></page>";
        LocalTask *task = queue(taskData({{markupContent(page)}, {markupContent(page)}}), [](LocalTask *task) {
            // As page reading begins, the hook fails the task and also emits triggerError, yet
            // only one error report may follow.
            task->afterReadingStarts = [](LocalTask *reading) {
                reading->fail(Error(Error::PrintJobDelete));
                emit reading->triggerError();
            };
        });
        QVERIFY(task && ends(task));
        QCOMPARE(task->taskState(), int(PrintTask::Failed));
        QCOMPARE(task->error().code(), Error::PrintJobDelete);
        QCOMPARE(task->errorReports, 1);
        // Any download started despite the failure gets time to reach the server before the count.
        QTest::qWait(200);
        QCOMPARE(m_server.requestCount("/i/photo.png"), 0);
    }

    void missingImageFailsTheDownload()
    {
        // The picture route answers 404, so its download fails and names the URL in the error
        // detail.
        m_server.route("/i/missing.png", Response::withStatus(404));
        const QString page = "<page width=\"40\" height=\"30\"><image src=\"" + url("/i/missing.png")
            + "\" width=\"10\" height=\"10\"/></page>";
        LocalTask *task = queue(taskData({{markupContent(page)}}));
        QVERIFY(task && ends(task));
        QCOMPARE(task->error().code(), Error::DownloadFailure);
        QCOMPARE(task->error().detail(), QStringLiteral("Download %1 failed").arg(url("/i/missing.png")));
        QCOMPARE(task->taskState(), int(PrintTask::Failed));
        QCOMPARE(task->errorReports, 1);
    }

    // Together the pictures a task decodes stay within its budget, counted
    // in bytes, wherever they are: images, pictures inside drawings, those
    // of rich text. One shown many times is decoded once. What they took is
    // given back when the task ends, and the status of each document says
    // why the task failed.
    void imageBudget_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("pictures");
        QTest::addColumn<int>("copies");
        QTest::addColumn<bool>("fits");
        // Ten distinct pictures decode to 160,000,000 bytes against the 48,000,000-byte task
        // budget, so those rows fail. One picture shown 60 times needs 16,000,000 bytes.
        QTest::newRow("many pictures") << "png" << 10 << 1 << false;
        QTest::newRow("one picture many times") << "png" << 1 << 60 << true;
        QTest::newRow("16-bit pictures") << "png16" << 2 << 1 << false;
        QTest::newRow("pictures in drawings") << "svg" << 10 << 1 << false;
        QTest::newRow("one drawing many times") << "svg" << 1 << 60 << true;
        QTest::newRow("rich-text pictures") << "richtext" << 10 << 1 << false;
        QTest::newRow("one rich-text picture many times") << "richtext" << 1 << 60 << true;
    }

    void imageBudget()
    {
        QFETCH(QString, kind);
        QFETCH(int, pictures);
        QFETCH(int, copies);
        QFETCH(bool, fits);
        const qint64 mebibyte = 1024 * 1024;
        // Three 2000 x 2000 pictures of 32-bit pixels.
        ImageBudget::setTaskBytes(3 * 2000 * 2000 * 4);
        // Only the png16 rows use bombPng's image; the other rows make a large PNG for each index.
        const QByteArray deepPng = kind == QLatin1String("png16") ? bombPng(2000, 16, 6) : QByteArray();
        QString page = QStringLiteral("<page width=\"40\" height=\"30\">");
        for (int i = 0; i < pictures; ++i) {
            // Trailing bytes make distinct files of one picture.
            const QByteArray png = deepPng.isEmpty() ? largePng(i) : deepPng + QByteArray::number(i);
            const QString dataUrl = "data:image/png;base64," + QString::fromLatin1(png.toBase64());
            // The data tag in the path keeps rows from sharing a route. Drawing rows wrap the
            // picture in an SVG as a data URL.
            const QString path = QStringLiteral("/big/%1-%2").arg(QString::fromLatin1(QTest::currentDataTag())).arg(i);
            if (kind == QLatin1String("svg"))
                m_server.route(path, Response::ok("<svg xmlns=\"http://www.w3.org/2000/svg\" "
                                                  "xmlns:xlink=\"http://www.w3.org/1999/xlink\" viewBox=\"0 0 4 4\">"
                                                  "<image width=\"4\" height=\"4\" xlink:href=\""
                                                      + dataUrl.toLatin1() + "\"/></svg>",
                                                  "image/svg+xml"));
            else
                m_server.route(path, Response::ok(png, "image/png"));
            for (int copy = 0; copy < copies; ++copy) {
                // Rich text embeds the data URL directly, so those rows need no request for the
                // picture.
                if (kind == QLatin1String("richtext"))
                    page += "<richtext width=\"4\" height=\"4\"><![CDATA[<p>x<img src=\"" + dataUrl
                        + "\"></p>]]></richtext>";
                else
                    page += "<image src=\"" + url(path) + "\" width=\"4\" height=\"4\"/>";
            }
        }
        page += QStringLiteral("</page>");
        // Free memory is handed back and baselines taken just before the task, so growth and the
        // later checks count only this task.
        ProcessStats::releaseFreeMemory();
        const qint64 before = ProcessStats::workingSetBytes();
        const qint64 inUseBefore = heapBytesInUse();
        MemoryPeak memory;
        memory.start();

        // Both documents show the same page, so repeated pictures must still be decoded only once
        // for the fitting rows to fit.
        LocalTask *task = queue(taskData({{markupContent(page)}, {markupContent(page)}}));
        QVERIFY(task && ends(task));
        const qint64 growth = memory.growth();
        if (fits) {
            QCOMPARE(task->taskState(), int(PrintTask::Rendered));
        } else {
            // The budget of 48,000,000 bytes is 45.78 MiB, reported as 45 MiB.
            const QString detail = QStringLiteral("The pictures of the task exceed its budget of 45 MiB decoded.");
            QCOMPARE(task->taskState(), int(PrintTask::Failed));
            QCOMPARE(task->error().code(), Error::InvalidTemplate);
            QCOMPARE(task->error().detail(), detail);
            for (const QJsonValue &status : task->generateStatus().value(QStringLiteral("detailStatus")).toArray()) {
                QCOMPARE(status.toObject().value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
                QCOMPARE(status.toObject().value(QStringLiteral("detail")).toString(), detail);
            }
        }
        // The 80 MiB bound is well under the 152.6 MiB that ten decoded pictures would take at
        // once.
        QVERIFY2(growth < 80 * mebibyte, qPrintable(QString::number(growth / mebibyte)));
        QTRY_VERIFY(task->documents().first()->pages().isEmpty());
        // Once the task's pages are dropped, the shared budget must hold nothing.
        QCOMPARE(ImageBudget::processBytesHeld(), 0);
        // No decoded picture (15 MiB each) outlives the task.
        const auto inUse = [&] { return heapBytesInUse() - inUseBefore; };
        QTRY_VERIFY2(inUse() < 8 * mebibyte, qPrintable(QString::number(inUse() / mebibyte)));
        // A task that grew the process less than a large one gives its
        // memory back once the queues have been idle a moment, but for the
        // free top the heap of the thread that drew its pictures may keep.
        const auto grown = [&] { return ProcessStats::workingSetBytes() - before; };
        // The timeout is the idle release delay plus 5 seconds.
        QTRY_VERIFY2_WITH_TIMEOUT(grown() < 8 * mebibyte + ProcessStats::HeapFreeTopKeptBytes,
                                  qPrintable(QString::number(grown() / mebibyte)),
                                  ProcessStats::idleReleaseDelayMs() + 5000);
    }

    // Tasks on three printers draw from one budget with room for four
    // pictures. While the first two hold two each, waiting for one more
    // picture, the third waits for room instead of failing, and renders once
    // the others have given theirs back. A task whose pictures exceed what
    // the process may ever hold fails once it has room to find so.
    void pictureTasksWaitForRoom()
    {
        // Each task may hold three large pictures. The process may hold 4 * 16,000,000 + 1024 =
        // 64,001,024 bytes, about 61.04 MiB, which is the "61 MiB" in the detail below.
        ImageBudget::setTaskBytes(3 * LargePngBytes);
        ImageBudget::setProcessBytes(4 * LargePngBytes + 1024);
        const auto pageOf = [this](const QStringList &paths) {
            QString page = QStringLiteral("<page width=\"40\" height=\"30\">");
            for (const QString &path : paths)
                page += "<image src=\"" + url(path) + "\" width=\"4\" height=\"4\"/>";
            return page + QStringLiteral("</page>");
        };
        const auto onPrinter = [this](const QString &name, const QString &taskID, const QString &page) {
            auto *printer = new Printer(name);
            m_service->printerManager()->addPrinter(name, printer);
            PrintTask::TaskData data = requestData(name, {{markupContent(page)}});
            data.taskID = taskID;
            auto *task = new LocalTask(data, m_service, printer);
            task->init();
            task->start();
            task->addToQueue();
            return task;
        };
        for (int i = 0; i < 7; ++i)
            m_server.route(QStringLiteral("/shared/%1.png").arg(i), Response::ok(largePng(100 + i), "image/png"));
        // The first two hold their pictures until the test lets them finish.
        Response last = Response::ok(pngBytes(), "image/png");
        // The answer to last.png is held until releaseHeld, so the first and second tasks keep
        // their two large pictures each.
        last.held = true;
        m_server.route(QStringLiteral("/shared/last.png"), last);
        LogCapture log;

        LocalTask *first = queue(taskData({{markupContent(pageOf({"/shared/0.png", "/shared/1.png", "/shared/last.png"}))}}));
        LocalTask *second =
            onPrinter("Second printer", "T2", pageOf({"/shared/2.png", "/shared/3.png", "/shared/last.png"}));
        // Two tasks holding two pictures each fill the process budget exactly at 4 *
        // LargePngBytes.
        QTRY_COMPARE_WITH_TIMEOUT(ImageBudget::processBytesHeld(), 4 * LargePngBytes, 20000);
        LocalTask *third = onPrinter("Third printer", "T3", pageOf({"/shared/4.png", "/shared/5.png"}));
        // The third task needs two more large pictures, finds no room and logs that it waits.
        QTRY_VERIFY_WITH_TIMEOUT(waitsForRoom(log, QStringLiteral("T3")), 20000);
        // Within its own budget, beyond that of the process.
        ImageBudget::setTaskBytes(5 * LargePngBytes);
        // Five large pictures come to 80,000,000 bytes. That fits this task's raised budget but
        // exceeds the process's 64,001,024 bytes.
        LocalTask *neverFits =
            onPrinter("Fourth printer", "T4", pageOf({"/shared/0.png", "/shared/1.png", "/shared/2.png",
                                                      "/shared/4.png", "/shared/6.png"}));
        QVERIFY(third->taskState() != PrintTask::Rendered);

        // Releasing the held answer lets the first two tasks render and give back their room,
        // which the third then uses.
        m_server.releaseHeld();
        QVERIFY(ends(first) && ends(second) && ends(third) && ends(neverFits));
        QCOMPARE(neverFits->error().code(), Error::InvalidTemplate);
        QCOMPARE(neverFits->error().detail(),
                 QStringLiteral("The pictures of the tasks running exceed their budget of 61 MiB decoded together."));
        for (LocalTask *task : {first, second, third})
            QCOMPARE(task->taskState(), int(PrintTask::Rendered));
        QTRY_COMPARE(ImageBudget::processBytesHeld(), qint64(0));
    }

    // The task in the way gives its room back while a refused task still
    // downloads, before it has begun to wait: nothing will be given back
    // after that, and the task reads its pages again at once.
    void roomGivenBackBeforeTheWaitBegins()
    {
        ImageBudget::setTaskBytes(2 * LargePngBytes);
        ImageBudget::setProcessBytes(2 * LargePngBytes + 1024);
        // This reservation takes the whole process budget but its last 1024 bytes, so large.png is
        // refused.
        auto inTheWay = std::make_unique<ImageBudget>();
        QVERIFY(inTheWay->reserve(2 * LargePngBytes));
        m_server.route(QStringLiteral("/early/large.png"), Response::ok(largePng(7), "image/png"));
        Response held = Response::ok(pngBytes(), "image/png");
        held.held = true;
        // The first request for small.png is held; the second, made when the pages are read again,
        // is answered at once.
        m_server.routeSequence(QStringLiteral("/early/small.png"), {held, Response::ok(pngBytes(), "image/png")});
        const QString page = "<page width=\"40\" height=\"30\"><image src=\"" + url("/early/large.png")
            + "\" width=\"4\" height=\"4\"/><image src=\"" + url("/early/small.png")
            + "\" width=\"4\" height=\"4\"/></page>";
        LogCapture log;

        LocalTask *task = queue(taskData({{markupContent(page)}}));
        QVERIFY(task);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Picture refused")), 20000);
        // Room is given back while small.png is still held, before the task starts to wait.
        inTheWay.reset();
        QCOMPARE(ImageBudget::processBytesHeld(), qint64(0));
        m_server.releaseHeld();
        QVERIFY(ends(task));
        // The task still logs a wait, yet it renders without anything more being given back.
        QVERIFY(waitsForRoom(log, QStringLiteral("T1")));
        QCOMPARE(task->taskState(), int(PrintTask::Rendered));
    }

    void renderFailures_data()
    {
        QTest::addColumn<int>("ownCode");
        QTest::addColumn<bool>("announcesOwnFailure");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("additional");
        // With no code of its own, the renderer's failure is recorded as RenderingFailure.
        // Otherwise the renderer's own code, posted first, is kept. Announcing its failure as well
        // adds one "Additional error" line.
        QTest::newRow("renderer fails") << 0 << false << int(Error::RenderingFailure) << 0;
        QTest::newRow("renderer's code first") << int(Error::InvalidPaperSize) << false
                                               << int(Error::InvalidPaperSize) << 0;
        QTest::newRow("renderer announces too") << int(Error::FailedToSaveImage) << true
                                                << int(Error::FailedToSaveImage) << 1;
    }

    // A failure found on the render thread is recorded on the task's thread,
    // the first one posted wins, and only the first announcement acts.
    void renderFailures()
    {
        QFETCH(int, ownCode);
        QFETCH(bool, announcesOwnFailure);
        QFETCH(int, code);
        QFETCH(int, additional);
        const QString page = QStringLiteral("<page width=\"40\" height=\"30\"><text width=\"40\" height=\"8\">A</text></page>");
        LogCapture log;
        LocalTask *task = queue(taskData({{markupContent(page)}, {markupContent(page)}}), [&](LocalTask *t) {
            // The recorder is set to fail before init, so the failure comes from the render
            // thread.
            t->recorder->succeeds = false;
            t->recorder->ownCode = Error::Code(ownCode);
            t->recorder->announcesOwnFailure = announcesOwnFailure;
        });
        QVERIFY(task && ends(task));
        QCOMPARE(int(task->error().code()), code);
        // The failure is recorded from ReadyToRender, and both documents end canceled.
        QCOMPARE(task->stateBeforeError(), int(PrintTask::ReadyToRender));
        QCOMPARE(statuses(task), (QStringList{"canceled", "canceled"}));
        QCOMPARE(task->taskState(), int(PrintTask::Failed));
        QCOMPARE(task->errorReports, 1);
        if (ownCode != 0)
            QCOMPARE(task->recorder->codeSeenAfterOwnFail.load(), int(Error::NoError));
        QCOMPARE(linesWith(log, QStringLiteral("Trigger error for task")), 1);
        QCOMPARE(linesWith(log, QStringLiteral("Additional error for task")), additional);
        QVERIFY(log.contains(QStringLiteral("Render failed for task \"T1\"")));
    }

    void documentNumbersStartAtTheFirst()
    {
        m_server.route("/n/number.tpl",
                       Response::ok("<page width=\"40\" height=\"30\"><text width=\"40\" height=\"8\">"
                                    "<%= _context.documentNumber() %> of <%= _context.documentCount() %></text></page>"));
        PrintTask::TaskData data = taskData({{templateContent("/n/number.tpl")},
                                             {templateContent("/n/number.tpl")},
                                             {templateContent("/n/number.tpl")}});
        // With first number 5 and total 12, the three documents print "5 of 12", "6 of 12" and "7
        // of 12".
        data.firstDocumentNumber = 5;
        data.totalDocumentCount = 12;
        LocalTask *task = queue(data);
        QVERIFY(task && ends(task));
        QCOMPARE(task->taskState(), int(PrintTask::Rendered));
        QCOMPARE(task->renderedMarkups.size(), 3);
        for (int i = 0; i < task->renderedMarkups.size(); ++i)
            QVERIFY(task->renderedMarkups.at(i).contains(QStringLiteral(">%1 of 12<").arg(5 + i)));
    }

    void fontCheck_data()
    {
        QTest::addColumn<bool>("checkOn");
        QTest::addColumn<QStringList>("families");
        QTest::addColumn<bool>("display");
        QTest::addColumn<bool>("waits");
        QTest::newRow("setting off") << false << QStringList{"Requested Face"} << true << false;
        QTest::newRow("no families") << true << QStringList{} << true << false;
        QTest::newRow("no font configured") << true << QStringList{"Elsewhere"} << true << false;
        // Only "Requested Face" is in the configuration, so only it leads to a download;
        // "Elsewhere" is ignored.
        QTest::newRow("a missing font") << true << QStringList{"Requested Face", "Elsewhere"} << true << true;
        // Nobody would answer the box: the task goes on without the fonts.
        QTest::newRow("a missing font, no display") << true << QStringList{"Requested Face"} << false << false;
    }

    void fontCheck()
    {
        QFETCH(bool, checkOn);
        QFETCH(QStringList, families);
        QFETCH(bool, display);
        QFETCH(bool, waits);
        // The rows call this value checkOn: true runs the check.
        general()->setSuspendFontCheck(checkOn);
        m_service->setHasDisplay(display);
        // The task is on the stack and never queued; checkFontFamilies returns whether the task
        // must wait.
        LocalTask task(taskData({}), m_service, m_printer);
        QSignalSpy notMatched(m_service, &PrintingService::fontFamilyNotMatched);
        QSet<QString> asked(families.begin(), families.end());
        LogCapture log;
        QCOMPARE(m_service->checkFontFamilies(&task, asked), waits);
        QCOMPARE(notMatched.size(), waits ? 1 : 0);
        // Waiting adds exactly one resource, the font file to download.
        QCOMPARE(task.resources().size(), waits ? 1 : 0);
        QCOMPARE(log.contains(QStringLiteral("No display: task")), !display);
        if (waits) {
            // The signal's second argument names the related families to fetch, here "ZR Nope
            // Font".
            QCOMPARE(notMatched.first().at(1).value<QSet<QString>>(), QSet<QString>{"ZR Nope Font"});
            QCOMPARE(task.resources().first()->url(), QUrl(url("/f/face.ttf")));
        }
    }

    void fontChoice_data()
    {
        QTest::addColumn<bool>("downloadFonts");
        QTest::newRow("without the fonts") << false;
        QTest::newRow("with the fonts") << true;
    }

    // The task waits for the user's choice after its pages are read.
    void fontChoice()
    {
        QFETCH(bool, downloadFonts);
        general()->setSuspendFontCheck(true);
        m_server.route("/i/photo.png", Response::ok(pngBytes(), "image/png"));
        const QString page = "<page width=\"40\" height=\"30\"><layout left=\"0\" top=\"0\" width=\"40\" height=\"30\">"
                             "<text width=\"40\" height=\"8\" style=\"fontFamily:Requested Face\">A</text><image src=\""
            + url("/i/photo.png") + "\" width=\"10\" height=\"10\"/></layout></page>";
        QSignalSpy notMatched(m_service, &PrintingService::fontFamilyNotMatched);
        LocalTask *task = queue(taskData({{markupContent(page)}}));
        QVERIFY(task && notMatched.wait(10000));
        // The short wait shows the task stays Evaluated and fetches no picture while the choice is
        // pending.
        QTest::qWait(100);
        QCOMPARE(task->taskState(), int(PrintTask::Evaluated));
        QCOMPARE(m_server.requestCount("/i/photo.png"), 0);

        if (downloadFonts)
            m_service->resumeWithFontDownload(task);
        else
            m_service->resumeWithoutFontDownload(task);
        QVERIFY(ends(task));
        QCOMPARE(task->taskState(), int(PrintTask::Rendered));
        // The font file is fetched only when the download is chosen; the picture is fetched once
        // either way.
        QCOMPARE(m_server.requestCount("/f/face.ttf"), downloadFonts ? 1 : 0);
        QCOMPARE(m_server.requestCount("/i/photo.png"), 1);
    }
};

QTEST_MAIN(TestPrintTaskLocal)
#include "tst_print_task_local.moc"
