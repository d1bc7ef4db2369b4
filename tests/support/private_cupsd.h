#pragma once

#include <QMap>
#include <QProcess>

#include "test_child_process.h"
#include <QSet>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include <cups/cups.h>

#include <functional>

// A cupsd of the test's own: its configuration, spool, logs and the user's
// lpoptions (HOME points there while it runs) live in a temporary folder, and only a Unix socket in that
// folder listens. Start it before the first print call of the process:
// libcups reads where its server is once per thread. One per test program.
class PrivateCupsd
{
public:
    PrivateCupsd();
    ~PrivateCupsd();

    PrivateCupsd(const PrivateCupsd &) = delete;
    PrivateCupsd &operator=(const PrivateCupsd &) = delete;

    // Lines added to cupsd.conf from the next start on ("PreserveJobHistory
    // No", "MaxClients 20").
    void setDirectives(const QStringList &lines) { m_directives = lines; }
    // Writes the configuration, starts cupsd and waits until it answers.
    bool start();
    // SIGTERM, then waits for the process to end.
    void stop();

    bool isRunning() const;
    qint64 pid() const { return m_pid; }
    QString errorString() const { return m_error; }
    QString folder() const { return m_dir.path(); }
    QString socketPath() const;
    // Where libcups keeps this user's default options while the fixture runs.
    QString lpoptionsPath() const;

    // Queues that send their jobs to socket://127.0.0.1:port: start the
    // listener first, or the backend waits seconds before it tries again.
    bool addRawQueue(const QString &name, quint16 port);
    bool addPpdQueue(const QString &name, const QString &ppdPath, quint16 port);
    // A queue on a driver the system lists (lpinfo -m), with default
    // options of the driver ("PageSize=w288h432").
    bool addModelQueue(const QString &name, const QString &model, quint16 port, const QStringList &options = {});

    // The queue refuses every new job (as cupsreject makes it), or takes
    // them again.
    bool setAcceptingJobs(const QString &name, bool accepting);

    // The queue holds its jobs instead of printing them (as cupsdisable
    // leaves it), or prints them again.
    bool setPrinting(const QString &name, bool printing);
    bool deleteQueue(const QString &name);
    // The scheduler's default queue.
    bool setDefaultQueue(const QString &name);

    // The titles of every job the queue was given, finished ones included.
    QStringList jobTitles(const QString &queue);
    // An attribute of the queue's job of that title as the spooler keeps it
    // ("sides" -> "two-sided-long-edge"), finished jobs included; empty when
    // there is no such job or it lacks the attribute.
    QString jobAttribute(const QString &queue, const QString &title, const QString &attribute);
    // Cancels the queue's unfinished job of that title.
    bool cancelJob(const QString &queue, const QString &title);
    // Holds the queue's unfinished job of that title until released, or
    // releases it.
    bool holdJob(const QString &queue, const QString &title, bool hold);
    // While stopped: the next start knows none of the jobs so far, as a
    // scheduler that lost its spool does, and gives their ids out again.
    bool forgetJobs();

    // Set (as the full test run sets it) when a missing cupsd must fail the
    // tests instead of skipping them.
    static bool isRequired();

private:
    bool writeConfiguration();
    bool waitUntilAnswering(int timeoutMs);
    bool lpadmin(const QStringList &arguments);
    void forEachJob(const QString &queue, int whichJobs, const std::function<void(http_t *, const cups_job_t &)> &onJob);
    bool runAdmin(const QString &program, const QStringList &arguments);
    void pointProcessAt(bool on);

    QTemporaryDir m_dir;
    QStringList m_directives;
    TestChildProcess m_process;
    QString m_lpadmin;
    qint64 m_pid = 0;
    QString m_error;
    QMap<QByteArray, QByteArray> m_savedEnvironment;
    QSet<QByteArray> m_unsetEnvironment;
};

// In initTestCase: starts the fixture, or skips every test of the program
// with the reason (fails instead when a cupsd is required).
#define ZR_START_PRIVATE_CUPSD(cupsd)                                                                      \
    do {                                                                                                   \
        if (!(cupsd).start()) {                                                                            \
            const QByteArray reason = "no private cupsd: " + (cupsd).errorString().toUtf8();               \
            if (PrivateCupsd::isRequired())                                                                \
                QFAIL(reason.constData());                                                                 \
            QSKIP(reason.constData());                                                                     \
        }                                                                                                  \
    } while (false)
