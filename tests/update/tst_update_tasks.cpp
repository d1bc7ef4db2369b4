/*
 * Tests drive HotfixTask and UpgradeTask directly against a TLS ScriptedHttpServer inside a
 * temporary program folder. A hotfix task fetches its descriptor, resolves each file name against
 * the descriptor's URL into the hotfix folder, downloads and MD5-checks the files, then prompts.
 * After the prompt, onUpdate writes the descriptor to version.xml and raises updateExit, while
 * onFinished only ends the task. An upgrade task downloads the installer to a fixed file, prompts,
 * and runs it on onUpdate without raising updateExit. Cleanup removes the hotfix folder and
 * version.xml, so each test starts with nothing downloaded.
 */
#include "global.h"
#include "hotfix_task.h"
#include "log_capture.h"
#include "remote_file.h"
#include "scripted_http_server.h"
#include "temp_program_folder.h"
#include "upgrade_task.h"

#include <QCryptographicHash>
#include <QDir>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using Response = ScriptedHttpServer::Response;

namespace {

QByteArray md5Of(const QByteArray &data)
{
    // Lower-case hex, as toHex gives; hotfixEndToEnd upper-cases one value to show that case is
    // ignored.
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// Each (name, md5) pair becomes one file element; extra is spliced in before the files element,
// and the note attribute carries non-ASCII text.
QByteArray descriptor(const QList<QPair<QByteArray, QByteArray>> &entries, const QByteArray &extra = {})
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hotfix note=\"修复 Ünïcode\">\n" + extra
                     + "<files>\n";
    for (const auto &entry : entries)
        xml += "  <file name=\"" + entry.first + "\" md5=\"" + entry.second + "\"/>\n";
    return xml + "</files>\n</hotfix>\n";
}

} // namespace

class TestUpdateTasks : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_program;
    ScriptedHttpServer m_server;
    // One manager shared by every task built in these tests.
    QNetworkAccessManager m_nam;

    // Runs a hotfix task until it prompts or finishes; returns "prompt",
    // "finished" or "timeout".
    static QString runUntilReady(HotfixTask &task)
    {
        QSignalSpy prompt(&task, &UpdateTask::sendPromptUpdate);
        QSignalSpy finished(&task, &UpdateTask::finished);
        task.start();
        QElapsedTimer timer;
        timer.start();
        // Polls every 20 ms for up to 5 s rather than waiting on one spy, since either signal may
        // end the run.
        while (prompt.isEmpty() && finished.isEmpty() && timer.elapsed() < 5000)
            QTest::qWait(20);
        // "both" is its own result, so a task that prompts and also finishes fails a comparison
        // against "prompt".
        if (!prompt.isEmpty())
            return finished.isEmpty() ? "prompt" : "both";
        return finished.isEmpty() ? "timeout" : "finished";
    }

private slots:
    void initTestCase()
    {
        m_program.useAllUsersProfile();
        QVERIFY(m_server.startTrustedTls());
        RemoteFile::setWatchdogInterval(2000);
    }

    void cleanup()
    {
        QDir(Global::hotfixPath()).removeRecursively();
        QFile::remove(Global::programPath() + "/version.xml");
        // Cleared here because there is no init step.
        m_server.clearRequests();
    }

    void fileUrlsAndOrder()
    {
        // Two files elements with another element between them are both read, in document order.
        const QByteArray xml = "<root><files><f name=\"bin/a.dll\" md5=\"1\"/></files><other/>"
                               "<files><f name=\"b.dll\" md5=\"2\"/></files></root>";
        LogCapture log;
        HotfixTask task(m_server.url("/x/y/version.xml").toString(), "notes", &m_nam);
        QVERIFY(task.parseVersionInner(xml));
        const QStringList added = log.lines().filter("Adding file to be downloaded:");
        QCOMPARE(added.size(), 2);
        // Names resolve against the descriptor's directory: bin/a.dll under /x/y/version.xml
        // becomes /x/y/bin/a.dll and is saved at hotfixPath/bin/a.dll.
        QVERIFY(added.at(0).contains(m_server.url("/x/y/bin/a.dll").toString()));
        QVERIFY(added.at(0).contains(Global::hotfixPath() + "/bin/a.dll"));
        QVERIFY(added.at(1).contains(m_server.url("/x/y/b.dll").toString()));

        // A descriptor address with no directory part leaves the name as it stands, "a.dll".
        HotfixTask bare("version.xml", "notes", &m_nam);
        // Drains the lines logged so far, so first() below sees only the bare task's entry.
        log.take();
        QVERIFY(bare.parseVersionInner("<r><files><f name=\"a.dll\" md5=\"1\"/></files></r>"));
        QVERIFY(log.lines().filter("Adding file to be downloaded:").first().contains("downloaded: \"a.dll\" "));
    }

    void hotfixEndToEnd()
    {
        const QByteArray a = "library a", b = "library b";
        // a.dll's MD5 is given in upper case and still matches.
        const QByteArray xml = descriptor({{"bin/a.dll", md5Of(a).toUpper()}, {"b.dll", md5Of(b)}});
        m_server.route("/hf/version.xml", Response::ok(xml, "application/xml"));
        m_server.route("/hf/bin/a.dll", Response::ok(a));
        m_server.route("/hf/b.dll", Response::ok(b));

        // An old, read-only descriptor in the program folder.
        const QString target = Global::programPath() + "/version.xml";
        {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old descriptor");
        }
        // Even with the old file read-only for its owner, onUpdate still leaves the new descriptor
        // in its place.
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner));

        HotfixTask task(m_server.url("/hf/version.xml").toString(), "notes", &m_nam);
        QCOMPARE(runUntilReady(task), QString("prompt"));
        QCOMPARE(readFileBytes(Global::hotfixPath() + "/bin/a.dll"), a);
        QCOMPARE(readFileBytes(Global::hotfixPath() + "/b.dll"), b);

        QSignalSpy exit(&task, &UpdateTask::updateExit);
        QSignalSpy finished(&task, &UpdateTask::finished);
        // updateExit and finished are both raised before onUpdate returns, and version.xml gets
        // the served bytes unchanged.
        task.onUpdate();
        QCOMPARE(exit.size(), 1);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(readFileBytes(target), xml);

        // "Later" on a second task: the files already there are not fetched again.
        m_server.clearRequests();
        HotfixTask again(m_server.url("/hf/version.xml").toString(), "notes", &m_nam);
        // Both files are already in the hotfix folder with matching MD5s, so only the descriptor
        // is requested.
        QCOMPARE(runUntilReady(again), QString("prompt"));
        QCOMPARE(m_server.requestCount("/hf/bin/a.dll"), 0);
        QCOMPARE(m_server.requestCount("/hf/b.dll"), 0);
        QSignalSpy later(&again, &UpdateTask::finished);
        QSignalSpy noExit(&again, &UpdateTask::updateExit);
        // "Later" raises finished only.
        again.onFinished();
        QCOMPARE(later.size(), 1);
        QCOMPARE(noExit.size(), 0);
    }

    void hotfixFailures_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("plainHttp");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("logged");

        // A file whose bytes do not match its MD5 ends the task with no prompt.
        QTest::newRow("bad md5") << descriptor({{"c.dll", md5Of("something else")}}) << false
                                 << "finished" << "Corrupted remote file downloaded";
        // An empty file list still prompts, with nothing to fetch.
        QTest::newRow("no entries") << descriptor({}) << false << "prompt" << "Files downloaded: true";
        // Names that climb out of the hotfix folder, absolute names and percent-escaped dot
        // segments all reject the whole descriptor.
        QTest::newRow("traversal") << descriptor({{"../../evil.so", md5Of("library c")}}) << false
                                   << "finished" << "Failed to load version xml.";
        QTest::newRow("absolute name") << descriptor({{"/tmp/evil.so", md5Of("library c")}}) << false
                                       << "finished" << "Failed to load version xml.";
        QTest::newRow("escaped traversal") << descriptor({{"%2e%2e/%2e%2e/evil.so", md5Of("library c")}}) << false
                                           << "finished" << "Failed to load version xml.";
        // An unclosed tag is not XML.
        QTest::newRow("not xml") << QByteArray("<files") << false << "finished"
                                 << "Failed to load version xml.";
        // The descriptor on the plain server is refused before any request, as plain's request
        // count of 0 confirms.
        QTest::newRow("plain http") << descriptor({}) << true << "finished"
                                    << "Refused to download a hotfix descriptor without https:";
    }

    void hotfixFailures()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, plainHttp);
        QFETCH(QString, outcome);
        QFETCH(QString, logged);

        ScriptedHttpServer plain;
        QVERIFY(plain.start());
        // Both servers serve the same routes, so only the scheme differs between rows.
        for (ScriptedHttpServer *server : {&m_server, &plain}) {
            server->route("/f/version.xml", Response::ok(xml));
            server->route("/f/c.dll", Response::ok("library c"));
        }
        LogCapture log;
        HotfixTask task((plainHttp ? plain : m_server).url("/f/version.xml").toString(), "", &m_nam);
        QCOMPARE(runUntilReady(task), outcome);
        QVERIFY2(log.contains(logged), qPrintable(log.lines().join('\n')));
        QCOMPARE(plain.requestCount("/f/version.xml"), 0);
        // No request for a path outside /f and no file outside the hotfix folder, whatever the
        // row.
        QCOMPARE(m_server.requestCount("/evil.so"), 0);
        QVERIFY(!QFile::exists(m_program.filePath("evil.so")));
    }

    // A link in place of the descriptor is replaced, its target untouched.
    void descriptorNeverWrittenThroughALink()
    {
        m_server.route("/l/version.xml", Response::ok(descriptor({})));
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath("kept.xml");
        {
            QFile kept(target);
            QVERIFY(kept.open(QIODevice::WriteOnly));
            kept.write("kept");
        }
        const QString descriptorFile = Global::programPath() + "/version.xml";
        // version.xml starts as a symbolic link to kept.xml in another temporary directory.
        QVERIFY(QFile::link(target, descriptorFile));
        HotfixTask task(m_server.url("/l/version.xml").toString(), "", &m_nam);
        QCOMPARE(runUntilReady(task), QString("prompt"));
        QSignalSpy exit(&task, &UpdateTask::updateExit);
        task.onUpdate();
        QCOMPARE(exit.size(), 1);
        QCOMPARE(readFileBytes(target), QByteArray("kept"));
        QVERIFY(!QFileInfo(descriptorFile).isSymLink());
        QCOMPARE(readFileBytes(descriptorFile), descriptor({}));
    }

    void emptyDescriptorWritesNothing()
    {
        HotfixTask task(m_server.url("/none/version.xml").toString(), "", &m_nam);
        LogCapture log;
        QSignalSpy exit(&task, &UpdateTask::updateExit);
        QSignalSpy finished(&task, &UpdateTask::finished);
        // A task that was never started has no descriptor data: it logs that, finishes without
        // updateExit and writes no file.
        task.onUpdate();
        QCOMPARE(exit.size(), 0);
        QCOMPARE(finished.size(), 1);
        QVERIFY(log.contains("Invalid hotfix data."));
        QVERIFY(!QFile::exists(Global::programPath() + "/version.xml"));
    }

    void upgrade()
    {
        const QString argsFile = m_program.filePath("installer-args");
        // Shell script that records its arguments in argsFile.
        const QByteArray installer = "#!/bin/sh\necho \"$@\" > '" + argsFile.toUtf8() + "'\n";
        m_server.route("/setup", Response::ok(installer));

        UpgradeTask task(m_server.url("/setup").toString(), QString(md5Of(installer)), "notes", &m_nam);
        QSignalSpy prompt(&task, &UpdateTask::sendPromptUpdate);
        task.start();
        QVERIFY(prompt.wait(5000));
        QCOMPARE(readFileBytes(task.installerFile()), installer);
        // The installer path does not depend on the URL.
        QCOMPARE(task.installerFile(), Global::installerPath() + "/ZRPrintSetup.exe");

        // Already there with its MD5: no request at all.
        m_server.clearRequests();
        UpgradeTask again(m_server.url("/setup").toString(), QString(md5Of(installer)), "", &m_nam);
        QSignalSpy promptAgain(&again, &UpdateTask::sendPromptUpdate);
        again.start();
        // With the installer already present the prompt comes during start itself, without
        // waiting.
        QCOMPARE(promptAgain.size(), 1);
        QCOMPARE(m_server.requestCount("/setup"), 0);

        QSignalSpy exit(&again, &UpdateTask::updateExit);
        QSignalSpy finished(&again, &UpdateTask::finished);
        // Running the installer raises finished but not updateExit; it receives "/S" alone, and
        // QTRY waits for it to run in its own process.
        again.onUpdate();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(exit.size(), 0);
        QTRY_COMPARE(readFileBytes(argsFile), QByteArray("/S\n"));
    }

    void upgradeDownloadFails()
    {
        m_server.route("/broken-setup", Response::withStatus(500));
        // A 500 status fails the download before any MD5 comparison, so the task finishes with no
        // prompt.
        UpgradeTask task(m_server.url("/broken-setup").toString(), "0123", "", &m_nam);
        LogCapture log;
        QSignalSpy finished(&task, &UpdateTask::finished);
        QSignalSpy prompt(&task, &UpdateTask::sendPromptUpdate);
        task.start();
        QVERIFY(finished.wait(5000));
        QCOMPARE(prompt.size(), 0);
        QVERIFY(log.contains("Failed to download installer file."));
    }
};

QTEST_MAIN(TestUpdateTasks)
#include "tst_update_tasks.moc"
