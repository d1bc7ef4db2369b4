/*
 * Drives a debug view of one print task. setTask builds a local copy from the task's request data,
 * starts it and downloads its templates. finishDownload then builds a tree of task, documents and
 * contents and shows the first content. Clicking a content shows its template and JSON data.
 * Execute compiles the edited template under a fixed URL, evaluates it asynchronously and shows
 * the script, the markup and the result. The copy in m_task is the only task state, and each
 * successful setTask replaces it.
 */
#include "debug_dialog.h"

#include "configuration.h"
#include "data_content.h"
#include "general_config.h"
#include "print_context.h"
#include "print_document.h"
#include "print_task_factory.h"
#include "print_task_local.h"
#include "printing_service.h"
#include "resource_handler.h"
#include "template.h"
#include "template_engine.h"
#include "template_resource.h"
#include "ui_debug_dialog.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QPushButton>
#include <QStandardItemModel>
#include <QtDebug>

#include <memory>

namespace {

// The URL the edited template is compiled and cached under.
const QUrl DebugTemplateUrl(QStringLiteral("http://localhost/debug"));

// The model owns each item once it is appended to a row.
QStandardItem *readOnlyItem(const QString &text)
{
    auto *item = new QStandardItem(text);
    item->setEditable(false);
    return item;
}

} // namespace

DebugDialog::DebugDialog(PrintingService *service, QWidget *parent)
    : QDialog(parent)
    , m_service(service)
    , ui(new Ui::DebugDialog)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    connect(ui->executeButton, &QPushButton::clicked, this, &DebugDialog::executeTask);

    m_model = new QStandardItemModel(this);
    m_model->setHorizontalHeaderLabels({tr("Template list")});
    ui->treeView->setModel(m_model);
    connect(ui->treeView, &QTreeView::clicked, this, &DebugDialog::onClickTree);
}

DebugDialog::~DebugDialog()
{
    // The current copy is deleted directly here, while setTask releases a replaced copy through
    // deleteLater.
    delete m_task;
    delete ui;
}

void DebugDialog::setTask(PrintTask *task)
{
    // A null task leaves the current copy and the tree as they are.
    if (!task)
        return;
    // The old copy is dropped before the new one is made, so if making it fails, m_task stays null
    // and finishDownload and onClickTree do nothing.
    if (m_task) {
        m_task->deleteLater();
        m_task = nullptr;
    }
    // The old tree names the old copy's documents.
    m_model->removeRows(0, m_model->rowCount());

    // The copy is built from the task's request data, so the original task is never started or
    // changed here.
    auto [error, copy] = PrintTaskFactory::generatePrintTask(task->getTaskData(), m_service);
    auto *local = qobject_cast<PrintTaskLocal *>(copy);
    // A copy that came with an error is dropped too; in both cases m_task stays null and the tree
    // stays empty.
    if (error.code() != Error::NoError || !local) {
        // A copy for a peer's printer is of no use here.
        if (copy)
            copy->deleteLater();
        return;
    }
    m_task = local;
    m_task->start();
    RemoteResourceSet *set = m_task->templateResourceSet();
    connect(set, &RemoteResourceSet::finished, this, &DebugDialog::finishDownload);
    const GeneralConfig *settings = Configuration::instance()->generalConfig();
    set->download(m_service->networkAccessManager(),
                  QNetworkRequest::CacheLoadControl(settings->cacheLoadControl()),
                  QSslSocket::PeerVerifyMode(settings->sslSocketPeerVerifyMode()));
}

void DebugDialog::finishDownload(RemoteResourceSet *set)
{
    // The set is released in every case, including the early return below.
    set->deleteLater();
    // A set of a copy replaced meanwhile.
    if (!m_task || set->parent() != m_task)
        return;

    // The tree has three levels: task, document, content. onClickTree relies on this shape to map
    // a click to a content by row numbers.
    auto *root = readOnlyItem(m_task->taskID());
    m_model->appendRow(root);
    const DataContent *first = nullptr;
    for (const PrintDocument *document : m_task->documents()) {
        auto *documentItem = readOnlyItem(document->documentID());
        root->appendRow(documentItem);
        const QVector<DataContent *> contents = document->contents();
        for (int i = 0; i < contents.size(); ++i) {
            auto *contentItem = readOnlyItem(tr("Content %1").arg(i + 1));
            contentItem->setToolTip(contents.at(i)->url().toString());
            documentItem->appendRow(contentItem);
            // The first content found is selected and shown, so the panes fill without a click; a
            // task with no contents leaves them unchanged.
            if (!first) {
                first = contents.at(i);
                ui->treeView->setCurrentIndex(contentItem->index());
            }
        }
    }
    ui->treeView->expandAll();
    if (first)
        showContent(first);
}

void DebugDialog::onClickTree(const QModelIndex &index)
{
    const QModelIndex document = index.parent();
    // Only a third-level item is a content: its parent is a document, and that document's parent
    // is the root, which has no parent. Clicks on the root or on a document are ignored.
    if (!m_task || !document.isValid() || !document.parent().isValid() || document.parent().parent().isValid())
        return;
    const QVector<PrintDocument *> documents = m_task->documents();
    // Rows are checked against the current lists before indexing, rather than trusted from the
    // tree.
    if (document.row() >= documents.size())
        return;
    const QVector<DataContent *> contents = documents.at(document.row())->contents();
    if (index.row() >= contents.size())
        return;
    showContent(contents.at(index.row()));
}

// A content given as ready markup has no template: its markup stands in.
void DebugDialog::showContent(const DataContent *content)
{
    const TemplateResource *resource = content->templateResource();
    // Template bytes are read as UTF-8, and the data is shown as indented JSON.
    ui->templateText->setPlainText(resource ? QString::fromUtf8(resource->data()) : content->printXml());
    ui->dataText->setPlainText(QString::fromUtf8(QJsonDocument(content->data()).toJson(QJsonDocument::Indented)));
}

void DebugDialog::executeTask()
{
    QJsonParseError parseError;
    // The data pane must hold valid JSON; on a parse error nothing runs and the old results stay
    // shown. A JSON array parses, but data.object() then gives an empty object.
    const QJsonDocument data = QJsonDocument::fromJson(ui->dataText->toPlainText().toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qWarning() << "Failed to parse the data text" << parseError.errorString();
        return;
    }

    // The edited template and data go into a content of their own, so the task's downloaded
    // contents are left unchanged.
    auto content = std::make_unique<DataContent>(DebugTemplateUrl, data.object());
    content->templateResource()->setData(ui->templateText->toPlainText().toUtf8());

    // The engine answers later: the run carries what it needs.
    const PrintContext context(1);
    // A template that fails to load ends the run here, with nothing written to the result pane.
    Template *compiled = m_service->templateEngine()->loadTemplate(content->templateResource());
    if (!compiled)
        return;
    // The script is captured now, joined line by line, and passed to the finished handler by
    // value.
    const QString script = compiled->script().join(QLatin1Char('\n'));
    TemplateRun *run = m_service->templateEngine()->evaluate(content.get(), context, nullptr, this);
    connect(run, &TemplateRun::finished, this, [this, run, script] {
        // deleteLater keeps the run alive while its markup and error are read below.
        run->deleteLater();
        showResult(script, PrintDocument::Markup(run->markup()).toString(), run->error().error());
    });
}

void DebugDialog::showResult(const QString &script, const QString &markup, const Error &error)
{
    displayScript(script);
    const bool failed = error.code() != Error::NoError;
    // On failure only the error detail is shown, and the markup pane keeps its previous text.
    ui->tabWidget->setTabEnabled(ScriptTab, !failed);
    if (failed) {
        displayResult(error.translatedDetail());
        return;
    }
    displayResult(tr("Success"));
    displayXml(markup);
}

void DebugDialog::displayResult(const QString &text)
{
    ui->resultText->setPlainText(text);
}

void DebugDialog::displayScript(const QString &text)
{
    ui->scriptText->setPlainText(text);
}

void DebugDialog::displayXml(const QString &text)
{
    ui->xmlText->setPlainText(text);
}
