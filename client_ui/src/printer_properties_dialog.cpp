#include "printer_properties_dialog.h"

#include "printer_info_ex.h"

#include <QDebug>
#include <QThread>
#include <QWidget>

PrinterPropertiesDialog::PrinterPropertiesDialog(QWidget *owner)
    : QObject(nullptr), m_ownerWindow(owner ? owner->winId() : 0), m_thread(new QThread)
{
    m_thread->setObjectName(QStringLiteral("PrinterProperties"));
    moveToThread(m_thread);
    m_thread->start(QThread::InheritPriority);
}

PrinterPropertiesDialog::~PrinterPropertiesDialog()
{
    if (m_thread->isRunning()) {
        m_thread->exit(0);
        // A thread destroyed while running takes the program down: while the
        // user still has the settings open, wait for them.
        if (!m_thread->wait(1000)) {
            qWarning() << "Waiting for the printer settings to be closed";
            m_thread->wait();
        }
    }
    delete m_thread;
}

void PrinterPropertiesDialog::show(const QString &printerName)
{
    PrinterInfoEx printer(printerName);
    printer.setProperties(m_ownerWindow);
}
