#include "printer_manager.h"

#include "print_task.h"
#include "printer/printer.h"
#include "spooler.h"

#include <QtDebug>

PrinterManager::PrinterManager(QObject *parent)
    : QObject(parent)
{
}

PrinterManager::~PrinterManager()
{
    qDeleteAll(m_printers.values());
}

void PrinterManager::addPrinter(const QString &name, Printer *printer)
{
    if (!printer || name.isEmpty()) {
        qCritical() << "Invalid printer added :" << name << static_cast<void *>(printer);
        return;
    }
    printer->setMaxTaskCount(m_maxTaskCount);
    connect(printer, &PrintTaskQueue::taskRestartByTask, this, &PrinterManager::taskRestartByTask);
    m_printers.insert(name, printer);
    emit printerAdded(name);
}

void PrinterManager::deletePrinter(const QString &name)
{
    m_printers.remove(name);
    emit printerDeleted(name);
}

Printer *PrinterManager::findPrinter(const QString &name) const
{
    return m_printers.value(name);
}

QString PrinterManager::defaultPrinterName() const
{
    return Spooler::instance()->defaultPrinterName();
}

bool PrinterManager::hasTask(const QString &taskID) const
{
    return printerHolding(taskID) != nullptr;
}

PrintTask *PrinterManager::findTaskInAllPrinters(const QString &taskID) const
{
    Printer *printer = printerHolding(taskID);
    return printer ? printer->findTask(taskID) : nullptr;
}

PrintTask *PrinterManager::gerTaskByPrinterNameAndID(const QString &printerName,
                                                      const QString &taskID) const
{
    Printer *printer = findPrinter(printerName);
    if (!printer) {
        qWarning() << "Failed to find printer by " << printerName;
        return nullptr;
    }
    return printer->findTask(taskID);
}

PrintTask *PrinterManager::getFinishedTaskByPrinerNameAndID(const QString &printerName,
                                                            const QString &taskID) const
{
    Printer *printer = findPrinter(printerName);
    if (!printer) {
        qWarning() << "Failed to find printer by " << printerName;
        return nullptr;
    }
    return printer->findFinishedTask(taskID);
}

void PrinterManager::finishTask(PrintTask *task)
{
    if (Printer *printer = printerHolding(task->taskID()))
        emit printer->finishTask(task);
    checkIdle();
}

void PrinterManager::setMaxTaskCount(int count)
{
    if (count == m_maxTaskCount)
        return;
    m_maxTaskCount = count;
    for (Printer *printer : m_printers.values())
        printer->setMaxTaskCount(count);
}

void PrinterManager::stop()
{
    m_stopping = true;
    for (Printer *printer : m_printers.values())
        printer->suspend();
    checkIdle();
}

void PrinterManager::checkIdle()
{
    if (!m_stopping)
        return;
    for (Printer *printer : m_printers.values()) {
        if (printer->isInUse()) {
            qDebug() << "Task queue is using.";
            return;
        }
    }
    emit printerManagerIdle();
}

Printer *PrinterManager::printerHolding(const QString &taskID) const
{
    for (Printer *printer : m_printers.values()) {
        if (printer->containsTask(taskID))
            return printer;
    }
    return nullptr;
}
