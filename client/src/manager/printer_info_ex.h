#pragma once

#include "spooler.h"

#include <QMutex>
#include <QPageLayout>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <qwindowdefs.h>

#include <memory>
#include <optional>

// One printer of the system's spooler, kept open: its jobs, its user's
// default paper, forms for paper sizes in millimetres, and raw jobs.
// One object may be shared by threads: reconnecting never pulls the queue
// from under a call in progress.
class PrinterInfoEx
{
public:
    explicit PrinterInfoEx(const QString &printerName);
    ~PrinterInfoEx();

    PrinterInfoEx(const PrinterInfoEx &) = delete;
    PrinterInfoEx &operator=(const PrinterInfoEx &) = delete;

    QString printerName() const { return m_printerName; }

    bool connect();
    bool isValid() const;
    bool reconnect();

    // Jobs waiting or printing; -1 when they cannot be listed.
    int jobCount();
    std::optional<QVector<SpoolerJob>> enumJobs();
    // Cancels every job that is not being spooled or printed; returns the
    // number of jobs there were, 0 for a closed printer, -1 on failure.
    int clearJobs();

    // The printer's make and model, resolutions and sides; nothing when the
    // spooler does not tell them.
    std::optional<SpoolerPrinterDescription> description();
    // Dots per inch the queue prints at by default; 0 when unknown.
    int defaultResolution();

    std::optional<SpoolerDeviceSettings> getDevMode();
    bool setDevMode(SpoolerDeviceSettings &settings);
    // Millimetres, single precision; (-1, -1) when the form cannot be read.
    QSizeF formSize(const QString &formName);
    QStringList paperNames();
    // The paper number at a position of the printer's papers, -1 past them.
    int getPaperSize(int index);
    int paperIndex(int paperId);
    QStringList matchForms(const QSizeF &size);
    bool addUserForm(const QString &name, const QSizeF &size);
    void setUserPaperSize(const QSizeF &size);
    bool setPaper(const QString &formName, int paperPosition, const QSizeF &size);
    // Makes the size the user's default paper, through a form of that size.
    bool applyPaperSize(const QSizeF &size);
    // The user's default paper in millimetres; (-1, -1) when unknown.
    QSizeF getPaperSize();

    // The user's default paper (else the driver's) with the margins the
    // printer leaves on it, turned as the paper is; nothing when unknown.
    std::optional<QPageLayout> currentPageLayout();

    bool writeRawDataToPrinter(const QString &documentName, const QByteArray &data);
    // One job of the data, converted by the spooler as the options say;
    // true only when the spooler took all of it.
    bool printDocument(const QString &documentName, const QByteArray &data, const SpoolerDocumentOptions &options);
    void setProperties(WId owner);

    // Largest paper side the settings hold, in millimetres.
    static constexpr double MaxPaperSide = 3276.7;

private:
    std::shared_ptr<SpoolerQueue> queue() const;
    void logDevMode(const char *heading, const SpoolerDeviceSettings &settings) const;

    const QString m_printerName;
    mutable QMutex m_mutex;
    std::shared_ptr<SpoolerQueue> m_queue;
};
