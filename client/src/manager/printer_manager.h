#pragma once

#include "linked_hash_map.h"

#include <QList>
#include <QObject>
#include <QString>

class PrintTask;
class Printer;

// The one registry of printers, by exact name in the order they were
// announced. Finds printers and tasks for the rest of the program, moves a
// printer's queue on when a task ends and tells the printing service when
// every queue has gone idle during shut-down. GUI thread only.
class PrinterManager : public QObject
{
    Q_OBJECT
public:
    // What every queue may hold until the configured value is applied.
    static constexpr int InitialMaxTaskCount = 1000;

    explicit PrinterManager(QObject *parent = nullptr);
    // Deletes every registered printer.
    ~PrinterManager() override;

    Printer *findPrinter(const QString &name) const;
    QList<Printer *> availablePrinters() const { return m_printers.values(); }
    // The system's default printer, registered or not; empty when none.
    QString defaultPrinterName() const;

    // Whether any queue holds a task of that ID, finished or not.
    bool hasTask(const QString &taskID) const;
    // Map order; unfinished tasks of a queue before its finished ones.
    PrintTask *findTaskInAllPrinters(const QString &taskID) const;
    PrintTask *gerTaskByPrinterNameAndID(const QString &printerName, const QString &taskID) const;
    PrintTask *getFinishedTaskByPrinerNameAndID(const QString &printerName,
                                               const QString &taskID) const;

    // The queue holding the task moves on; then the idle check.
    void finishTask(PrintTask *task);
    int maxTaskCount() const { return m_maxTaskCount; }
    void setMaxTaskCount(int count);

    // Suspends every queue; printerManagerIdle follows once none is busy.
    void stop();
    void checkIdle();

public slots:
    // A name already registered is replaced and moves to the end.
    void addPrinter(const QString &name, Printer *printer);
    // Forgets the printer; whoever reported the deletion owns the object.
    void deletePrinter(const QString &name);

signals:
    void printerManagerIdle();
    void printerAdded(const QString &name);
    void printerDeleted(const QString &name);
    void taskRestartByTask(PrintTask *task);

private:
    Printer *printerHolding(const QString &taskID) const;

    LinkedHashMap<QString, Printer *> m_printers;
    bool m_stopping = false;
    int m_maxTaskCount = InitialMaxTaskCount;
};
