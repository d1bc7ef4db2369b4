/*
 * Drives DebugDialog the way a user would. A scripted HTTP server serves the templates, and the
 * PrintTaskFactory task maker is replaced so that every copy the dialog makes of a task is
 * recorded in m_copies, either as a LocalTask or a RecordingTask. Each case gets a new
 * PrintingService with the printer "Label printer" and a shown dialog. load gives the dialog a
 * RecordingTask and waits for its one-row tree. Checks read the five text boxes, the tree model
 * and log lines. executeAndWait clicks Execute and waits for the result box to fill again. cleanup
 * deletes the dialog before the service, then runs deferred deletes.
 */
#include "recording_task.h"
#include "request_data.h"
#include "configuration.h"
#include "debug_dialog.h"
#include "find_child.h"
#include "general_config.h"
#include "log_capture.h"
#include "print_document.h"
#include "print_task_factory.h"
#include "print_task_local.h"
#include "printing_service.h"
#include "resource_handler.h"
#include "scripted_http_server.h"
#include "task_list_widget.h"
#include "temp_program_folder.h"
#include "test_pictures.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTreeView>
#include <QtTest>

#include <memory>

using Response = ScriptedHttpServer::Response;

namespace {

// Printer names match by case: "label printer" is refused in copyThatIsNotLocal.
const QString kPrinter = QStringLiteral("Label printer");

// A local task of no particular kind: what the debugger gets for a printout.
class LocalTask : public PrintTaskLocal
{
public:
    using PrintTaskLocal::PrintTaskLocal;
    // Errors are left to the dialog, whose text boxes the checks read.
    void onError() override {}
};

QString pretty(const QJsonObject &object)
{
    // The same indented form the dialog is expected to show in its data box.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

// A one-page template whose text box prints the data's name.
const QByteArray kNameTemplate = "<page width=\"60\" height=\"40\"><text width=\"60\" height=\"8\"><%= _data.name "
                                 "%></text></page>";

} // namespace

class TestDebugDialog : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    ScriptedHttpServer m_server;
    QNetworkAccessManager m_nam;
    std::unique_ptr<PrintingService> m_service;
    Printer *m_printer = nullptr;
    // Every copy the factory made, and whether it makes local tasks.
    QVector<QPointer<PrintTask>> m_copies;
    // Read by the task maker on each call; set to false in copyThatIsNotLocal.
    bool m_makeLocal = true;
    std::unique_ptr<DebugDialog> m_dialog;

    QString url(const QString &path) const { return m_server.url(path).toString(); }

    QJsonObject templateContent(const QString &path, const QJsonObject &data = {}) const
    {
        // The free helper of the same name, given an absolute address on the scripted server.
        return ::templateContent(m_server.url(path), data);
    }

    static PrintTask::TaskData taskData(const QVector<QVector<QJsonObject>> &documents)
    {
        // Outer vector: documents; inner: the contents of each.
        return requestData(kPrinter, documents);
    }

    QTreeView *tree() const { return child<QTreeView>(m_dialog.get(), "treeView"); }
    QPlainTextEdit *editor(const char *name) const { return child<QPlainTextEdit>(m_dialog.get(), name); }
    QString text(const char *name) const { return editor(name)->toPlainText(); }
    QStringList texts() const
    {
        // In the order the equality checks compare them.
        return {text("dataText"), text("templateText"), text("scriptText"), text("xmlText"), text("resultText")};
    }
    // Index 2 is the Script tab, disabled after a script error.
    bool scriptTabEnabled() const { return child<QTabWidget>(m_dialog.get(), "tabWidget")->isTabEnabled(2); }

    // Loads the task's copy and waits for its tree.
    bool load(const PrintTask::TaskData &data)
    {
        // The original is destroyed when load returns; later checks rely on the copy recorded in
        // m_copies.
        RecordingTask original(data, m_printer);
        m_dialog->setTask(&original);
        // The single root row T1 appears once the templates have been downloaded.
        return QTest::qWaitFor([this] { return tree()->model()->rowCount() == 1; }, 20000);
    }

    void click(const QModelIndex &index)
    {
        // Scrolled first, so the item's visual rect is on screen and the click lands on it.
        tree()->scrollTo(index);
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, tree()->visualRect(index).center());
    }

    void execute(const QString &templateText, const QString &dataText)
    {
        editor("templateText")->setPlainText(templateText);
        editor("dataText")->setPlainText(dataText);
        executeAndWait();
    }

    // The engine answers later: the result box fills again once it has.
    void executeAndWait()
    {
        // Cleared first, so the wait still sees a new result that equals the old one, such as a
        // second "Success".
        editor("resultText")->clear();
        child<QPushButton>(m_dialog.get(), "executeButton")->click();
        QVERIFY(QTest::qWaitFor([this] { return !text("resultText").isEmpty(); }, 20000));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QVERIFY(m_server.start());
        Configuration::instance()->generalConfig()->setEnableHttpdns(false);
        // Failed downloads, such as the 404 case, retry after 10 ms.
        ResourceHandler::setRetryDelayMs(10);
        // The kind is ignored; m_makeLocal picks the class, and each copy is kept as a QPointer so
        // cases can see when it is deleted.
        PrintTaskFactory::setTaskMaker([this](PrintTaskFactory::Kind, const PrintTask::TaskData &data,
                                              PrintingService *service, Printer *printer) -> PrintTask * {
            PrintTask *task = m_makeLocal ? static_cast<PrintTask *>(new LocalTask(data, service, printer))
                                          : new RecordingTask(data, printer);
            m_copies.append(task);
            return task;
        });
    }

    // An empty maker restores the factory's own.
    void cleanupTestCase() { PrintTaskFactory::setTaskMaker({}); }

    void init()
    {
        m_makeLocal = true;
        m_copies.clear();
        m_service = std::make_unique<PrintingService>(&m_nam);
        m_printer = new Printer(kPrinter);
        m_service->printerManager()->addPrinter(kPrinter, m_printer);
        m_dialog = std::make_unique<DebugDialog>(m_service.get());
        m_dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
    }

    void cleanup()
    {
        m_dialog.reset();
        m_service.reset();
        // Runs the deleteLater calls of the dialog and the service, so m_copies sees those
        // deletions before the next case.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Clicks on the root and on documents change nothing; a content shows
    // its downloaded template and its data.
    void treeOfTheTask()
    {
        m_server.route("/t/a.tpl", Response::ok("template a"));
        m_server.route("/t/b.tpl", Response::ok("template b"));
        m_server.route("/t/c.tpl", Response::ok("template c"));
        // The last template ends in a UTF-8 check mark, to prove it is decoded.
        m_server.route("/t/d.tpl", Response::ok("template d \xe2\x9c\x93"));
        const QJsonObject firstData{{"name", "Mara"}, {"parcel", QJsonObject{{"weight", 2}}}};
        const QJsonObject lastData{{"name", "Jon"}};
        // Two documents of two contents each, with data only on the first and last.
        QVERIFY(load(taskData({{templateContent("/t/a.tpl", firstData), templateContent("/t/b.tpl")},
                               {templateContent("/t/c.tpl"), templateContent("/t/d.tpl", lastData)}})));

        QAbstractItemModel *model = tree()->model();
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Template list"));
        const QModelIndex root = model->index(0, 0);
        QCOMPARE(root.data().toString(), QStringLiteral("T1"));
        QCOMPARE(model->rowCount(root), 2);
        for (int d = 0; d < 2; ++d) {
            const QModelIndex document = model->index(d, 0, root);
            QCOMPARE(document.data().toString(), QStringLiteral("D%1").arg(d + 1));
            QCOMPARE(model->rowCount(document), 2);
            for (int c = 0; c < 2; ++c) {
                const QModelIndex content = model->index(c, 0, document);
                QCOMPARE(content.data().toString(), QStringLiteral("Content %1").arg(c + 1));
                QCOMPARE(content.data(Qt::ToolTipRole).toString(),
                         url(QStringLiteral("/t/%1.tpl").arg(QChar('a' + d * 2 + c))));
                QVERIFY(!(content.flags() & Qt::ItemIsEditable));
            }
        }
        // The first content is shown as soon as the task is loaded.
        QCOMPARE(text("templateText"), QStringLiteral("template a"));
        QCOMPARE(text("dataText"), pretty(firstData));

        const QStringList shown = texts();
        // Clicks on the root and on D2 leave all five boxes as they were.
        click(root);
        click(model->index(1, 0, root));
        QCOMPARE(texts(), shown);
        // D2/Content 2.
        click(model->index(1, 0, model->index(1, 0, root)));
        QCOMPARE(text("templateText"), QString::fromUtf8("template d \xe2\x9c\x93"));
        QCOMPARE(text("dataText"), pretty(lastData));
    }

    // A content of ready markup has no template to read: its markup is
    // shown; a failed download still gives its item, with no template text.
    void contentsWithoutTemplateText()
    {
        m_server.route("/t/missing.tpl", Response::withStatus(404));
        const QString markup = QStringLiteral("<page width=\"60\" height=\"40\"/>");
        // printXML gives ready markup, which the template box shows as it is.
        QVERIFY(load(taskData({{QJsonObject{{"printXML", markup}}, templateContent("/t/missing.tpl")}})));
        QCOMPARE(text("templateText"), markup);
        const QModelIndex document = tree()->model()->index(0, 0, tree()->model()->index(0, 0));
        // The failed download still has its row.
        QCOMPARE(tree()->model()->rowCount(document), 2);
        click(tree()->model()->index(1, 0, document));
        QCOMPARE(text("templateText"), QString());
        click(tree()->model()->index(0, 0, document));
        QCOMPARE(text("templateText"), markup);
    }

    // A script error fills Script and disables its tab; the next success
    // enables it and fills XML; running unchanged texts again reuses the
    // compiled template. The task's own contents are never touched.
    void executeErrorThenSuccess()
    {
        m_server.route("/t/name.tpl", Response::ok(kNameTemplate));
        QVERIFY(load(taskData({{templateContent("/t/name.tpl", {{"name", "Mara"}})}})));

        // A thrown error fills the result and Script boxes, disables the Script tab and leaves XML
        // empty.
        execute(QStringLiteral("<% throw new Error('no label for this parcel'); %>"), QStringLiteral("{}"));
        QVERIFY2(text("resultText").contains(QStringLiteral("no label for this parcel")),
                 qPrintable(text("resultText")));
        QVERIFY(text("scriptText").contains(QStringLiteral("no label for this parcel")));
        QVERIFY(!scriptTabEnabled());
        QCOMPARE(text("xmlText"), QString());

        // Started here, so only this case's compile lines are seen.
        LogCapture log;
        execute(QString::fromUtf8(kNameTemplate), QString::fromUtf8("{\"name\": \"Edited \xe2\x9c\x93\"}"));
        QCOMPARE(text("resultText"), QStringLiteral("Success"));
        QVERIFY(scriptTabEnabled());
        QVERIFY(text("scriptText").contains(QStringLiteral("_data.name")));
        QVERIFY2(text("xmlText").contains(QString::fromUtf8("Edited \xe2\x9c\x93")), qPrintable(text("xmlText")));
        // New template text is compiled, not reused.
        QVERIFY(!log.contains(QStringLiteral("Template already exists")));

        const QString xml = text("xmlText");
        // Unchanged texts reuse the compiled template and give the same XML.
        executeAndWait();
        QVERIFY(log.contains(QStringLiteral("Template already exists")));
        QCOMPARE(text("xmlText"), xml);

        auto *copy = qobject_cast<PrintTaskLocal *>(m_copies.first());
        QVERIFY(copy);
        // Executing never writes markups into the copy's documents.
        QVERIFY(copy->documents().first()->markups().isEmpty());
        child<QTabWidget>(m_dialog.get(), "tabWidget")->setCurrentIndex(3);
        QVERIFY(TestPictures::saveWidget(m_dialog.get(), QStringLiteral("debug_dialog")));
    }

    void badJsonChangesNothing()
    {
        m_server.route("/t/name.tpl", Response::ok(kNameTemplate));
        QVERIFY(load(taskData({{templateContent("/t/name.tpl", {{"name", "Mara"}})}})));
        executeAndWait();
        QCOMPARE(text("resultText"), QStringLiteral("Success"));

        // Cut-off JSON that cannot parse.
        editor("dataText")->setPlainText(QStringLiteral("{\"name\": "));
        const QStringList before = texts();
        LogCapture log;
        child<QPushButton>(m_dialog.get(), "executeButton")->click();
        // One parse line, no box changes, and the Script tab stays enabled from the earlier
        // success.
        QCOMPARE(log.lines().filter(QStringLiteral("Failed to parse the data text")).size(), 1);
        QCOMPARE(texts(), before);
        QVERIFY(scriptTabEnabled());
    }

    // A copy the debugger cannot use is released and leaves an empty tree,
    // also in place of an earlier task's tree.
    void copyThatIsNotLocal()
    {
        m_server.route("/t/name.tpl", Response::ok(kNameTemplate));
        QVERIFY(load(taskData({{templateContent("/t/name.tpl")}})));
        // Copies from here on are RecordingTasks, which the debugger cannot use.
        m_makeLocal = false;
        RecordingTask original(taskData({{templateContent("/t/name.tpl")}}), m_printer);
        m_dialog->setTask(&original);
        QCOMPARE(tree()->model()->rowCount(), 0);
        // Both copies were made, and after deferred deletes both are gone: the first replaced, the
        // second refused.
        QCOMPARE(m_copies.size(), 2);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(m_copies.at(0).isNull());
        QVERIFY(m_copies.at(1).isNull());

        PrintTask::TaskData unknownPrinter = taskData({{templateContent("/t/name.tpl")}});
        // A printer name differing only in case; no copy is made for it.
        unknownPrinter.printer = QStringLiteral("label printer");
        RecordingTask refused(unknownPrinter, m_printer);
        m_dialog->setTask(&refused);
        // A null task also leaves an empty tree.
        m_dialog->setTask(nullptr);
        QCOMPARE(m_copies.size(), 2);
        QCOMPARE(tree()->model()->rowCount(), 0);
    }

    void openedFromTheTaskList()
    {
        m_server.route("/t/name.tpl", Response::ok(kNameTemplate));
        TaskListWidget page(m_service.get(), m_printer, kPrinter);
        m_printer->suspend();
        m_printer->addTask(new RecordingTask(taskData({{templateContent("/t/name.tpl")}}), m_printer));
        // With no row selected, no dialog opens.
        page.onClickDebug();
        QVERIFY(!page.findChild<DebugDialog *>());

        auto *table = child<QTableView>(&page, "tableView");
        // Waits for the task to be listed before selecting it.
        QTRY_COMPARE(table->model()->rowCount(), 1);
        table->selectRow(0);
        page.onClickDebug();
        auto *dialog = page.findChild<DebugDialog *>();
        QVERIFY(dialog && dialog->isVisible());
        auto *view = child<QTreeView>(dialog, "treeView");
        QTRY_COMPARE(view->model()->index(0, 0).data().toString(), QStringLiteral("T1"));
        QPointer<DebugDialog> guard(dialog);
        dialog->reject();
        // Rejecting the dialog deletes it; the guard turns null once that happens.
        QTRY_VERIFY(guard.isNull());
    }
};

// Widgets need a QApplication, which QTEST_MAIN provides.
QTEST_MAIN(TestDebugDialog)
#include "tst_debug_dialog.moc"
