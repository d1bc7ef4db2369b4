#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QMarginsF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QVector>

#include <memory>
#include <optional>

// How far a spooler job has come; the same states for every list of jobs.
struct SpoolerJobStates
{
    enum State {
        Pending,
        Held,
        Spooling, // its document is still arriving
        Processing,
        Stopped,
        // Finished from here on.
        Canceled,
        Aborted,
        Completed,
    };

    static bool isFinished(State state) { return state >= Canceled; }
};

// A job as the spooler lists it.
struct SpoolerJob : SpoolerJobStates
{
    int id = 0;
    QString documentName;
    State state = Pending;

    // A job the printer is busy with: cancelling it would cut a label short.
    bool isBusy() const { return state == Spooling || state == Processing; }
};

// A named paper size; sizes are in thousandths of a millimetre.
struct SpoolerForm
{
    QString name;
    QSize size;
};

// A paper the printer offers, under its number and name.
struct SpoolerPaper
{
    int id = 0;
    QString name;
};

// The user's default paper for a printer. The flags name the members that
// are set; paper sizes are in tenths of a millimetre.
struct SpoolerDeviceSettings
{
    enum Field : quint32 {
        PaperId = 0x2,
        PaperLength = 0x4,
        PaperWidth = 0x8,
        FormName = 0x10000,
    };
    // The number of a paper given by width and length alone.
    static constexpr int UserPaperId = 256;
    // Longest form name the settings hold.
    static constexpr int MaxFormNameLength = 31;

    quint32 fields = 0;
    int paperId = 0;
    QString formName;
    int paperWidth = 0;
    int paperLength = 0;

    bool has(quint32 field) const { return (fields & field) == field; }
};

// What the spooler tells of a printer and its driver.
struct SpoolerPrinterDescription
{
    enum Sides : int {
        OneSided = 0x1,
        TwoSidedLongEdge = 0x2,
        TwoSidedShortEdge = 0x4,
    };

    QString makeAndModel;
    // Dots per inch the driver offers, in its order.
    QVector<int> resolutions;
    // The Sides the printer offers, or-ed; a printer that names none prints
    // on one side.
    int sides = OneSided;
    Sides defaultSides = OneSided;
};

// How the spooler is to print a job's document. The defaults make a raw
// job: bytes for the printer as they are.
struct SpoolerDocumentOptions
{
    // A MIME type the spooler converts for the printer; empty for raw bytes.
    QString format;
    // The paper in millimetres, portrait (width not above height); empty
    // leaves the queue's own.
    QSizeF paper;
    bool landscape = false;
    int copies = 1;
    bool collate = false;
    // Two-sided printing turning on the long edge, else the short one.
    bool duplex = false;
    bool duplexLongEdge = true;
};

// A job being written. Write on the thread that started it.
class SpoolerDocument
{
public:
    virtual ~SpoolerDocument();

    // The number of bytes taken, -1 on failure.
    virtual qint64 write(const QByteArray &data) = 0;
    // Hands the job to the printer; a job whose writing failed is dropped.
    virtual bool end() = 0;
};

// One open print queue. Every failure leaves its reason in
// Spooler::lastError() of the calling thread.
class SpoolerQueue
{
public:
    virtual ~SpoolerQueue();

    virtual QString name() const = 0;

    // Active jobs, oldest first; nothing when the spooler cannot list them.
    virtual std::optional<QVector<SpoolerJob>> jobs() = 0;
    virtual bool cancelJob(int jobId) = 0;

    // The papers the printer offers, in its order.
    virtual std::optional<QVector<SpoolerPaper>> papers() = 0;
    // Every form the spooler knows, in its order.
    virtual std::optional<QVector<SpoolerForm>> forms() = 0;
    virtual std::optional<SpoolerForm> form(const QString &name) = 0;
    // Fails when a form of that name exists already.
    virtual bool addForm(const SpoolerForm &form) = 0;

    // The printer's make and model, resolutions and sides, in one question.
    virtual std::optional<SpoolerPrinterDescription> description() = 0;

    // Dots per inch the queue prints at unless told otherwise, else the
    // first it offers; 0 when it names none.
    virtual int defaultResolution() = 0;

    virtual std::optional<SpoolerDeviceSettings> deviceSettings() = 0;
    // Stores the settings as the user's default; on success they hold what
    // the spooler made of them.
    virtual bool setDeviceSettings(SpoolerDeviceSettings &settings) = 0;

    // The margins the printer leaves on a paper (millimetres, portrait);
    // none when it prints to the edge or names none.
    virtual QMarginsF paperMargins(const QSizeF &paper);

    // A job under the given name; nothing when the spooler refuses it.
    virtual std::unique_ptr<SpoolerDocument> startDocument(const QString &documentName,
                                                           const SpoolerDocumentOptions &options = {}) = 0;

    // Shows the user where to see and change the queue's own settings. The
    // call may last until the user is done with them.
    virtual bool showProperties() = 0;
};

// A deadline for every spooler call the calling thread makes while it lives,
// so a command of several calls, or one that waits for a connection first,
// ends within it as a whole: each call is cut at it, and none starts after
// it. An inner deadline never reaches past an outer one.
class SpoolerDeadline
{
public:
    // limitMs: the time the deadline gave in all, which a failure names;
    // below 0 for what is left of it.
    explicit SpoolerDeadline(QDeadlineTimer deadline, qint64 limitMs = -1);
    explicit SpoolerDeadline(int ms) : SpoolerDeadline(QDeadlineTimer(ms), ms) { }
    ~SpoolerDeadline();

    SpoolerDeadline(const SpoolerDeadline &) = delete;
    SpoolerDeadline &operator=(const SpoolerDeadline &) = delete;

    // The calling thread's deadline; forever outside any.
    static QDeadlineTimer current();
    // Milliseconds the deadline gave in all, -1 outside any: a failure names it.
    static qint64 currentLimitMs();

private:
    QDeadlineTimer m_outer;
    qint64 m_outerLimitMs;
};

// The print spooler of the system, or the one a test put in its place.
class Spooler
{
public:
    virtual ~Spooler();

    // Nothing when there is no such queue.
    virtual std::unique_ptr<SpoolerQueue> open(const QString &name) = 0;
    // The user's default queue; empty when there is none.
    virtual QString defaultPrinterName();
    // Whether the spooler answers at all: false while it is stopped,
    // starting again or stuck.
    virtual bool answers();
    // Asks until the spooler answers, up to waitMs (a spooler started again
    // takes a few seconds), every AnswerPollMs; false at once when the
    // program is stopping.
    bool waitForAnswer(int waitMs);

    // The program is stopping: calls still waiting on the spooler end
    // within withinMs, and none starts after.
    virtual void stopWaiting(int withinMs);
    virtual bool isStopping();

    static constexpr int AnswerPollMs = 500;
    // What a command of several spooler calls is given in all, from when it
    // was asked for: a page's question, a printer's set-up before a print.
    static constexpr int CommandLimitMs = 10000;
    static int commandLimitMs();
    // Tests shorten it; 0 restores CommandLimitMs.
    static void setCommandLimitMs(int ms);
    // How long a print waits for a spooler that does not answer before it
    // fails: a spooler started again answers within seconds.
    static constexpr int PrintWaitMs = 30000;
    static int printWaitMs();
    // Tests shorten it; 0 restores PrintWaitMs.
    static void setPrintWaitMs(int ms);

    static Spooler *instance();
    // Tests put their own spooler in place; nullptr restores the system's.
    // The caller keeps ownership.
    static void setInstance(Spooler *spooler);

    // Why the last call on this thread failed.
    static QString lastError();
    // unanswered: the spooler did not answer (away, stuck, cut off at the
    // call's limit), unlike an answer that refuses.
    static void setLastError(const QString &error, bool unanswered = false);
    // The last failure on this thread was the spooler not answering.
    static bool lastErrorIsUnanswered();

private:
    static Spooler *system();
};
