#pragma once

#include <QMessageBox>
#include <QVariant>

class PrintTask;

// A message box that carries what it is about (a value and a print task),
// so the slot that receives its answer knows without further bookkeeping.
class MsgBox : public QMessageBox
{
    Q_OBJECT
public:
    explicit MsgBox(QWidget *parent = nullptr);
    MsgBox(Icon icon, const QString &title, const QString &text, StandardButtons buttons = NoButton,
           QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    QVariant data() const { return m_data; }
    void setData(const QVariant &data) { m_data = data; }
    // Not owned.
    PrintTask *task() const { return m_task; }
    void setTask(PrintTask *task) { m_task = task; }

private:
    QVariant m_data;
    PrintTask *m_task = nullptr;
};

// Raises the window above the others once, without keeping it on top.
void bringToFront(QWidget *widget);
