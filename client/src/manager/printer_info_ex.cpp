/*
 * Wraps one spooler queue, held as a shared pointer under a mutex. Every method first copies the
 * pointer through queue(), so a reconnect that swaps or clears it leaves calls in progress on the
 * old queue. Paper work converts between millimetres, tenths of a millimetre for device settings
 * and micrometres for forms. applyPaperSize sets a user paper size, then looks for a form of
 * exactly that size that the printer lists as a paper, adding a named user form when none is
 * found, and selects it through setPaper. Reading back runs the other way: explicit dimensions,
 * then the form name, then the paper id.
 */
#include "printer_info_ex.h"

#include <QDebug>
#include <QMutexLocker>

namespace {

// Forms measure in whole micrometres.
int toMicrometres(double millimetres)
{
    // Example: 62.5 mm gives 62500; qRound goes to the nearest, so float noise of 0.0004 mm
    // disappears.
    return qRound(millimetres * 1000.0);
}

// The settings hold paper sizes in tenths of a millimetre.
int toTenths(double millimetres)
{
    // Example: 62.5 mm gives 625.
    return qRound(millimetres * 10.0);
}

// Form sizes come back through single precision, as the spooler gives them.
double formMillimetres(int micrometres)
{
    // Dividing in float keeps the spooler's precision: 62500 gives exactly 62.5, while 33333
    // carries float rounding instead of double's.
    return double(float(micrometres) / 1000.0f);
}

// Why a call on the printer failed.
QString failure(const std::shared_ptr<SpoolerQueue> &handle)
{
    // A null handle gets its own text instead of the spooler's last error, since no call on the
    // queue was made.
    return handle ? Spooler::lastError() : QStringLiteral("printer not open");
}

bool isPaperSide(double millimetres)
{
    // Zero and negative sides are refused; the top, 3276.7 mm, is 32767 in tenths.
    return millimetres > 0.0 && millimetres <= PrinterInfoEx::MaxPaperSide;
}

} // namespace

PrinterInfoEx::PrinterInfoEx(const QString &printerName) : m_printerName(printerName)
{
    connect();
}

PrinterInfoEx::~PrinterInfoEx() = default;

bool PrinterInfoEx::connect()
{
    // The open runs outside the lock, so a slow spooler does not block callers of queue(); only
    // the swap is locked.
    std::shared_ptr<SpoolerQueue> opened = Spooler::instance()->open(m_printerName);
    if (!opened)
        qWarning().noquote() << "Failed to open printer:" << m_printerName << Spooler::lastError();
    QMutexLocker locker(&m_mutex);
    // A failed open stores null, so isValid turns false even if a queue was open before.
    m_queue = std::move(opened);
    return m_queue != nullptr;
}

bool PrinterInfoEx::isValid() const
{
    return queue() != nullptr;
}

bool PrinterInfoEx::reconnect()
{
    {
        QMutexLocker locker(&m_mutex);
        // Clearing before reopening makes isValid read false while the new open runs; calls
        // already holding a copy keep using the old queue.
        m_queue.reset();
    }
    return connect();
}

std::shared_ptr<SpoolerQueue> PrinterInfoEx::queue() const
{
    QMutexLocker locker(&m_mutex);
    return m_queue;
}

int PrinterInfoEx::jobCount()
{
    const std::shared_ptr<SpoolerQueue> handle = queue();
    if (!handle)
        return -1;
    const std::optional<QVector<SpoolerJob>> jobs = handle->jobs();
    if (!jobs) {
        qDebug().noquote() << "Failed to retrieve the printer information." << Spooler::lastError();
        return -1;
    }
    return jobs->size();
}

std::optional<QVector<SpoolerJob>> PrinterInfoEx::enumJobs()
{
    const std::shared_ptr<SpoolerQueue> handle = queue();
    if (!handle)
        return std::nullopt;
    std::optional<QVector<SpoolerJob>> jobs = handle->jobs();
    if (!jobs)
        qCritical().noquote() << "Failed to enum jobs error : " + Spooler::lastError();
    return jobs;
}

int PrinterInfoEx::clearJobs()
{
    const std::shared_ptr<SpoolerQueue> handle = queue();
    if (!handle)
        return 0;
    const std::optional<QVector<SpoolerJob>> jobs = enumJobs();
    if (!jobs)
        return -1;
    for (const SpoolerJob &job : *jobs) {
        // Jobs being spooled or printed are left alone; only the log records them.
        if (job.isBusy()) {
            qWarning() << "Job is processing no need to delete" << job.id;
        } else if (handle->cancelJob(job.id)) {
            qDebug() << "Job canceled" << job.id;
        } else {
            qInfo().noquote() << "Failed to cancel job" << job.id << ":" << Spooler::lastError();
        }
    }
    // The count includes jobs skipped as busy and jobs whose cancel failed.
    return jobs->size();
}

std::optional<SpoolerPrinterDescription> PrinterInfoEx::description()
{
    const std::shared_ptr<SpoolerQueue> handle = queue();
    std::optional<SpoolerPrinterDescription> description;
    if (handle)
        description = handle->description();
    // One log line covers both a closed printer and a failed read; failure() tells which.
    if (!description)
        qWarning().noquote() << "Failed to read the printer's description:" << m_printerName << failure(handle);
    return description;
}

int PrinterInfoEx::defaultResolution()
{
    const std::shared_ptr<SpoolerQueue> handle = queue();
    return handle ? handle->defaultResolution() : 0;
}

std::optional<SpoolerDeviceSettings> PrinterInfoEx::getDevMode()
{
    const std::shared_ptr<SpoolerQueue> handle = queue();
    std::optional<SpoolerDeviceSettings> settings;
    if (handle)
        settings = handle->deviceSettings();
    if (!settings)
        qCritical().noquote() << "failed to get the user set values: " + m_printerName << failure(handle);
    return settings;
}

bool PrinterInfoEx::setDevMode(SpoolerDeviceSettings &settings)
{
    const std::shared_ptr<SpoolerQueue> handle = queue();
    if (handle && handle->setDeviceSettings(settings))
        return true;
    qCritical().noquote() << "Failed to set the DEVMODE for" << m_printerName << "result"
                          << failure(handle);
    return false;
}

QSizeF PrinterInfoEx::formSize(const QString &formName)
{
    const std::shared_ptr<SpoolerQueue> handle = queue();
    std::optional<SpoolerForm> form;
    if (handle)
        form = handle->form(formName);
    if (!form) {
        qCritical().noquote() << "Failed to get form for" << m_printerName + ": " + formName + " error: "
                + failure(handle);
        // (-1, -1) is the not-found marker that callers test with width and height >= 0.
        return QSizeF(-1, -1);
    }
    return QSizeF(formMillimetres(form->size.width()), formMillimetres(form->size.height()));
}

QStringList PrinterInfoEx::paperNames()
{
    const std::shared_ptr<SpoolerQueue> handle = queue();
    if (!handle)
        return {};
    const std::optional<QVector<SpoolerPaper>> papers = handle->papers();
    if (!papers) {
        qDebug().noquote() << "Failed to retrieve the printer information." << Spooler::lastError();
        return {};
    }
    if (papers->isEmpty())
        return {};
    QStringList names;
    for (const SpoolerPaper &paper : *papers)
        names.append(paper.name);
    qDebug() << "Found" << names.size() << "forms of" << m_printerName << ":" << names;
    return names;
}

int PrinterInfoEx::getPaperSize(int index)
{
    const std::shared_ptr<SpoolerQueue> handle = queue();
    if (!handle)
        return -1;
    const std::optional<QVector<SpoolerPaper>> papers = handle->papers();
    if (!papers) {
        qDebug().noquote() << "Failed to retrieve the printer information." << Spooler::lastError();
        return -1;
    }
    qDebug() << "Found" << papers->size() << "paper sizes for" << m_printerName;
    // Negative and past-the-end positions give -1, which setPaper takes as no paper id to set.
    if (index < 0 || index >= papers->size())
        return -1;
    return papers->at(index).id;
}

int PrinterInfoEx::paperIndex(int paperId)
{
    const std::shared_ptr<SpoolerQueue> handle = queue();
    if (!handle)
        return -1;
    const std::optional<QVector<SpoolerPaper>> papers = handle->papers();
    if (!papers)
        return -1;
    // Returns the first position with that id; a later duplicate is never reached.
    for (int i = 0; i < papers->size(); ++i) {
        if (papers->at(i).id == paperId)
            return i;
    }
    return -1;
}

QStringList PrinterInfoEx::matchForms(const QSizeF &size)
{
    const std::shared_ptr<SpoolerQueue> handle = queue();
    if (!handle)
        return {};
    const std::optional<QVector<SpoolerForm>> forms = handle->forms();
    if (!forms)
        return {};
    // Whole micrometres, so a size in millimetres finds the form made for it.
    const QSize wanted(toMicrometres(size.width()), toMicrometres(size.height()));
    QStringList matched;
    for (const SpoolerForm &form : *forms) {
        // Exact equality in micrometres: a form one micrometre off in either side does not match,
        // and a turned form with sides swapped is not found.
        if (form.size == wanted) {
            qDebug() << "Found matched printer form: " << form.name << "with size" << size;
            matched.append(form.name);
        }
    }
    return matched;
}

bool PrinterInfoEx::addUserForm(const QString &name, const QSizeF &size)
{
    const std::shared_ptr<SpoolerQueue> handle = queue();
    // Example: 100 x 150 mm becomes a form of 100000 x 150000 micrometres.
    const SpoolerForm form{name, QSize(toMicrometres(size.width()), toMicrometres(size.height()))};
    if (handle && handle->addForm(form)) {
        qInfo().noquote() << "succeed add form " + name;
        return true;
    }
    qCritical().noquote() << "failed to add form " + name + " error: "
            + failure(handle);
    return false;
}

void PrinterInfoEx::setUserPaperSize(const QSizeF &size)
{
    std::optional<SpoolerDeviceSettings> settings = getDevMode();
    if (!settings)
        return;
    // fields is replaced, not or-ed, so only these three are flagged in what is written back.
    settings->fields =
        SpoolerDeviceSettings::PaperId | SpoolerDeviceSettings::PaperLength | SpoolerDeviceSettings::PaperWidth;
    settings->paperId = SpoolerDeviceSettings::UserPaperId;
    // Example: 62.5 x 30 mm is written as width 625 and length 300.
    settings->paperWidth = toTenths(size.width());
    settings->paperLength = toTenths(size.height());
    if (setDevMode(*settings))
        qInfo().noquote() << "Set user paper size for" << m_printerName << "successfully with" << size;
    else
        qWarning().noquote() << "Failed to set user paper size for" << m_printerName << "with" << size;
}

bool PrinterInfoEx::setPaper(const QString &formName, int paperPosition, const QSizeF &size)
{
    std::optional<SpoolerDeviceSettings> settings = getDevMode();
    if (!settings)
        return false;
    logDevMode("Current DEVMODE fields", *settings);

    // Only the form name is flagged at first; paper id and size are added only when the position
    // resolves to a paper.
    settings->fields = SpoolerDeviceSettings::FormName;
    // Cut to the length the settings hold, so long names sharing that prefix end up the same.
    settings->formName = formName.left(SpoolerDeviceSettings::MaxFormNameLength);
    const int id = getPaperSize(paperPosition);
    if (id >= 0) {
        settings->fields |=
            SpoolerDeviceSettings::PaperId | SpoolerDeviceSettings::PaperLength | SpoolerDeviceSettings::PaperWidth;
        settings->paperId = id;
        settings->paperWidth = toTenths(size.width());
        settings->paperLength = toTenths(size.height());
    }
    qInfo().noquote() << "Set paper for" << m_printerName + " to " + settings->formName;
    const bool result = setDevMode(*settings);
    logDevMode("Effective DEVMODE fields", *settings);
    return result;
}

bool PrinterInfoEx::applyPaperSize(const QSizeF &size)
{
    if (!isValid())
        return false;
    // Checked before any change, so a refused size leaves the settings untouched.
    if (!isPaperSide(size.width()) || !isPaperSide(size.height())) {
        qWarning() << "Refusing paper size outside the printer settings' range:" << size;
        return false;
    }
    // The user size is set even when a form is found next; setPaper then overwrites paper id and
    // size with the form's paper.
    setUserPaperSize(size);

    const QStringList matched = matchForms(size);
    QStringList names = paperNames();
    // The first matching form that the printer also lists as a paper wins; a match it does not
    // offer is skipped.
    for (const QString &name : matched) {
        const int position = names.indexOf(name);
        if (position >= 0)
            return setPaper(name, position, size);
    }

    // Example: 100 x 150 mm gives a name ending in "100 * 150"; 62.5 keeps its decimal through
    // arg.
    const QString userForm = QStringLiteral("VELMORA %1 * %2")
                                 .arg(size.width())
                                 .arg(size.height())
                                 .left(SpoolerDeviceSettings::MaxFormNameLength);
    // The form exists with this size, but the printer does not offer it.
    if (matched.contains(userForm))
        return false;
    if (!addUserForm(userForm, size))
        return false;
    // Papers are read again so the new form can be found among them; if the printer still does not
    // offer it, only the user size stays set.
    names = paperNames();
    const int position = names.indexOf(userForm);
    if (position < 0)
        return false;
    return setPaper(userForm, position, size);
}

QSizeF PrinterInfoEx::getPaperSize()
{
    if (!isValid())
        return QSizeF(-1, -1);
    const std::optional<SpoolerDeviceSettings> settings = getDevMode();
    if (!settings)
        return QSizeF(-1, -1);
    logDevMode("Current DEVMODE fields", *settings);

    // Example: width 625 and length 300 in tenths give 62.5 x 30 mm.
    if (settings->has(SpoolerDeviceSettings::PaperLength | SpoolerDeviceSettings::PaperWidth)) {
        qDebug() << "Found paper size from DEVMODE" << settings->paperWidth << settings->paperLength;
        return QSizeF(settings->paperWidth / 10.0, settings->paperLength / 10.0);
    }
    if (settings->has(SpoolerDeviceSettings::FormName)) {
        const QSizeF size = formSize(settings->formName);
        if (size.width() >= 0 && size.height() >= 0) {
            qDebug() << "Found paper size from form name:" << settings->formName;
            return size;
        }
    }
    if (settings->has(SpoolerDeviceSettings::PaperId)) {
        const int position = paperIndex(settings->paperId);
        if (position >= 0) {
            qDebug() << "Found paper size from paper size:" << settings->paperId;
            const QStringList names = paperNames();
            // Papers and names come from separate reads, so the position is checked again against
            // the names list.
            if (position < names.size()) {
                const QSizeF size = formSize(names[position]);
                if (size.width() >= 0 && size.height() >= 0)
                    return size;
            }
        }
    }
    qDebug() << "Unable to get the paper size";
    return QSizeF(-1, -1);
}

bool PrinterInfoEx::writeRawDataToPrinter(const QString &documentName, const QByteArray &data)
{
    return printDocument(documentName, data, SpoolerDocumentOptions());
}

bool PrinterInfoEx::printDocument(const QString &documentName, const QByteArray &data,
                                  const SpoolerDocumentOptions &options)
{
    const std::shared_ptr<SpoolerQueue> handle = queue();
    if (!handle) {
        qDebug() << "Invalid printer.";
        return false;
    }
    std::unique_ptr<SpoolerDocument> document = handle->startDocument(documentName, options);
    // No job was made: a spooler that was away, or a connection it dropped
    // meanwhile, gets one more try once it answers.
    if (!document && Spooler::lastErrorIsUnanswered() && Spooler::instance()->waitForAnswer(Spooler::printWaitMs()))
        document = handle->startDocument(documentName, options);
    if (!document) {
        qCritical().noquote() << "StartDocPrinter error :" << Spooler::lastError();
        return false;
    }
    // A negative write is logged but end still runs, so the job is closed either way.
    const qint64 written = document->write(data);
    if (written < 0)
        qCritical().noquote() << "Failed to write raw data:" << Spooler::lastError();
    // A job the spooler did not take in the end is not printed.
    const bool ended = document->end();
    if (!ended)
        qCritical().noquote() << "Failed to finish raw job:" << Spooler::lastError();
    // A short write with a good end still counts as failure.
    return written == data.size() && ended;
}

std::optional<QPageLayout> PrinterInfoEx::currentPageLayout()
{
    const QSizeF paper = getPaperSize();
    // Zero sides and the (-1, -1) marker both mean no layout.
    if (paper.width() <= 0 || paper.height() <= 0)
        return std::nullopt;
    const std::shared_ptr<SpoolerQueue> handle = queue();
    if (!handle)
        return std::nullopt;
    // Square paper counts as portrait.
    const bool landscape = paper.width() > paper.height();
    const QSizeF portrait = landscape ? paper.transposed() : paper;
    const QMarginsF margins = handle->paperMargins(portrait);
    // Margins come round with the paper.
    const QMarginsF turned = landscape ? QMarginsF(margins.top(), margins.right(), margins.bottom(), margins.left())
                                       : margins;
    // Exactly this size: a near standard one would move the content.
    const QPageSize size(portrait, QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
    // The page size is always the portrait one; the orientation turns it back to the paper's
    // shape.
    return QPageLayout(size, landscape ? QPageLayout::Landscape : QPageLayout::Portrait, turned,
                       QPageLayout::Millimeter);
}

void PrinterInfoEx::setProperties(WId owner)
{
    // The spooler's settings page belongs to no window of ours.
    Q_UNUSED(owner)
    const std::shared_ptr<SpoolerQueue> handle = queue();
    if (!handle)
        return;
    if (handle->showProperties())
        qInfo().noquote() << "modify printer setting: " + m_printerName;
    else
        qCritical().noquote() << "failed to get the user set values: " + m_printerName << Spooler::lastError();
}

void PrinterInfoEx::logDevMode(const char *heading, const SpoolerDeviceSettings &settings) const
{
    // Fields print in hex so their flag bits can be read.
    qDebug().noquote() << heading << QString::number(settings.fields, 16) << "paper size" << settings.paperId
                       << "form" << settings.formName << "width" << settings.paperWidth << "length"
                       << settings.paperLength;
}
