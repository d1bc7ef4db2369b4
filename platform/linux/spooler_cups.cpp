/*
 * Maps the program's spooler interface onto the CUPS scheduler. Spooler::system() returns one
 * CupsSpooler, whose open() checks a queue name with a bare IPP request before opening a CupsQueue
 * for it. Each CupsQueue method gets its own CupsConnection. Media, margins and job creation all
 * read the queue's description through SharedDestInfo, which caches it per queue name.
 * startDocument() creates the job and starts its document, then returns a CupsDocument that
 * streams the data and either finishes or cancels the job. Every failure is reported through
 * Spooler::setLastError, together with whether the scheduler answered at all.
 */
#include "printer_settings_page.h"
#include "spooler.h"
#include "spooler_job_source.h"

#include "cups_connection.h"
#include "cups_ipp.h"

#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <cups/cups.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

// Printers, jobs and papers through the CUPS scheduler. Every call borrows
// one of the process's few connections for its duration, so a queue can be
// shared by threads. The user's default paper is the "media" option of their
// lpoptions; forms are the queue's media sizes plus the user forms added
// in this process, which CUPS takes as custom sizes.

namespace {

// A connection for one call; null, with the reason as the thread's last
// error, when the scheduler cannot be reached.
http_t *connectionFor(CupsConnection &connection)
{
    // The second argument of setLastError is true here because the scheduler was never reached.
    http_t *http = connection.http();
    if (!http)
        Spooler::setLastError(connection.errorString(), true);
    return http;
}

// The call on the connection failed: why, and whether the scheduler answered.
void noteFailure(const CupsConnection &connection)
{
    Spooler::setLastError(connection.failureReason(), connection.failed());
}

struct DestDeleter
{
    // Frees a single destination, as returned by cupsGetNamedDest.
    void operator()(cups_dest_t *dest) const { cupsFreeDests(1, dest); }
};
using DestPtr = std::unique_ptr<cups_dest_t, DestDeleter>;

struct DestInfoDeleter
{
    void operator()(cups_dinfo_t *info) const { cupsFreeDestInfo(info); }
};
using DestInfoPtr = std::unique_ptr<cups_dinfo_t, DestInfoDeleter>;

// What the scheduler says a queue supports, shared by the process's calls
// for a few seconds: one print asks for it several times (its paper, its
// margins, the job itself), and each answer is the queue's whole
// description. Held while used: libcups fills parts of it in on use.
class SharedDestInfo
{
public:
    static constexpr int FreshMs = 5000;

    // m_entry is declared before m_lock, so the entry exists before its mutex is locked. In
    // reverse order, the lock is released before the entry can go. The description is fetched
    // again when there is none (including after a failed fetch) or when it is more than FreshMs
    // old. For example, calls at 0 s and 3 s share one answer, and a call at 6 s asks again.
    SharedDestInfo(const QString &queue, http_t *http, cups_dest_t *dest)
        : m_entry(entry(queue)), m_lock(m_entry->mutex)
    {
        if (!m_entry->info || m_entry->fresh.hasExpired()) {
            m_entry->info.reset(cupsCopyDestInfo(http, dest));
            m_entry->fresh.setRemainingTime(FreshMs);
        }
    }

    cups_dinfo_t *get() const { return m_entry->info.get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    struct Entry
    {
        std::mutex mutex;
        DestInfoPtr info;
        QDeadlineTimer fresh;
    };

    // One per queue name the program opened.
    static std::shared_ptr<Entry> entry(const QString &queue)
    {
        // Guards only the map. Each entry's own mutex guards its description, so queries about
        // different queues do not wait on each other. Entries are never removed.
        static QMutex mutex;
        static QHash<QString, std::shared_ptr<Entry>> entries;
        QMutexLocker locker(&mutex);
        std::shared_ptr<Entry> &found = entries[queue];
        if (!found)
            found = std::make_shared<Entry>();
        return found;
    }

    std::shared_ptr<Entry> m_entry;
    std::lock_guard<std::mutex> m_lock;
};

// Hundredths of a millimetre, the unit of CUPS media sizes.
QSize hundredthsToMicrometres(int width, int length)
{
    // The factor is 10, so A4's 21000 × 29700 hundredths become 210000 × 297000 micrometres.
    return QSize(width * 10, length * 10);
}

// "Custom.WxH" with an optional unit (points without one), as lpoptions
// writes a custom size; the size in tenths of a millimetre.
std::optional<QSize> parseCustomMedia(const QString &media)
{
    static const QRegularExpression pattern(
        QStringLiteral("^Custom\\.([0-9.]+)x([0-9.]+)(mm|cm|in|ft|m|pt)?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(media);
    if (!match.hasMatch())
        return std::nullopt;
    const QString unit = match.captured(3).toLower();
    // Without a unit the size is in points, and a point is 25.4/72 mm. For example,
    // "Custom.612x792" becomes 2159 × 2794 tenths, which is the same as "Custom.8.5x11in" at 254
    // tenths per inch. The unit is matched case-insensitively and lowered before these
    // comparisons.
    double tenthsPerUnit = 10.0 * 25.4 / 72.0;
    if (unit == QLatin1String("mm"))
        tenthsPerUnit = 10.0;
    else if (unit == QLatin1String("cm"))
        tenthsPerUnit = 100.0;
    else if (unit == QLatin1String("in"))
        tenthsPerUnit = 254.0;
    else if (unit == QLatin1String("ft"))
        tenthsPerUnit = 3048.0;
    else if (unit == QLatin1String("m"))
        tenthsPerUnit = 10000.0;
    bool widthOk = false;
    bool lengthOk = false;
    const double width = match.captured(1).toDouble(&widthOk);
    const double length = match.captured(2).toDouble(&lengthOk);
    if (!widthOk || !lengthOk)
        return std::nullopt;
    return QSize(qRound(width * tenthsPerUnit), qRound(length * tenthsPerUnit));
}

// The counterpart of parseCustomMedia(), always written in millimetres with up to 10 significant
// digits. For example, 2159 and 2794 give "Custom.215.9x279.4mm".
QString customMedia(int widthTenths, int lengthTenths)
{
    return QStringLiteral("Custom.%1x%2mm")
        .arg(QString::number(widthTenths / 10.0, 'g', 10), QString::number(lengthTenths / 10.0, 'g', 10));
}

// User forms are the spooler's, not one queue's: shared by every queue.
struct UserForms
{
    QMutex mutex;
    QVector<SpoolerForm> forms;
};

UserForms &userForms()
{
    static UserForms forms;
    return forms;
}

QVector<SpoolerForm> userFormList()
{
    UserForms &store = userForms();
    QMutexLocker locker(&store.mutex);
    return store.forms;
}

// Paper numbers: the queue's own sizes are 1 to n in the order queueMedia() lists them. User form
// i is FirstUserFormPaperId + i. papers() and mediaFor() both rely on this numbering.
constexpr int FirstUserFormPaperId = SpoolerDeviceSettings::UserPaperId + 1;

SpoolerPrinterDescription::Sides sidesOf(const char *keyword)
{
    // A null keyword gives an empty array and so OneSided.
    const QByteArray sides(keyword);
    if (sides == "two-sided-long-edge")
        return SpoolerPrinterDescription::TwoSidedLongEdge;
    if (sides == "two-sided-short-edge")
        return SpoolerPrinterDescription::TwoSidedShortEdge;
    return SpoolerPrinterDescription::OneSided;
}

// The sizes a queue offers, and the range of custom sizes it takes.
struct QueueMedia
{
    QVector<SpoolerForm> sizes;
    bool takesCustom = false;
    QSize customMin; // micrometres
    QSize customMax;
    QString defaultMedia;

    // The range is inclusive at both ends. A queue whose description gives no custom maximum takes
    // no custom size at all.
    bool inCustomRange(const QSize &micrometres) const
    {
        return takesCustom && micrometres.width() >= customMin.width() && micrometres.width() <= customMax.width()
            && micrometres.height() >= customMin.height() && micrometres.height() <= customMax.height();
    }
};

// Holds its connection until the job is handed over: the document streams
// through it.
class CupsDocument : public SpoolerDocument
{
public:
    CupsDocument(std::unique_ptr<CupsConnection> connection, const QString &queue, const QString &title, int jobId,
                 int outagesSeen)
        : m_connection(std::move(connection))
        , m_queue(queue.toUtf8())
        , m_title(title)
        , m_jobId(jobId)
        , m_outagesSeen(outagesSeen)
    {
    }

    ~CupsDocument() override
    {
        if (!m_ended)
            end();
    }

    // After the first failure every call returns -1 without touching the connection. The failed
    // flag also makes end() cancel the job.
    qint64 write(const QByteArray &data) override
    {
        if (m_failed || !m_connection)
            return -1;
        http_t *http = m_connection->http();
        if (!http || cupsWriteRequestData(http, data.constData(), size_t(data.size())) != HTTP_STATUS_CONTINUE) {
            noteFailure(*m_connection);
            m_failed = true;
            return -1;
        }
        return data.size();
    }

    // Runs at most once, whether called directly or from the destructor. It either finishes the
    // job or cancels it, and it releases the connection either way.
    bool end() override
    {
        if (m_ended)
            return false;
        m_ended = true;
        http_t *http = m_connection->http();
        if (!http) {
            // Stopping: nothing more reaches the scheduler, which drops a
            // job whose document never ended.
            Spooler::setLastError(m_connection->errorString(), true);
            m_failed = true;
            m_connection.reset();
            return false;
        }
        const ipp_status_t status = cupsFinishDocument(http, m_queue.constData());
        if (!succeeded(status)) {
            noteFailure(*m_connection);
            m_failed = true;
        }
        // Half a job must never reach the printer.
        if (m_failed) {
            // The failure's reason is kept across the cancel and set again, so the error reported
            // is the one that failed the job.
            const QString reason = Spooler::lastError();
            const bool unanswered = Spooler::lastErrorIsUnanswered();
            cupsCancelJob2(http, m_queue.constData(), m_jobId, 0);
            Spooler::setLastError(reason, unanswered);
        } else {
            SpoolerJobSource::noteAcceptedJob(m_jobId, QString::fromUtf8(m_queue), m_title, m_outagesSeen);
        }
        m_connection.reset();
        return !m_failed;
    }

private:
    std::unique_ptr<CupsConnection> m_connection;
    QByteArray m_queue;
    QString m_title;
    int m_jobId;
    int m_outagesSeen;
    bool m_failed = false;
    bool m_ended = false;
};

// cups_option_t views of owned names and values, for one call.
using OptionPairs = std::vector<std::pair<QByteArray, QByteArray>>;

struct JobOptions
{
    // Each cups_option_t points into a buffer in owned, which is never changed after this. Copying
    // is deleted because a copy's list would point into the original's buffers.
    explicit JobOptions(OptionPairs pairs) : owned(std::move(pairs))
    {
        for (auto &[name, value] : owned)
            list.push_back({name.data(), value.data()});
        count = int(list.size());
        options = list.empty() ? nullptr : list.data();
    }
    JobOptions(const JobOptions &) = delete;
    JobOptions &operator=(const JobOptions &) = delete;

    OptionPairs owned;
    std::vector<cups_option_t> list;
    int count = 0;
    cups_option_t *options = nullptr;
};

class CupsQueue : public SpoolerQueue
{
public:
    explicit CupsQueue(DestPtr dest) : m_dest(std::move(dest)), m_name(QString::fromUtf8(m_dest->name)) { }

    QString name() const override { return m_name; }

    // Asks only for the four attributes it reads. Jobs that are finished, or that have no positive
    // id, are left out.
    std::optional<QVector<SpoolerJob>> jobs() override
    {
        static const char *const attributes[] = {"job-id", "job-name", "job-state", "job-state-reasons"};
        const IppPtr response = askAboutQueue(IPP_OP_GET_JOBS, attributes, 4);
        if (!response)
            return std::nullopt;

        QVector<SpoolerJob> jobs;
        SpoolerJob job;
        int state = 0;
        bool incoming = false;
        // The first lambda collects one job's attributes as they come. The second turns what was
        // collected into a SpoolerJob, keeps it if it qualifies, and resets for the next job.
        forEachGroupAttribute(
            response.get(), IPP_TAG_JOB,
            [&](const QByteArray &name, ipp_attribute_t *attr) {
                if (name == "job-id")
                    job.id = ippGetInteger(attr, 0);
                else if (name == "job-name")
                    job.documentName = QString::fromUtf8(ippGetString(attr, 0, nullptr));
                else if (name == "job-state")
                    state = ippGetInteger(attr, 0);
                else if (name == "job-state-reasons")
                    incoming = ippContainsString(attr, "job-incoming");
            },
            [&] {
                if (job.id > 0) {
                    job.state = spoolerJobState(state, incoming);
                    if (!SpoolerJob::isFinished(job.state))
                        jobs.append(job);
                }
                job = SpoolerJob();
                state = 0;
                incoming = false;
            });
        return jobs;
    }

    bool cancelJob(int jobId) override
    {
        CupsConnection connection;
        http_t *http = connectionFor(connection);
        if (!http)
            return false;
        if (!succeeded(cupsCancelJob2(http, m_dest->name, jobId, 0))) {
            noteFailure(connection);
            return false;
        }
        return true;
    }

    // A user form is listed only if this queue takes its size, but it keeps its number from its
    // place in the full list. For example, with three queue sizes and user forms 0 and 2 in range,
    // the numbers are 1, 2, 3, FirstUserFormPaperId and FirstUserFormPaperId + 2.
    std::optional<QVector<SpoolerPaper>> papers() override
    {
        const std::optional<QueueMedia> media = queueMedia();
        if (!media)
            return std::nullopt;
        QVector<SpoolerPaper> papers;
        for (int i = 0; i < media->sizes.size(); ++i)
            papers.append({i + 1, media->sizes[i].name});
        const QVector<SpoolerForm> user = userFormList();
        for (int i = 0; i < user.size(); ++i) {
            if (media->inCustomRange(user[i].size))
                papers.append({FirstUserFormPaperId + i, user[i].name});
        }
        return papers;
    }

    std::optional<QVector<SpoolerForm>> forms() override
    {
        std::optional<QueueMedia> media = queueMedia();
        if (!media)
            return std::nullopt;
        // Unlike papers(), this includes every user form, whether this queue takes its size or
        // not.
        return media->sizes + userFormList();
    }

    std::optional<SpoolerForm> form(const QString &name) override
    {
        const std::optional<QVector<SpoolerForm>> all = forms();
        if (!all)
            return std::nullopt;
        for (const SpoolerForm &form : *all) {
            if (form.name == name)
                return form;
        }
        // A size named the way lpoptions or the queue's own driver names it.
        cups_size_t size;
        CupsConnection connection;
        http_t *http = connectionFor(connection);
        if (!http)
            return std::nullopt;
        const SharedDestInfo info(m_name, http, m_dest.get());
        if (info
            && cupsGetDestMediaByName(http, m_dest.get(), info.get(), name.toUtf8().constData(),
                                      CUPS_MEDIA_FLAGS_DEFAULT, &size))
            return SpoolerForm{name, hundredthsToMicrometres(size.width, size.length)};
        Spooler::setLastError(QStringLiteral("no form named %1").arg(name));
        return std::nullopt;
    }

    // The name is checked against the queue's sizes and the user forms while the store's lock is
    // held. Two threads adding the same name therefore cannot both succeed.
    bool addForm(const SpoolerForm &form) override
    {
        const std::optional<QueueMedia> media = queueMedia();
        if (!media)
            return false;
        if (!media->inCustomRange(form.size)) {
            Spooler::setLastError(QStringLiteral("%1 takes no paper of %2 x %3 micrometres")
                                      .arg(m_name)
                                      .arg(form.size.width())
                                      .arg(form.size.height()));
            return false;
        }
        UserForms &store = userForms();
        QMutexLocker locker(&store.mutex);
        const auto sameName = [&](const SpoolerForm &other) { return other.name == form.name; };
        if (std::any_of(media->sizes.cbegin(), media->sizes.cend(), sameName)
            || std::any_of(store.forms.cbegin(), store.forms.cend(), sameName)) {
            Spooler::setLastError(QStringLiteral("a form named %1 exists already").arg(form.name));
            return false;
        }
        store.forms.append(form);
        return true;
    }

    std::optional<SpoolerPrinterDescription> description() override
    {
        static const char *const attributes[] = {"printer-make-and-model", "printer-resolution-supported",
                                                 "sides-supported", "sides-default"};
        const IppPtr response = askAboutQueue(IPP_OP_GET_PRINTER_ATTRIBUTES, attributes, 4);
        if (!response)
            return std::nullopt;

        SpoolerPrinterDescription description;
        if (ipp_attribute_t *attr = ippFindAttribute(response.get(), "printer-make-and-model", IPP_TAG_TEXT))
            description.makeAndModel = QString::fromUtf8(ippGetString(attr, 0, nullptr));
        if (ipp_attribute_t *attr = ippFindAttribute(response.get(), "printer-resolution-supported",
                                                     IPP_TAG_RESOLUTION)) {
            for (int i = 0; i < ippGetCount(attr); ++i) {
                int yResolution = 0;
                ipp_res_t units = IPP_RES_PER_INCH;
                const int xResolution = ippGetResolution(attr, i, &yResolution, &units);
                // Dots per centimetre become dots per inch. For example, 118 dpcm × 2.54 = 299.72,
                // which rounds to 300. Repeated values are listed once.
                const int dpi = units == IPP_RES_PER_CM ? qRound(xResolution * 2.54) : xResolution;
                if (dpi > 0 && !description.resolutions.contains(dpi))
                    description.resolutions.append(dpi);
            }
        }
        if (ipp_attribute_t *attr = ippFindAttribute(response.get(), "sides-supported", IPP_TAG_KEYWORD)) {
            for (int i = 0; i < ippGetCount(attr); ++i)
                description.sides |= sidesOf(ippGetString(attr, i, nullptr));
        }
        // The user's own default first, as a job gets it.
        const char *preset = cupsGetOption("sides", m_dest->num_options, m_dest->options);
        ipp_attribute_t *presetAttr = ippFindAttribute(response.get(), "sides-default", IPP_TAG_KEYWORD);
        if (!preset && presetAttr)
            preset = ippGetString(presetAttr, 0, nullptr);
        const SpoolerPrinterDescription::Sides sides = sidesOf(preset);
        // The default is kept only if the printer lists it as supported. Otherwise defaultSides
        // stays as it was made.
        if (description.sides & sides)
            description.defaultSides = sides;
        return description;
    }

    // Uses the first value of the default resolution, or of the supported list when no usable
    // default exists. Returns 0 on any failure, with the reason set.
    int defaultResolution() override
    {
        CupsConnection connection;
        http_t *http = connectionFor(connection);
        if (!http)
            return 0;
        const SharedDestInfo info(m_name, http, m_dest.get());
        if (!info) {
            noteFailure(connection);
            return 0;
        }
        const auto usable = [](ipp_attribute_t *attr) {
            return attr && ippGetValueTag(attr) == IPP_TAG_RESOLUTION && ippGetCount(attr) > 0;
        };
        ipp_attribute_t *attr = cupsFindDestDefault(http, m_dest.get(), info.get(), "printer-resolution");
        if (!usable(attr))
            attr = cupsFindDestSupported(http, m_dest.get(), info.get(), "printer-resolution");
        if (!usable(attr)) {
            Spooler::setLastError(QStringLiteral("%1 names no resolution").arg(m_name));
            return 0;
        }
        int yResolution = 0;
        ipp_res_t units = IPP_RES_PER_INCH;
        const int xResolution = ippGetResolution(attr, 0, &yResolution, &units);
        return units == IPP_RES_PER_CM ? qRound(xResolution * 2.54) : xResolution;
    }

    std::optional<SpoolerDeviceSettings> deviceSettings() override
    {
        // Read again: the user may have changed their options since.
        DestPtr dest;
        {
            CupsConnection connection;
            http_t *http = connectionFor(connection);
            if (!http)
                return std::nullopt;
            dest.reset(cupsGetNamedDest(http, m_dest->name, nullptr));
            if (!dest) {
                noteFailure(connection);
                return std::nullopt;
            }
        }
        // The user's own choice wins. The queue's default is used only when the user set none.
        QString media = QString::fromUtf8(cupsGetOption("media", dest->num_options, dest->options));
        if (media.isEmpty()) {
            const std::optional<QueueMedia> queue = queueMedia();
            if (!queue)
                return std::nullopt;
            media = queue->defaultMedia;
        }
        // "media" may list a size with a source and type: the size comes first.
        media = media.section(QLatin1Char(','), 0, 0).trimmed();

        SpoolerDeviceSettings settings;
        // A custom size becomes the user paper number with its size in tenths of a millimetre. For
        // example, "Custom.210x297mm" gives 2100 × 2970. Any other non-empty value becomes a form
        // name. An empty one sets no field here.
        if (const std::optional<QSize> custom = parseCustomMedia(media)) {
            settings.fields = SpoolerDeviceSettings::PaperId | SpoolerDeviceSettings::PaperWidth
                | SpoolerDeviceSettings::PaperLength;
            settings.paperId = SpoolerDeviceSettings::UserPaperId;
            settings.paperWidth = custom->width();
            settings.paperLength = custom->height();
        } else if (!media.isEmpty()) {
            settings.fields = SpoolerDeviceSettings::FormName;
            settings.formName = media;
        }
        return settings;
    }

    bool setDeviceSettings(SpoolerDeviceSettings &settings) override
    {
        const std::optional<QueueMedia> queue = queueMedia();
        if (!queue)
            return false;
        const std::optional<QString> media = mediaFor(settings, *queue);
        if (!media)
            return false;
        // The paper is resolved against the queue before anything is stored. A size or name the
        // queue cannot take fails with its reason and leaves the user's options unchanged.
        return storeMedia(*media);
    }

    // The paper is in millimetres, and CUPS wants hundredths: 210 mm is asked for as 21000. The
    // margins come back in hundredths and are returned in millimetres. An empty margin set means
    // no answer or no matching size.
    QMarginsF paperMargins(const QSizeF &paper) override
    {
        CupsConnection connection;
        http_t *http = connectionFor(connection);
        if (!http)
            return QMarginsF();
        const SharedDestInfo info(m_name, http, m_dest.get());
        cups_size_t size;
        if (!info
            || !cupsGetDestMediaBySize(http, m_dest.get(), info.get(), qRound(paper.width() * 100),
                                       qRound(paper.height() * 100), CUPS_MEDIA_FLAGS_DEFAULT, &size))
            return QMarginsF();
        return QMarginsF(size.left, size.top, size.right, size.bottom) / 100.0;
    }

    std::unique_ptr<SpoolerDocument> startDocument(const QString &documentName,
                                                   const SpoolerDocumentOptions &options) override
    {
        const QByteArray title = documentName.toUtf8();
        const JobOptions jobOptions(jobOptionsFor(options));
        auto connection = std::make_unique<CupsConnection>();
        http_t *http = connectionFor(*connection);
        if (!http)
            return nullptr;
        // Taken before the job is: a spooler that answers only after a
        // watcher found it away took the job after its outage.
        const int outagesSeen = SpoolerJobSource::outagesSeen();
        // Made on the queue already open, with its shared description:
        // cupsCreateJob would look both up again for every job.
        int jobId = 0;
        {
            const SharedDestInfo info(m_name, http, m_dest.get());
            if (!info
                || !succeeded(cupsCreateDestJob(http, m_dest.get(), info.get(), &jobId, title.constData(),
                                                jobOptions.count, jobOptions.options))
                || jobId <= 0) {
                noteFailure(*connection);
                return nullptr;
            }
        }
        // Without a named format the data goes to the printer as it is. The final argument 1 marks
        // this as the job's last document.
        const QByteArray format = options.format.isEmpty() ? QByteArray(CUPS_FORMAT_RAW) : options.format.toUtf8();
        if (cupsStartDocument(http, m_dest->name, jobId, title.constData(), format.constData(), 1)
            != HTTP_STATUS_CONTINUE) {
            // Read before the cancel, which uses the same connection, so that the reported reason
            // is the one from the document start.
            const QString reason = connection->failureReason();
            const bool unanswered = connection->failed();
            cupsCancelJob2(http, m_dest->name, jobId, 0);
            Spooler::setLastError(reason, unanswered);
            return nullptr;
        }
        return std::make_unique<CupsDocument>(std::move(connection), m_name, documentName, jobId, outagesSeen);
    }

    // The scheduler has no settings sheet of its own: its web interface
    // shows the queue's page, in the user's browser.
    bool showProperties() override
    {
        const QUrl page = printerSettingsPage(m_name);
        if (!QDesktopServices::openUrl(page)) {
            Spooler::setLastError(QStringLiteral("no browser opened %1").arg(page.toString()));
            return false;
        }
        return true;
    }

private:
    // One request about the queue for the named attributes; nothing, with
    // the reason as the thread's last error, when it gets no good answer.
    IppPtr askAboutQueue(ipp_op_t operation, const char *const *attributes, int count)
    {
        const char *uri = cupsGetOption("printer-uri-supported", m_dest->num_options, m_dest->options);
        if (!uri) {
            Spooler::setLastError(QStringLiteral("%1 has no printer URI").arg(m_name));
            return nullptr;
        }
        ipp_t *request = ippNewRequest(operation);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", count, nullptr, attributes);
        CupsConnection connection;
        http_t *http = connectionFor(connection);
        if (!http) {
            ippDelete(request);
            return nullptr;
        }
        // cupsDoRequest takes ownership of the request and frees it. Only the path with no
        // connection has to delete it here. An answer with an error status counts as a failure,
        // just like no answer.
        IppPtr response(cupsDoRequest(http, request, "/"));
        if (!response || !succeeded(cupsLastError())) {
            noteFailure(connection);
            return nullptr;
        }
        return response;
    }

    // The options a print dialog would give the job.
    OptionPairs jobOptionsFor(const SpoolerDocumentOptions &options)
    {
        OptionPairs result;
        if (!options.paper.isEmpty())
            result.emplace_back("media", mediaForPaper(options.paper).toUtf8());
        if (options.landscape)
            result.emplace_back("landscape", "true");
        // Collation is sent only when there is more than one copy. Sides are sent only when a
        // format is named.
        if (options.copies > 1) {
            result.emplace_back("copies", QByteArray::number(options.copies));
            if (options.collate)
                result.emplace_back("Collate", "True");
        }
        if (!options.format.isEmpty()) {
            result.emplace_back("sides", !options.duplex              ? "one-sided"
                                        : options.duplexLongEdge ? "two-sided-long-edge"
                                                                 : "two-sided-short-edge");
        }
        return result;
    }

    // A paper the queue lists by its name; any other as a custom size, which
    // the driver then prints at exactly that size.
    QString mediaForPaper(const QSizeF &paper)
    {
        // The paper is in millimetres. Sizes are compared in micrometres with 100 µm (0.1 mm) of
        // slack. For example, 210 × 297 mm gives 2100 tenths, that is 210000 µm, which matches a
        // 210000 × 297000 form exactly. With no match, or with no answer from the queue, the
        // result is "Custom.210x297mm".
        const int widthTenths = qRound(paper.width() * 10);
        const int lengthTenths = qRound(paper.height() * 10);
        if (const std::optional<QueueMedia> media = queueMedia()) {
            for (const SpoolerForm &form : media->sizes) {
                if (qAbs(form.size.width() - widthTenths * 100) <= 100
                    && qAbs(form.size.height() - lengthTenths * 100) <= 100)
                    return form.name;
            }
        }
        return customMedia(widthTenths, lengthTenths);
    }

    std::optional<QueueMedia> queueMedia()
    {
        CupsConnection connection;
        http_t *http = connectionFor(connection);
        if (!http)
            return std::nullopt;
        const SharedDestInfo info(m_name, http, m_dest.get());
        if (!info) {
            noteFailure(connection);
            return std::nullopt;
        }
        QueueMedia media;
        if (ipp_attribute_t *supported = cupsFindDestSupported(http, m_dest.get(), info.get(), "media")) {
            for (int i = 0; i < ippGetCount(supported); ++i) {
                const char *name = ippGetString(supported, i, nullptr);
                if (!name)
                    continue;
                const QByteArray keyword(name);
                // The custom_min_ and custom_max_ keywords give the range of custom sizes the
                // queue accepts, not papers of their own, so they are kept out of the size list.
                if (keyword.startsWith("custom_min_") || keyword.startsWith("custom_max_")) {
                    if (const pwg_media_t *pwg = pwgMediaForPWG(name)) {
                        const QSize size = hundredthsToMicrometres(pwg->width, pwg->length);
                        (keyword.startsWith("custom_min_") ? media.customMin : media.customMax) = size;
                    }
                    continue;
                }
                cups_size_t size;
                // A keyword that CUPS cannot resolve to a size is left out, which shifts the paper
                // numbers of the sizes after it.
                if (cupsGetDestMediaByName(http, m_dest.get(), info.get(), name, CUPS_MEDIA_FLAGS_DEFAULT, &size))
                    media.sizes.append({QString::fromUtf8(name), hundredthsToMicrometres(size.width, size.length)});
            }
        }
        media.takesCustom = !media.customMax.isEmpty();
        if (ipp_attribute_t *preset = cupsFindDestDefault(http, m_dest.get(), info.get(), "media"))
            media.defaultMedia = QString::fromUtf8(ippGetString(preset, 0, nullptr));
        return media;
    }

    // The "media" value for the settings: a form by name first, then the
    // paper by number, then the size alone.
    std::optional<QString> mediaFor(const SpoolerDeviceSettings &settings, const QueueMedia &queue)
    {
        const QVector<SpoolerForm> user = userFormList();
        // Turns a size in micrometres into a custom "media" value in tenths of a millimetre. For
        // example, 215900 × 279400 µm becomes "Custom.215.9x279.4mm". A size the queue cannot take
        // is refused, and the reason is set.
        const auto customFor = [&](const QSize &micrometres) -> std::optional<QString> {
            if (!queue.inCustomRange(micrometres)) {
                Spooler::setLastError(QStringLiteral("%1 takes no paper of %2 x %3 micrometres")
                                          .arg(m_name)
                                          .arg(micrometres.width())
                                          .arg(micrometres.height()));
                return std::nullopt;
            }
            return customMedia(qRound(micrometres.width() / 100.0), qRound(micrometres.height() / 100.0));
        };
        if (settings.has(SpoolerDeviceSettings::FormName)) {
            for (const SpoolerForm &form : queue.sizes) {
                if (form.name == settings.formName)
                    return form.name;
            }
            for (const SpoolerForm &form : user) {
                if (form.name == settings.formName)
                    return customFor(form.size);
            }
        }
        if (settings.has(SpoolerDeviceSettings::PaperId)) {
            const int id = settings.paperId;
            // Numbers 1 to n are the queue's sizes. For example, with five sizes, paper 2 is
            // queue.sizes[1].
            if (id >= 1 && id <= queue.sizes.size())
                return queue.sizes[id - 1].name;
            if (id >= FirstUserFormPaperId && id - FirstUserFormPaperId < user.size())
                return customFor(user[id - FirstUserFormPaperId].size);
        }
        if (settings.has(SpoolerDeviceSettings::PaperWidth | SpoolerDeviceSettings::PaperLength))
            return customFor(QSize(settings.paperWidth * 100, settings.paperLength * 100));
        Spooler::setLastError(QStringLiteral("%1 has no paper of these settings").arg(m_name));
        return std::nullopt;
    }

    // Reads all the user's destinations, adds or replaces "media" on this one, and writes them all
    // back. The whole list is freed on every path.
    bool storeMedia(const QString &media)
    {
        CupsConnection connection;
        http_t *http = connectionFor(connection);
        if (!http)
            return false;
        cups_dest_t *dests = nullptr;
        const int count = cupsGetDests2(http, &dests);
        cups_dest_t *dest = cupsGetDest(m_dest->name, nullptr, count, dests);
        if (!dest) {
            // With no destinations at all the scheduler gave nothing back, so the connection's
            // failure is reported. Otherwise the queue itself is no longer there.
            if (count)
                Spooler::setLastError(QStringLiteral("%1 is gone").arg(m_name));
            else
                noteFailure(connection);
            cupsFreeDests(count, dests);
            return false;
        }
        dest->num_options = cupsAddOption("media", media.toUtf8().constData(), dest->num_options, &dest->options);
        const bool stored = cupsSetDests2(http, count, dests) == 0;
        if (!stored)
            noteFailure(connection);
        cupsFreeDests(count, dests);
        return stored;
    }

    DestPtr m_dest;
    QString m_name;
};

class CupsSpooler : public Spooler
{
public:
    std::unique_ptr<SpoolerQueue> open(const QString &name) override
    {
        // An empty name would open the default queue.
        if (name.isEmpty()) {
            Spooler::setLastError(QStringLiteral("no printer name"));
            return nullptr;
        }
        CupsConnection connection;
        http_t *http = connectionFor(connection);
        if (!http)
            return nullptr;
        const QByteArray queue = name.toUtf8();
        // libcups looks for a name the scheduler did not give on the thread's
        // own connection, which has no limits: only a known one is asked for.
        if (!isKnownQueue(connection, http, queue))
            return nullptr;
        DestPtr dest(cupsGetNamedDest(http, queue.constData(), nullptr));
        if (!dest) {
            noteFailure(connection);
            return nullptr;
        }
        return std::make_unique<CupsQueue>(std::move(dest));
    }

    static bool isKnownQueue(const CupsConnection &connection, http_t *http, const QByteArray &queue)
    {
        char uri[HTTP_MAX_URI];
        // The name is percent-encoded into the path. A name that cannot form a URI, for example
        // one too long for the buffer, is refused here without any request.
        if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                             "/printers/%s", queue.constData())
            != HTTP_URI_STATUS_OK) {
            Spooler::setLastError(QStringLiteral("no printer of that name"));
            return false;
        }
        ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
        // Only printer-name is asked for. A successful status is proof enough that the queue
        // exists.
        const IppPtr response(cupsDoRequest(http, request, "/"));
        if (!response || !succeeded(cupsLastError())) {
            noteFailure(connection);
            return false;
        }
        return true;
    }

    // The lpoptions default first, then the scheduler's.
    QString defaultPrinterName() override
    {
        CupsConnection connection;
        http_t *http = connectionFor(connection);
        if (!http)
            return QString();
        // A null name asks libcups for the default destination.
        DestPtr dest(cupsGetNamedDest(http, nullptr, nullptr));
        if (!dest) {
            noteFailure(connection);
            return QString();
        }
        return QString::fromUtf8(dest->name);
    }

    // Any answer, even "no default printer", shows the scheduler is there.
    bool answers() override
    {
        CupsConnection connection;
        http_t *http = connectionFor(connection);
        if (!http)
            return false;
        // Only a missing response counts. A response carrying an error status still shows the
        // scheduler answered.
        const IppPtr response(cupsDoRequest(http, ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/"));
        if (!response)
            Spooler::setLastError(connection.failureReason(), true);
        return response != nullptr;
    }

    void stopWaiting(int withinMs) override
    {
        // Both the spooler's own waits and the connections' waits are told to stop within the same
        // time.
        Spooler::stopWaiting(withinMs);
        CupsConnection::stopWaiting(withinMs);
    }
};

} // namespace

QUrl printerSettingsPage(const QString &queueName)
{
    // A scheduler reached through its local socket serves its pages on
    // localhost; a port given with the server name is the one to use.
    QString host = QString::fromUtf8(cupsServer());
    // cupsServer() can name a local socket path, which starts with "/". In that case, and when it
    // names nothing, the page is on localhost.
    if (host.isEmpty() || host.startsWith(QLatin1Char('/')))
        host = QStringLiteral("localhost");
    QUrl page;
    page.setScheme(QStringLiteral("http"));
    page.setHost(host);
    page.setPort(ippPort());
    // Names may hold spaces, "/" or "#": each must stay part of the one segment.
    page.setPath(QStringLiteral("/printers/") + QString::fromLatin1(QUrl::toPercentEncoding(queueName)),
                 QUrl::StrictMode);
    return page;
}

// One CupsSpooler for the whole process, made on the first call.
Spooler *Spooler::system()
{
    static CupsSpooler spooler;
    return &spooler;
}
