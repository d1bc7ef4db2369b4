/*
 * In-memory queue and document implementations over the public state of FakeSpooler. open() hands
 * out a FakeQueue for a listed printer name; each queue call looks the printer up again by name,
 * so a test that edits or removes a printer between calls sees the change. Failures set Spooler's
 * last error and return nullopt, false or 0, depending on the call. startDocument appends a RawJob
 * and returns a FakeDocument that fills that job by index. The constructor installs the object as
 * the spooler instance and the destructor clears it.
 */
#include "fake_spooler.h"

#include <algorithm>

namespace {

class FakeDocument : public SpoolerDocument
{
public:
    // The document keeps the printer record it started on and its job's index in rawJobs, not the
    // printer's name.
    FakeDocument(FakeSpooler &spooler, const QString &name, FakeSpooler::Printer &printer, int index)
        : m_spooler(spooler), m_name(name), m_printer(printer), m_index(index)
    {
    }

    qint64 write(const QByteArray &data) override
    {
        // The hook runs before any byte is taken, so a test can hold the writing thread here.
        if (m_spooler.writing)
            m_spooler.writing(m_name);
        // With writeLimit 100 and a 250-byte buffer, 100 bytes are stored and 100 is returned, and
        // the caller must send the rest again; -1 takes everything.
        const qint64 taken = m_printer.writeLimit < 0 ? data.size() : qMin<qint64>(data.size(), m_printer.writeLimit);
        m_printer.rawJobs[m_index].data += data.left(int(taken));
        return taken;
    }

    bool end() override
    {
        // A refused end leaves the job stored with ended still false.
        if (m_printer.refuseDocumentEnd) {
            Spooler::setLastError(QStringLiteral("document end refused"));
            return false;
        }
        m_printer.rawJobs[m_index].ended = true;
        return true;
    }

private:
    FakeSpooler &m_spooler;
    QString m_name;
    FakeSpooler::Printer &m_printer;
    int m_index;
};

class FakeQueue : public SpoolerQueue
{
public:
    FakeQueue(FakeSpooler &spooler, const QString &name) : m_spooler(spooler), m_name(name) { }

    QString name() const override { return m_name; }

    std::optional<QVector<SpoolerJob>> jobs() override
    {
        if (!printer() || printer()->failListing)
            return failed<QVector<SpoolerJob>>("listing refused");
        return printer()->jobs;
    }

    bool cancelJob(int jobId) override
    {
        Printer *p = printer();
        if (!p || p->refusedCancels.contains(jobId)) {
            Spooler::setLastError(QStringLiteral("cancel refused"));
            return false;
        }
        // The id is recorded even when no job has it; every job with that id leaves the list.
        p->cancelled.append(jobId);
        p->jobs.erase(std::remove_if(p->jobs.begin(), p->jobs.end(),
                                     [jobId](const SpoolerJob &job) { return job.id == jobId; }),
                      p->jobs.end());
        return true;
    }

    std::optional<QVector<SpoolerPaper>> papers() override
    {
        if (!printer())
            return failed<QVector<SpoolerPaper>>("printer gone");
        QVector<SpoolerPaper> papers = printer()->papers;
        // Added forms follow the printer's papers with ids counted from FirstAddedFormId in the
        // order they were added: the third added form gets 1002.
        if (printer()->offersAddedForms) {
            for (int i = 0; i < m_spooler.addedForms.size(); ++i)
                papers.append({FakeSpooler::FirstAddedFormId + i, m_spooler.addedForms[i].name});
        }
        return papers;
    }

    std::optional<QVector<SpoolerForm>> forms() override
    {
        if (m_spooler.failForms)
            return failed<QVector<SpoolerForm>>("forms refused");
        return m_spooler.forms + m_spooler.addedForms;
    }

    std::optional<SpoolerForm> form(const QString &name) override
    {
        // The lookup goes through forms(), so with failForms set every lookup fails and addForm
        // treats any name as absent.
        const std::optional<QVector<SpoolerForm>> all = forms();
        if (all) {
            for (const SpoolerForm &form : *all) {
                if (form.name == name)
                    return form;
            }
        }
        return failed<SpoolerForm>("no such form");
    }

    bool addForm(const SpoolerForm &form) override
    {
        // Names are compared exactly; a duplicate leaves addedForms unchanged.
        if (this->form(form.name)) {
            Spooler::setLastError(QStringLiteral("form exists"));
            return false;
        }
        m_spooler.addedForms.append(form);
        return true;
    }

    std::optional<SpoolerPrinterDescription> description() override
    {
        if (!printer()) {
            Spooler::setLastError(QStringLiteral("printer gone"));
            return std::nullopt;
        }
        return printer()->description;
    }

    int defaultResolution() override
    {
        if (!printer()) {
            Spooler::setLastError(QStringLiteral("printer gone"));
            return 0;
        }
        return printer()->resolution;
    }

    std::optional<SpoolerDeviceSettings> deviceSettings() override
    {
        if (!printer() || printer()->failSettings)
            return failed<SpoolerDeviceSettings>("settings refused");
        return printer()->settings;
    }

    bool setDeviceSettings(SpoolerDeviceSettings &settings) override
    {
        if (!printer() || printer()->refuseSettings) {
            Spooler::setLastError(QStringLiteral("settings refused"));
            return false;
        }
        // The settings become current, and each accepted call is also appended to storedSettings
        // for the test to inspect.
        printer()->settings = settings;
        printer()->storedSettings.append(settings);
        return true;
    }

    std::unique_ptr<SpoolerDocument> startDocument(const QString &documentName,
                                                   const SpoolerDocumentOptions &options) override
    {
        Printer *p = printer();
        if (!p || p->refuseDocument) {
            Spooler::setLastError(QStringLiteral("document refused"));
            return nullptr;
        }
        // The job exists before the document is returned; a refused document leaves rawJobs
        // unchanged.
        p->rawJobs.append({documentName, QByteArray(), false, options});
        return std::make_unique<FakeDocument>(m_spooler, m_name, *p, p->rawJobs.size() - 1);
    }

    bool showProperties() override
    {
        // Without the hook the properties count as shown at once; otherwise the hook's answer
        // decides, and false sets an error.
        if (!m_spooler.showProperties)
            return true;
        if (m_spooler.showProperties(m_name))
            return true;
        Spooler::setLastError(QStringLiteral("settings not shown"));
        return false;
    }

private:
    using Printer = FakeSpooler::Printer;

    // Null once the test removes the name from printers; the pointer points into the map and holds
    // only until the map changes.
    Printer *printer()
    {
        auto it = m_spooler.printers.find(m_name);
        return it == m_spooler.printers.end() ? nullptr : &it.value();
    }

    template <typename T>
    static std::optional<T> failed(const char *reason)
    {
        Spooler::setLastError(QString::fromLatin1(reason));
        return std::nullopt;
    }

    FakeSpooler &m_spooler;
    QString m_name;
};

} // namespace

FakeSpooler::FakeSpooler()
{
    // Registers this object for as long as it lives; the destructor passes nullptr, whichever
    // instance is set by then.
    Spooler::setInstance(this);
}

FakeSpooler::~FakeSpooler()
{
    Spooler::setInstance(nullptr);
}

std::unique_ptr<SpoolerQueue> FakeSpooler::open(const QString &name)
{
    // Only names in printers open, and openCount counts successful opens only.
    if (!printers.contains(name)) {
        Spooler::setLastError(QStringLiteral("no such printer"));
        return nullptr;
    }
    ++openCount;
    return std::make_unique<FakeQueue>(*this, name);
}
