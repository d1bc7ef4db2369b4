#pragma once

#include "spooler.h"

#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <functional>

// A spooler in memory whose printers a test sets up and inspects. It takes
// the system spooler's place while it lives.
class FakeSpooler : public Spooler
{
public:
    struct RawJob
    {
        QString documentName;
        QByteArray data;
        bool ended = false;
        SpoolerDocumentOptions options;
    };

    struct Printer
    {
        QVector<SpoolerJob> jobs;
        bool failListing = false;
        QSet<int> refusedCancels;
        QVector<int> cancelled;

        // Papers in the printer's order; forms it adds are offered after them.
        QVector<SpoolerPaper> papers;
        bool offersAddedForms = true;

        // Dots per inch; 0 when the printer names none.
        int resolution = 0;
        SpoolerPrinterDescription description;

        SpoolerDeviceSettings settings;
        bool failSettings = false;
        bool refuseSettings = false;
        QVector<SpoolerDeviceSettings> storedSettings;

        bool refuseDocument = false;
        // The spooler does not take a document in the end.
        bool refuseDocumentEnd = false;
        // Bytes a write takes at most; -1 for all of them.
        qint64 writeLimit = -1;
        QVector<RawJob> rawJobs;
    };

    FakeSpooler();
    ~FakeSpooler() override;

    std::unique_ptr<SpoolerQueue> open(const QString &name) override;
    // The user's default printer; it need not be one of the printers. The
    // printer manager asks for it on a thread of its own.
    QString defaultPrinterName() override
    {
        QMutexLocker locker(&m_defaultMutex);
        return m_defaultPrinter;
    }
    void setDefaultPrinter(const QString &name)
    {
        QMutexLocker locker(&m_defaultMutex);
        m_defaultPrinter = name;
    }

    // Printers by name; a name not listed cannot be opened.
    QMap<QString, Printer> printers;
    // Forms of the whole spooler, in its order.
    QVector<SpoolerForm> forms;
    bool failForms = false;
    QVector<SpoolerForm> addedForms;
    // How often a printer was opened, so tests see a handle reopened.
    int openCount = 0;
    // Runs on the thread that shows a printer's settings and gives the
    // call's answer (a test may hold it there); unset, they show at once.
    std::function<bool(const QString &printer)> showProperties;
    // Runs on the writing thread before a document's bytes are taken (a
    // test may hold the write there).
    std::function<void(const QString &printer)> writing;

    static constexpr int FirstAddedFormId = 1000;

private:
    QMutex m_defaultMutex;
    QString m_defaultPrinter;
};
