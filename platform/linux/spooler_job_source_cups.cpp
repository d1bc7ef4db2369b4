#include "spooler_job_source.h"

#include "cups_ipp.h"

#include <QPrinterInfo>
#include <QSet>
#include <QUrl>

#include <cups/cups.h>

#include <algorithm>

// Jobs of the CUPS scheduler by IPP requests on the calling thread's own
// connection, which stays open between polls: a poll that finds nothing new
// is one small request.

namespace {

constexpr char ServerUri[] = "ipp://localhost/";

SpoolerJobReport::State jobState(int state)
{
    switch (state) {
    case IPP_JSTATE_HELD:
        return SpoolerJobReport::Held;
    case IPP_JSTATE_PROCESSING:
        return SpoolerJobReport::Processing;
    case IPP_JSTATE_STOPPED:
        return SpoolerJobReport::Stopped;
    case IPP_JSTATE_CANCELED:
        return SpoolerJobReport::Canceled;
    case IPP_JSTATE_ABORTED:
        return SpoolerJobReport::Aborted;
    case IPP_JSTATE_COMPLETED:
        return SpoolerJobReport::Completed;
    default:
        return SpoolerJobReport::Pending;
    }
}

// "ipp://host/printers/NAME" or "/classes/NAME": the queue's name.
QString queueOfUri(const char *uri)
{
    const QByteArray text(uri ? uri : "");
    return QUrl::fromPercentEncoding(text.mid(text.lastIndexOf('/') + 1));
}

class CupsJobSource : public SpoolerJobSource
{
public:
    bool open(const QString &printer) override
    {
        if (printer.isEmpty()) {
            // Any answer, even "no default printer", shows the scheduler is there.
            const IppPtr response(cupsDoRequest(CUPS_HTTP_DEFAULT, ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/"));
            if (!response)
                m_error = QString::fromUtf8(cupsLastErrorString());
            return response != nullptr;
        }
        cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, printer.toUtf8().constData(), nullptr);
        if (!dest) {
            m_error = QString::fromUtf8(cupsLastErrorString());
            return false;
        }
        cupsFreeDests(1, dest);
        return true;
    }

    std::optional<QVector<SpoolerJobReport>> jobs(int firstId) override
    {
        ipp_t *request = newRequest(IPP_OP_GET_JOBS);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr,
                     firstId > 0 ? "all" : "not-completed");
        if (firstId > 0)
            ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "first-job-id", firstId);
        std::optional<QVector<SpoolerJobReport>> jobs = jobList(request);
        if (jobs)
            markPrintersNeedingAttention(*jobs);
        return jobs;
    }

    std::optional<int> lastJobId() override
    {
        ipp_t *request = newRequest(IPP_OP_GET_JOBS);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-id");
        const IppPtr response = send(request);
        if (!response)
            return std::nullopt;
        int last = 0;
        for (ipp_attribute_t *attr = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER); attr;
             attr = ippFindNextAttribute(response.get(), "job-id", IPP_TAG_INTEGER))
            last = std::max(last, ippGetInteger(attr, 0));
        return last;
    }

    std::optional<SpoolerJobReport> job(int id) override
    {
        ipp_t *request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        const QByteArray uri = QByteArray(ServerUri) + "jobs/" + QByteArray::number(id);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        addRequestedAttributes(request);
        const std::optional<QVector<SpoolerJobReport>> jobs = jobList(request);
        if (!jobs || jobs->isEmpty())
            return std::nullopt;
        return jobs->first();
    }

    QStringList printerNames() override { return QPrinterInfo::availablePrinterNames(); }

    QString lastError() const override { return m_error; }

private:
    static ipp_t *newRequest(ipp_op_t operation)
    {
        ipp_t *request = ippNewRequest(operation);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, ServerUri);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        return request;
    }

    static void addRequestedAttributes(ipp_t *request)
    {
        static const char *const attributes[] = {"job-id", "job-printer-uri", "job-name", "job-state",
                                                 "job-media-sheets-completed"};
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                      int(sizeof attributes / sizeof *attributes), nullptr, attributes);
    }

    IppPtr send(ipp_t *request)
    {
        IppPtr response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
        if (!response || !succeeded(cupsLastError())) {
            m_error = QString::fromUtf8(cupsLastErrorString());
            return nullptr;
        }
        return response;
    }

    std::optional<QVector<SpoolerJobReport>> jobList(ipp_t *request)
    {
        if (!ippFindAttribute(request, "requested-attributes", IPP_TAG_KEYWORD))
            addRequestedAttributes(request);
        const IppPtr response = send(request);
        if (!response)
            return std::nullopt;
        QVector<SpoolerJobReport> jobs;
        SpoolerJobReport job;
        forEachJobAttribute(
            response.get(),
            [&job](const QByteArray &name, ipp_attribute_t *attr) {
                if (name == "job-id")
                    job.id = ippGetInteger(attr, 0);
                else if (name == "job-printer-uri")
                    job.printer = queueOfUri(ippGetString(attr, 0, nullptr));
                else if (name == "job-name")
                    job.document = QString::fromUtf8(ippGetString(attr, 0, nullptr));
                else if (name == "job-state")
                    job.state = jobState(ippGetInteger(attr, 0));
                else if (name == "job-media-sheets-completed")
                    job.pagesPrinted = ippGetInteger(attr, 0);
            },
            [&] {
                if (job.id > 0)
                    jobs.append(job);
                job = SpoolerJobReport();
            });
        return jobs;
    }

    // Asks only while a printer is at work, once per printer.
    void markPrintersNeedingAttention(QVector<SpoolerJobReport> &jobs)
    {
        QHash<QString, bool> attention;
        for (SpoolerJobReport &job : jobs) {
            if (job.state != SpoolerJobReport::Processing)
                continue;
            auto known = attention.find(job.printer);
            if (known == attention.end())
                known = attention.insert(job.printer, printerNeedsAttention(job.printer));
            job.printerNeedsAttention = *known;
        }
    }

    bool printerNeedsAttention(const QString &printer)
    {
        ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        char uri[HTTP_MAX_URI];
        httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                         printer.toUtf8().constData());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                     "printer-state-reasons");
        const IppPtr response = send(request);
        ipp_attribute_t *reasons =
            response ? ippFindAttribute(response.get(), "printer-state-reasons", IPP_TAG_KEYWORD) : nullptr;
        for (int i = 0; reasons && i < ippGetCount(reasons); ++i) {
            if (SpoolerJobReport::reasonNeedsAttention(QString::fromUtf8(ippGetString(reasons, i, nullptr))))
                return true;
        }
        return false;
    }

    QString m_error;
};

} // namespace

std::unique_ptr<SpoolerJobSource> SpoolerJobSource::createSystem()
{
    return std::make_unique<CupsJobSource>();
}
