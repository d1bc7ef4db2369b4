#pragma once

#include <QDialog>
#include <QModelIndex>
#include <QPointer>
#include <QString>

class DataContent;
class Error;
class PrintingService;
class PrintTask;
class PrintTaskLocal;
class QStandardItemModel;
class RemoteResourceSet;

namespace Ui {
class DebugDialog;
}

// Shows what the template engine makes of one print task and lets a
// developer try changes: the task's documents and contents as a tree, a
// content's data and template, and after "Execute" the generated script,
// the page markup and the result. It works on its own copy of the task, so
// nothing is printed and the task itself is left alone.
class DebugDialog : public QDialog
{
    Q_OBJECT
public:
    // The service is not owned; its template engine is the one tasks use.
    explicit DebugDialog(PrintingService *service, QWidget *parent = nullptr);
    ~DebugDialog() override;

    // Loads a copy of the task made from its request; the tree fills once
    // the copy's templates are downloaded.
    void setTask(PrintTask *task);

public slots:
    void finishDownload(RemoteResourceSet *set);
    void executeTask();
    void onClickTree(const QModelIndex &index);
    void displayResult(const QString &text);
    void displayScript(const QString &text);
    void displayXml(const QString &text);

private:
    void showContent(const DataContent *content);
    void showResult(const QString &script, const QString &markup, const Error &error);

    static constexpr int ScriptTab = 2;

    PrintingService *m_service = nullptr;
    Ui::DebugDialog *ui;
    PrintTaskLocal *m_task = nullptr;
    QStandardItemModel *m_model = nullptr;
};
