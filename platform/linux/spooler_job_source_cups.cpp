#include "spooler_job_source.h"

#include "cups_connection.h"
#include "cups_ipp.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSet>
#include <QUrl>
#include <QtDebug>

#include <cups/cups.h>

#include <algorithm>

// Jobs of the CUPS scheduler by IPP requests on the process's shared
// connections, one of which stays open between polls: a poll that finds
// nothing new is one small request. Events come from a pull subscription
// (the scheduler answers Get-Notifications at once, so the watcher asks as
// often as the scheduler suggests).

namespace {

constexpr char ServerUri[] = "ipp://localhost/";
// A scheduler that refuses subscriptions is asked again after a second,
// then after twice as long each time, up to five minutes.
constexpr int FirstSubscribeBackOffMs = 1000;
constexpr int SubscribeBackOffLimitMs = 300000;

// "ipp://host/printers/NAME" or "/classes/NAME": the queue's name.
QString queueOfUri(const char *uri)
{
    const QByteArray text(uri ? uri : "");
    return QUrl::fromPercentEncoding(text.mid(text.lastIndexOf('/') + 1));
}

class CupsJobSource : public SpoolerJobSource
{
public:
    // A subscription left by a client that died ends with its lease; a live
    // one renews it, and is made again when the scheduler has forgotten it.
    explicit CupsJobSource(int leaseSeconds)
        : m_leaseSeconds(leaseSeconds)
    {
    }

    ~CupsJobSource() override { cancelSubscription(); }

    std::optional<SpoolerEvents> events() override
    {
        if (m_subscription <= 0) {
            if (!m_nextSubscribe.hasExpired() || !subscribe())
                return std::nullopt;
            // What happened before the subscription is unknown: read everything
            // once. Not a restart: that was told when the last one was found
            // forgotten, and the jobs were polled since; told again now, after
            // refusals, a job that ended meanwhile would read as lost.
            SpoolerEvents events;
            events.jobs = events.printers = true;
            return events;
        }
        if (m_leaseRenewed.hasExpired(qint64(m_leaseSeconds) * 1000 / 2)) {
            switch (renewLease()) {
            case Renewal::Unanswered:
                // Not asked twice.
                return std::nullopt;
            case Renewal::Refused:
                // Asked again at every poll it would be refused every time:
                // a new subscription takes its place, with a lease of its own.
                cancelSubscription();
                m_subscription = 0;
                return events();
            case Renewal::Renewed:
            case Renewal::Forgotten:
                break;
            }
        }
        ipp_t *request = newRequest(IPP_OP_GET_NOTIFICATIONS);
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids", m_subscription);
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers", m_nextSequence);
        const IppPtr response = send(request);
        // Without an answer the subscription may well live on: the next
        // answer tells.
        if (!response && m_away)
            return std::nullopt;
        if (!response) {
            // Refused: subscribe again next time. Forgotten, as a scheduler
            // started afresh (or a lease run out) forgets it: jobs it knew may
            // be gone, which the watcher learns now, not once a new
            // subscription is taken.
            m_subscription = 0;
            if (cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
                return std::nullopt;
            SpoolerEvents events;
            events.jobs = events.printers = events.restarted = true;
            return events;
        }
        SpoolerEvents events;
        if (ipp_attribute_t *interval = ippFindAttribute(response.get(), "notify-get-interval", IPP_TAG_INTEGER))
            events.checkAfterMs = ippGetInteger(interval, 0) * 1000;
        QByteArray event;
        SpoolerJobReport job;
        int jobState = 0;
        bool incoming = false;
        forEachGroupAttribute(
            response.get(), IPP_TAG_EVENT_NOTIFICATION,
            [&](const QByteArray &name, ipp_attribute_t *attr) {
                if (name == "notify-sequence-number")
                    m_nextSequence = std::max(m_nextSequence, ippGetInteger(attr, 0) + 1);
                else if (name == "notify-subscribed-event")
                    event = ippGetString(attr, 0, nullptr);
                else if (name == "notify-job-id")
                    job.id = ippGetInteger(attr, 0);
                else if (name == "job-state")
                    jobState = ippGetInteger(attr, 0);
                else if (name == "job-state-reasons")
                    incoming = ippContainsString(attr, "job-incoming");
                else if (name == "job-name")
                    job.document = QString::fromUtf8(ippGetString(attr, 0, nullptr));
                else if (name == "printer-name")
                    job.printer = QString::fromUtf8(ippGetString(attr, 0, nullptr));
                else if (name == "notify-printer-uri" && job.printer.isEmpty())
                    job.printer = queueOfUri(ippGetString(attr, 0, nullptr));
            },
            [&] {
                if (event == "printer-added" || event == "printer-deleted" || event == "printer-modified") {
                    events.printers = true;
                } else if (event == "server-restarted") {
                    events.printers = events.jobs = events.restarted = true;
                } else if (!event.isEmpty()) {
                    events.jobs = true; // job events, and printer states that jobs report
                    if (job.id > 0 && jobState > 0) {
                        job.state = spoolerJobState(jobState, incoming);
                        events.jobReports.append(job);
                    }
                }
                event.clear();
                job = SpoolerJobReport();
                jobState = 0;
                incoming = false;
            });
        return events;
    }

    bool open(const QString &printer) override
    {
        if (printer.isEmpty()) {
            // Any answer, even "no default printer", shows the scheduler is there.
            return doRequest(ippNewRequest(IPP_OP_CUPS_GET_DEFAULT)) != nullptr;
        }
        // Asked directly: libcups looks a name it did not get an answer
        // about up on the thread's own connection, which has no limits and
        // waits as long as the scheduler is stopped.
        return send(newPrinterRequest(printer, "printer-name")) != nullptr;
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

    // As the system's print support lists them (an instance as
    // "queue/instance"), on a connection of the few with their limits.
    std::optional<QStringList> printerNames() override
    {
        CupsConnection connection;
        http_t *http = connection.http();
        if (!http) {
            noteFailure(false, connection.errorString());
            return std::nullopt;
        }
        cups_dest_t *dests = nullptr;
        const int count = cupsGetDests2(http, &dests);
        if (count == 0 && (connection.failed() || cupsLastError() > IPP_STATUS_ERROR_NOT_FOUND)) {
            noteFailure(!connection.failed());
            cupsFreeDests(count, dests);
            return std::nullopt;
        }
        QStringList names;
        for (int i = 0; i < count; ++i) {
            QString name = QString::fromLocal8Bit(dests[i].name);
            if (dests[i].instance)
                name += QLatin1Char('/') + QString::fromLocal8Bit(dests[i].instance);
            names.append(name);
        }
        cupsFreeDests(count, dests);
        return names;
    }

    QString lastError() const override { return m_error; }
    bool spoolerAway() const override { return m_away; }

private:
    static ipp_t *newRequest(ipp_op_t operation)
    {
        ipp_t *request = ippNewRequest(operation);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, ServerUri);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        return request;
    }

    static ipp_t *newPrinterRequest(const QString &printer, const char *attribute)
    {
        ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        char uri[HTTP_MAX_URI];
        httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                         printer.toUtf8().constData());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, attribute);
        return request;
    }

    static void addRequestedAttributes(ipp_t *request)
    {
        static const char *const attributes[] = {"job-id", "job-printer-uri", "job-name", "job-state",
                                                 "job-media-sheets-completed"};
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                      int(sizeof attributes / sizeof *attributes), nullptr, attributes);
    }

    // The scheduler's answer, whatever its status; null, noted as the
    // scheduler away, when there was none.
    IppPtr doRequest(ipp_t *request)
    {
        CupsConnection connection;
        http_t *http = connection.http();
        if (!http) {
            ippDelete(request);
            noteFailure(false, connection.errorString());
            return nullptr;
        }
        IppPtr response(cupsDoRequest(http, request, "/"));
        if (!response)
            noteFailure(false, connection.errorString());
        return response;
    }

    IppPtr send(ipp_t *request)
    {
        IppPtr response = doRequest(request);
        if (response && !succeeded(cupsLastError())) {
            noteFailure(true);
            return nullptr;
        }
        return response;
    }

    // Without an answer the scheduler is away; with one it refused.
    void noteFailure(bool answered, const QString &error = QString())
    {
        m_error = error.isEmpty() ? QString::fromUtf8(cupsLastErrorString()) : error;
        m_away = !answered;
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
        forEachGroupAttribute(
            response.get(), IPP_TAG_JOB,
            [&job](const QByteArray &name, ipp_attribute_t *attr) {
                if (name == "job-id")
                    job.id = ippGetInteger(attr, 0);
                else if (name == "job-printer-uri")
                    job.printer = queueOfUri(ippGetString(attr, 0, nullptr));
                else if (name == "job-name")
                    job.document = QString::fromUtf8(ippGetString(attr, 0, nullptr));
                else if (name == "job-state")
                    job.state = spoolerJobState(ippGetInteger(attr, 0));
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
        const IppPtr response = send(newPrinterRequest(printer, "printer-state-reasons"));
        ipp_attribute_t *reasons =
            response ? ippFindAttribute(response.get(), "printer-state-reasons", IPP_TAG_KEYWORD) : nullptr;
        for (int i = 0; reasons && i < ippGetCount(reasons); ++i) {
            if (SpoolerJobReport::reasonNeedsAttention(QString::fromUtf8(ippGetString(reasons, i, nullptr))))
                return true;
        }
        return false;
    }

    bool subscribe()
    {
        static const char *const events[] = {"job-created",   "job-completed",   "job-state-changed",
                                             "job-progress",  "printer-added",   "printer-deleted",
                                             "printer-modified", "printer-state-changed", "server-restarted"};
        ipp_t *request = newRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
        ippAddStrings(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events",
                      int(sizeof events / sizeof *events), nullptr, events);
        ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
        ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", m_leaseSeconds);
        IppPtr response = doRequest(request);
        const ipp_status_t status = cupsLastError();
        ipp_attribute_t *id =
            response ? ippFindAttribute(response.get(), "notify-subscription-id", IPP_TAG_INTEGER) : nullptr;
        if (!succeeded(status) || !id) {
            // A scheduler that refuses, in its answer or at the door (a
            // policy that denies the operation), is polled and asked again
            // less and less often; one that did not answer is asked again
            // once it does.
            const bool refused = isRefusal(status, response != nullptr) || (response && !id);
            if (response)
                noteFailure(true);
            if (refused)
                backOffSubscribing(status);
            return false;
        }
        if (m_subscribeBackOffMs > 0)
            qInfo() << "The spooler takes event subscriptions again";
        m_subscribeBackOffMs = 0;
        m_subscription = ippGetInteger(id, 0);
        m_nextSequence = 1;
        m_leaseRenewed.start();
        return true;
    }

    void cancelSubscription()
    {
        if (m_subscription <= 0)
            return;
        ipp_t *request = newRequest(IPP_OP_CANCEL_SUBSCRIPTION);
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", m_subscription);
        doRequest(request);
    }

    // Unanswered: tried again with the next events. Forgotten: the events
    // asked next say so, as a restart.
    enum class Renewal { Renewed, Unanswered, Forgotten, Refused };

    Renewal renewLease()
    {
        ipp_t *request = newRequest(IPP_OP_RENEW_SUBSCRIPTION);
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", m_subscription);
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-lease-duration", m_leaseSeconds);
        const IppPtr response = doRequest(request);
        const ipp_status_t status = cupsLastError();
        if (response && succeeded(status)) {
            m_leaseRenewed.start();
            return Renewal::Renewed;
        }
        if (status == IPP_STATUS_ERROR_NOT_FOUND)
            return Renewal::Forgotten;
        if (isRefusal(status, response != nullptr)) {
            qWarning().noquote() << QStringLiteral("The spooler refuses to renew the event subscription (%1: %2)")
                                        .arg(QString::fromUtf8(ippErrorString(status)),
                                             QString::fromUtf8(cupsLastErrorString()));
            return Renewal::Refused;
        }
        return Renewal::Unanswered;
    }

    // Refused in its answer or at the door (a policy that denies the
    // operation), rather than left unanswered.
    static bool isRefusal(ipp_status_t status, bool answered)
    {
        return (status >= IPP_STATUS_ERROR_BAD_REQUEST && status < IPP_STATUS_ERROR_INTERNAL)
            || (answered && !succeeded(status));
    }

    void backOffSubscribing(ipp_status_t status)
    {
        if (m_subscribeBackOffMs == 0)
            qWarning().noquote() << QStringLiteral("The spooler refuses event subscriptions (%1: %2); its jobs are polled")
                                        .arg(QString::fromUtf8(ippErrorString(status)),
                                             QString::fromUtf8(cupsLastErrorString()));
        const int before = m_subscribeBackOffMs;
        m_subscribeBackOffMs = before == 0 ? FirstSubscribeBackOffMs : qMin(2 * before, SubscribeBackOffLimitMs);
        if (m_subscribeBackOffMs != before && m_subscribeBackOffMs == SubscribeBackOffLimitMs)
            qInfo() << "Asking the spooler for event subscriptions every" << SubscribeBackOffLimitMs / 1000 << "s";
        m_nextSubscribe.setRemainingTime(m_subscribeBackOffMs);
    }

    const int m_leaseSeconds;
    QString m_error;
    bool m_away = false;
    int m_subscription = 0;
    QElapsedTimer m_leaseRenewed;
    int m_nextSequence = 1;
    // Refused subscriptions are asked for again after this, doubled each
    // time up to the limit; 0 while they are taken.
    int m_subscribeBackOffMs = 0;
    QDeadlineTimer m_nextSubscribe{0};
};

} // namespace

std::unique_ptr<SpoolerJobSource> SpoolerJobSource::createSystem(int subscriptionLeaseSeconds)
{
    return std::make_unique<CupsJobSource>(subscriptionLeaseSeconds);
}
