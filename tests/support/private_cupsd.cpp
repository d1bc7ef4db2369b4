/*
 * Runs a cupsd of the test's own. start() finds cupsd and lpadmin, writes cups-files.conf and
 * cupsd.conf into the temporary folder, and points this process's CUPS_SERVER, CUPS_SERVERROOT and
 * HOME at that folder. It then launches cupsd and polls its Unix socket until a connection
 * succeeds. Queue changes run the admin command-line tools as child processes, while job queries
 * and actions send IPP over a fresh connection to the socket. The environment saved by
 * pointProcessAt(true) is restored by pointProcessAt(false), which stop() and a failed start call.
 * m_error holds the reason for the latest failure.
 */
#include "private_cupsd.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <cups/cups.h>
#include <grp.h>
#include <unistd.h>

namespace {

bool isRoot()
{
    return geteuid() == 0;
}

// The access policies of the stock configuration, so jobs and queues are
// checked the way a real installation checks them.
QByteArray stockPolicies()
{
    // When the stock file is missing, or holds no default policy, the short fallback below is used
    // instead, so cupsd.conf always gets a Location block and a default Policy block.
    QFile stock(QStringLiteral("/usr/share/cups/cupsd.conf.default"));
    if (stock.open(QIODevice::ReadOnly)) {
        // Matches each block from a line starting "<Location" or "<Policy" up to the first closing
        // tag of the same name (the backreference \1). Multiline lets ^ match at every line start,
        // and the lazy .*? stops each block at its own end.
        static const QRegularExpression block(QStringLiteral("^<(Location|Policy)[^\\n]*>.*?^</\\1>"),
                                              QRegularExpression::MultilineOption
                                                  | QRegularExpression::DotMatchesEverythingOption);
        QByteArray blocks;
        auto it = block.globalMatch(QString::fromUtf8(stock.readAll()));
        while (it.hasNext())
            blocks += it.next().captured(0).toUtf8() + '\n';
        if (blocks.contains("<Policy default>"))
            return blocks;
    }
    return "<Location />\n  Order allow,deny\n</Location>\n"
           "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
}

// SystemGroup must name a group that exists. It is root under an effective uid of 0, otherwise the
// name of the effective gid's group, and root again if that lookup finds nothing.
QByteArray adminGroup()
{
    if (isRoot())
        return "root";
    const group *entry = getgrgid(getegid());
    return entry ? QByteArray(entry->gr_name) : QByteArray("root");
}

} // namespace

PrivateCupsd::PrivateCupsd() = default;

PrivateCupsd::~PrivateCupsd()
{
    stop();
}

bool PrivateCupsd::isRequired()
{
    // Any non-empty value other than "0" counts: "1" or "yes" gives true, while unset, empty or
    // "0" gives false.
    const QByteArray value = qgetenv("ZR_REQUIRE_CUPSD");
    return !value.isEmpty() && value != "0";
}

QString PrivateCupsd::socketPath() const
{
    return m_dir.filePath(QStringLiteral("cups.sock"));
}

QString PrivateCupsd::lpoptionsPath() const
{
    return m_dir.filePath(QStringLiteral("home/.cups/lpoptions"));
}

bool PrivateCupsd::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

bool PrivateCupsd::start()
{
    // A running daemon is kept as it is: directives set since then only apply after a stop() and
    // another start().
    if (isRunning())
        return true;
    const QString cupsd = QStandardPaths::findExecutable(QStringLiteral("cupsd"), {"/usr/sbin", "/usr/local/sbin", "/sbin"});
    if (cupsd.isEmpty()) {
        m_error = QStringLiteral("cupsd is not installed (Debian package cups)");
        return false;
    }
    m_lpadmin = QStandardPaths::findExecutable(QStringLiteral("lpadmin"), {"/usr/sbin", "/usr/local/sbin"});
    if (m_lpadmin.isEmpty()) {
        m_error = QStringLiteral("lpadmin is not installed (Debian package cups-client)");
        return false;
    }
    if (!m_dir.isValid() || !writeConfiguration())
        return false;

    // Set before launching, so cupsd and every admin tool that runAdmin starts later inherit the
    // private server, server root and HOME.
    pointProcessAt(true);
    m_process.setProgram(cupsd);
    // -f keeps cupsd in the foreground as this process's child, so m_process tracks the daemon
    // itself. -c and -s name the two files that writeConfiguration wrote.
    m_process.setArguments({"-f", "-c", m_dir.filePath("cupsd.conf"), "-s", m_dir.filePath("cups-files.conf")});
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(5000)) {
        m_error = QStringLiteral("cupsd did not start: %1").arg(m_process.errorString());
        // Nothing runs after a failed launch, so the variables are put back at once.
        pointProcessAt(false);
        return false;
    }
    m_pid = m_process.processId();
    // stop() also restores the environment; the waiting step's reason is kept and reported.
    if (!waitUntilAnswering(10000)) {
        const QString why = m_error;
        stop();
        m_error = why;
        return false;
    }
    return true;
}

void PrivateCupsd::stop()
{
    // A process still Starting is stopped too. terminate() sends SIGTERM, and kill() follows only
    // after 10 s without an exit, with up to 5 s more to reap it.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        // cupsd takes up to a second and a half to wind down its jobs.
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Runs even when nothing was running. With empty saved sets it changes nothing, so repeated
    // calls and the destructor's call are harmless.
    pointProcessAt(false);
}

bool PrivateCupsd::writeConfiguration()
{
    // cupsd runs backends as lp: they must reach the folder.
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    const QDir dir(m_dir.path());
    // Each folder that cups-files.conf names. mkpath also succeeds when the folder exists, so
    // later starts in the same folder work.
    for (const char *sub : {"cache", "state", "log", "spool", "spool/tmp", "ppd", "home"}) {
        if (!dir.mkpath(QString::fromLatin1(sub))) {
            m_error = QStringLiteral("cannot make %1 in %2").arg(QLatin1String(sub), m_dir.path());
            return false;
        }
    }
    const QByteArray root = QFile::encodeName(m_dir.path());
    const QByteArray files = "ServerRoot " + root + "\n"
                             "CacheDir " + root + "/cache\n"
                             "StateDir " + root + "/state\n"
                             "RequestRoot " + root + "/spool\n"
                             "TempDir " + root + "/spool/tmp\n"
                             "AccessLog " + root + "/log/access_log\n"
                             "ErrorLog " + root + "/log/error_log\n"
                             "PageLog " + root + "/log/page_log\n"
                             "SystemGroup " + adminGroup() + "\n";
    // Listen names only the socket path, so the daemon opens no network port. The extra directives
    // go after the fixed lines and before the access policies; an empty list adds only a blank
    // line.
    const QByteArray daemon = "LogLevel info\n"
                              "Listen " + QFile::encodeName(socketPath()) + "\n"
                              "Browsing No\n"
                              "WebInterface No\n"
                              "DefaultAuthType Basic\n"
                              // A job that fails is dropped instead of stopping its queue.
                              "ErrorPolicy abort-job\n"
                              + m_directives.join(QLatin1Char('\n')).toUtf8() + '\n' + stockPolicies();
    // Both files are rewritten on every start, and a short write counts as a failure as much as a
    // failed open.
    for (const auto &[name, content] : {std::pair{"cups-files.conf", files}, std::pair{"cupsd.conf", daemon}}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            m_error = QStringLiteral("cannot write %1").arg(file.fileName());
            return false;
        }
    }
    return true;
}

// Each round first checks that cupsd still runs, then tries a connection with up to 200 ms to
// succeed, then sleeps 50 ms. With 10000 ms that is at least about 40 rounds. Success only means
// the socket accepts, not that an IPP request was answered.
bool PrivateCupsd::waitUntilAnswering(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (m_process.state() != QProcess::Running) {
            m_error = QStringLiteral("cupsd ended at once (exit %1); see %2")
                          .arg(m_process.exitCode())
                          .arg(m_dir.filePath("log/error_log"));
            return false;
        }
        QLocalSocket probe;
        probe.connectToServer(socketPath());
        if (probe.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    m_error = QStringLiteral("cupsd did not answer on %1").arg(socketPath());
    return false;
}

// With on, each of the three variables has its earlier value saved, or its name noted as unset,
// before being overwritten. With off, saved values are written back, noted names are unset, and
// both records are cleared.
void PrivateCupsd::pointProcessAt(bool on)
{
    // libcups reads lpoptions under the server root and in HOME, and
    // writes the user's own in HOME, root's included.
    const QMap<QByteArray, QByteArray> values{{"CUPS_SERVER", QFile::encodeName(socketPath())},
                                              {"CUPS_SERVERROOT", QFile::encodeName(m_dir.path())},
                                              {"HOME", QFile::encodeName(m_dir.filePath("home"))}};
    if (on) {
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            if (qEnvironmentVariableIsSet(it.key().constData()))
                m_savedEnvironment.insert(it.key(), qgetenv(it.key().constData()));
            else
                m_unsetEnvironment.insert(it.key());
            qputenv(it.key().constData(), it.value());
        }
        return;
    }
    for (auto it = m_savedEnvironment.cbegin(); it != m_savedEnvironment.cend(); ++it)
        qputenv(it.key().constData(), it.value());
    for (const QByteArray &name : qAsConst(m_unsetEnvironment))
        qunsetenv(name.constData());
    m_savedEnvironment.clear();
    m_unsetEnvironment.clear();
}

bool PrivateCupsd::addRawQueue(const QString &name, quint16 port)
{
    // -E enables the queue and lets it accept jobs. -m raw sends job data to the socket URI
    // without filtering.
    return lpadmin({"-p", name, "-E", "-v", QStringLiteral("socket://127.0.0.1:%1").arg(port), "-m", "raw"});
}

bool PrivateCupsd::addPpdQueue(const QString &name, const QString &ppdPath, quint16 port)
{
    return lpadmin({"-p", name, "-E", "-v", QStringLiteral("socket://127.0.0.1:%1").arg(port), "-P", ppdPath});
}

bool PrivateCupsd::addModelQueue(const QString &name, const QString &model, quint16 port, const QStringList &options)
{
    // Each driver option becomes its own -o argument, e.g. {"PageSize=w288h432"} adds "-o
    // PageSize=w288h432".
    QStringList arguments{"-p", name, "-E", "-v", QStringLiteral("socket://127.0.0.1:%1").arg(port), "-m", model};
    for (const QString &option : options)
        arguments << QStringLiteral("-o") << option;
    return lpadmin(arguments);
}

bool PrivateCupsd::setAcceptingJobs(const QString &name, bool accepting)
{
    // If the tool is not found the path is empty; the process then never runs and runAdmin reports
    // a failure.
    const QString program = QStandardPaths::findExecutable(accepting ? QStringLiteral("cupsaccept")
                                                                     : QStringLiteral("cupsreject"),
                                                           {"/usr/sbin", "/usr/local/sbin"});
    return runAdmin(program, {name});
}

bool PrivateCupsd::setPrinting(const QString &name, bool printing)
{
    const QString program = QStandardPaths::findExecutable(printing ? QStringLiteral("cupsenable")
                                                                    : QStringLiteral("cupsdisable"),
                                                           {"/usr/sbin", "/usr/local/sbin"});
    return runAdmin(program, {name});
}

bool PrivateCupsd::deleteQueue(const QString &name)
{
    return lpadmin({"-x", name});
}

bool PrivateCupsd::setDefaultQueue(const QString &name)
{
    return lpadmin({"-d", name});
}

QStringList PrivateCupsd::jobTitles(const QString &queue)
{
    QStringList titles;
    // CUPS_WHICHJOBS_ALL includes completed, cancelled and aborted jobs, so earlier jobs are
    // listed too.
    forEachJob(queue, CUPS_WHICHJOBS_ALL, [&titles](http_t *, const cups_job_t &job) {
        titles.append(QString::fromUtf8(job.title));
    });
    return titles;
}

bool PrivateCupsd::cancelJob(const QString &queue, const QString &title)
{
    bool cancelled = false;
    // Every active job with that title is tried. The call comes before "|| cancelled" so it is
    // never skipped once an earlier match succeeded; the result is true when at least one cancel
    // returned OK.
    forEachJob(queue, CUPS_WHICHJOBS_ACTIVE, [&](http_t *http, const cups_job_t &job) {
        if (QString::fromUtf8(job.title) == title)
            cancelled = cupsCancelJob2(http, job.dest, job.id, 0) == IPP_STATUS_OK || cancelled;
    });
    if (!cancelled)
        m_error = QStringLiteral("no job %1 on %2 cancelled: %3").arg(title, queue, QString::fromUtf8(cupsLastErrorString()));
    return cancelled;
}

bool PrivateCupsd::holdJob(const QString &queue, const QString &title, bool hold)
{
    bool done = false;
    forEachJob(queue, CUPS_WHICHJOBS_ACTIVE, [&](http_t *http, const cups_job_t &job) {
        if (QString::fromUtf8(job.title) != title)
            return;
        ipp_t *request = ippNewRequest(hold ? IPP_OP_HOLD_JOB : IPP_OP_RELEASE_JOB);
        char uri[HTTP_MAX_URI];
        httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/jobs/%d", job.id);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        ippDelete(cupsDoRequest(http, request, "/jobs/"));
        // Any status up to IPP_STATUS_OK_CONFLICTING counts as success, so OK results with ignored
        // or substituted attributes also count.
        done = cupsLastError() <= IPP_STATUS_OK_CONFLICTING || done;
    });
    if (!done)
        m_error = QStringLiteral("no job %1 on %2 %3: %4")
                      .arg(title, queue, hold ? QStringLiteral("held") : QStringLiteral("released"),
                           QString::fromUtf8(cupsLastErrorString()));
    return done;
}

void PrivateCupsd::forEachJob(const QString &queue, int whichJobs,
                              const std::function<void(http_t *, const cups_job_t &)> &onJob)
{
    // A connection of its own: the process's default one may have been
    // opened before this fixture pointed the environment here.
    http_t *http = httpConnect2(QFile::encodeName(socketPath()).constData(), 0, nullptr, AF_UNSPEC,
                                HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    // Without a connection the callback never runs, and callers report that no job was found.
    if (!http)
        return;
    cups_job_t *jobs = nullptr;
    // A myjobs value of 0 lists every user's jobs, not only this user's.
    const int count = cupsGetJobs2(http, &jobs, queue.toUtf8().constData(), 0, whichJobs);
    for (int i = 0; i < count; ++i)
        onJob(http, jobs[i]);
    cupsFreeJobs(count, jobs);
    httpClose(http);
}

bool PrivateCupsd::forgetJobs()
{
    // cupsd keeps its jobs in memory and writes them back, so the files are only removed while it
    // is stopped.
    if (isRunning()) {
        m_error = QStringLiteral("cupsd still runs");
        return false;
    }
    QDir spool(m_dir.filePath(QStringLiteral("spool")));
    QStringList files;
    // Spool entries starting with c or d: the job control and data files. Files that are already
    // gone are skipped.
    for (const QString &name : spool.entryList({"c*", "d*"}, QDir::Files))
        files << spool.filePath(name);
    files << m_dir.filePath(QStringLiteral("cache/job.cache"));
    for (const QString &file : qAsConst(files)) {
        if (QFile::exists(file) && !QFile::remove(file)) {
            m_error = QStringLiteral("cannot remove %1").arg(file);
            return false;
        }
    }
    return true;
}

QString PrivateCupsd::jobAttribute(const QString &queue, const QString &title, const QString &attribute)
{
    http_t *http = httpConnect2(QFile::encodeName(socketPath()).constData(), 0, nullptr, AF_UNSPEC,
                                HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (!http)
        return QString();
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                     queue.toUtf8().constData());
    // A Get-Jobs request on the queue for all jobs, asking only for job-name and the wanted
    // attribute.
    ipp_t *request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    const QByteArray name = attribute.toUtf8();
    const char *const requested[] = {"job-name", name.constData()};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, requested);
    ipp_t *response = cupsDoRequest(http, request, "/");
    httpClose(http);
    if (!response)
        return QString();

    // Jobs follow one another, each a run of attributes ended by a separator.
    QString found;
    QString jobName;
    QString value;
    // Runs at the end of each job's attributes. The first job whose name equals the title wins,
    // and clearing value for each job means a matching job without the attribute yields an empty
    // string.
    const auto endOfJob = [&] {
        if (found.isEmpty() && jobName == title)
            found = value;
        jobName.clear();
        value.clear();
    };
    for (ipp_attribute_t *attr = ippFirstAttribute(response); attr; attr = ippNextAttribute(response)) {
        const char *attrName = ippGetName(attr);
        // An unnamed attribute is the separator between two jobs.
        if (!attrName) {
            endOfJob();
            continue;
        }
        // Attributes outside the job group, such as the operation group's charset and language,
        // are skipped.
        if (ippGetGroupTag(attr) != IPP_TAG_JOB)
            continue;
        char text[1024];
        // The value is formatted as text, cut to fit 1024 bytes.
        ippAttributeString(attr, text, sizeof text);
        if (name == attrName)
            value = QString::fromUtf8(text);
        else if (qstrcmp(attrName, "job-name") == 0)
            jobName = QString::fromUtf8(text);
    }
    // The last job has no separator after it, so it is closed here.
    endOfJob();
    ippDelete(response);
    return found;
}

bool PrivateCupsd::lpadmin(const QStringList &arguments)
{
    return runAdmin(m_lpadmin, arguments);
}

bool PrivateCupsd::runAdmin(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A timeout after 15 s, a crash or a non-zero exit code each fail. The message gives the
    // program's file name, its arguments and what it wrote to stderr.
    if (!process.waitForFinished(15000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QStringLiteral("%1 %2 failed: %3")
                      .arg(QFileInfo(program).fileName(), arguments.join(QLatin1Char(' ')),
                           QString::fromLocal8Bit(process.readAllStandardError()));
        return false;
    }
    return true;
}
