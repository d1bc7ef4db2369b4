/*
 * Tests drive UpdateService against a ScriptedHttpServer on loopback TLS, with a temporary program
 * folder and an "Update" settings group that is wiped before each test. The service's clock is a
 * lambda reading m_now, so tests move time by assigning m_now and calling onTimeout by hand
 * instead of waiting. Each test routes the version list path and any descriptor or installer paths
 * before it builds the service. It then observes the outcome through signal spies on checkResult,
 * sendPromptUpdate and updateExit, through captured log lines, and through the server's per-path
 * request counts.
 */
#include "gateway_fixture.h"
#include "configuration.h"
#include "global.h"
#include "log_capture.h"
#include "remote_file.h"
#include "scripted_http_server.h"
#include "server_configuration.h"
#include "settings_store.h"
#include "temp_program_folder.h"
#include "update_process.h"
#include "update_service.h"
#include "update_task.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

using Response = ScriptedHttpServer::Response;
// Registering Response as a metatype lets it serve as a QTest data column in endsWithoutTask_data.
Q_DECLARE_METATYPE(Response)

namespace {

const QString kListPath = QStringLiteral("/zarizaz-arire/client/versions.xml");

// Settings store that tests edit and that init clears under "Update".
SettingsStore *settings()
{
    return Configuration::instance()->settings();
}

// Writes the gateway entries (pointing at host) and, unless empty, update/host.
void writeServices(const QString &host, const QString &updateHost)
{
    GatewayFixture::write(host, host);
    // The QSettings object writes its value back when it is destroyed at the end of the function.
    QSettings file(ServicesConfig::filePath(), QSettings::IniFormat);
    if (!updateHost.isEmpty())
        file.setValue("update/host", updateHost);
}

QByteArray versionList(const QByteArray &version, const QByteArray &hotfixUrl)
{
    return "<?xml version=\"1.0\"?>\n<versions>\n  <version type=\"release\" version=\"" + version
           + "\" hotfixUrl=\"" + hotfixUrl + "\" detail=\"notes\"/>\n</versions>\n";
}

// With no files argument the file list is empty, so a task built on it has nothing to download.
QByteArray descriptor(const QByteArray &files = {})
{
    return "<hotfix><files>" + files + "</files></hotfix>";
}

} // namespace

// The update service against a loopback update host over TLS.
class TestUpdateService : public QObject
{
    Q_OBJECT

private:
    // Program folder the Global paths point into while the tests run.
    TempProgramFolder m_program;
    // One server answers the gateway, the version list, the descriptors and the installer.
    ScriptedHttpServer m_server;
    QNetworkAccessManager m_network;
    QString m_host;
    // Fake current time in milliseconds returned by clock(); init resets it to 0.
    qint64 m_now = 0;

    // The lambda captures this, so it reads whatever m_now holds at each tick.
    UpdateService::Clock clock()
    {
        return [this] { return m_now; };
    }

    // Returned as bytes so it can be spliced straight into XML bodies.
    QByteArray url(const QString &path) const
    {
        return m_server.url(path).toString().toUtf8();
    }

    // Waits up to 10 s of event-loop time and returns false on timeout, so callers can assert on
    // the result.
    static bool waitUntilIdle(const UpdateService &service)
    {
        return QTest::qWaitFor([&] { return !service.isChecking(); }, 10000);
    }

private slots:
    void initTestCase()
    {
        m_program.useAllUsersProfile();
        QVERIFY(m_server.startTrustedTls());
        RemoteFile::setWatchdogInterval(3000);
        // The update host is the same loopback server, addressed with its ephemeral port.
        m_host = QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort());
        writeServices(m_host, m_host);
        // The configuration call gets an empty answer and waits half an hour.
        m_server.route(GatewayFixture::path,
                       Response::ok("{\"velmora_waybillprint_clientupdate_getconfig_response\":"
                                    "{\"result\":{\"data\":{}}}}",
                                    "application/json"));
    }

    void init()
    {
        // Clears update_server_url and checkInterval left by earlier tests, then resets request
        // counts and the clock.
        settings()->remove("Update");
        m_server.clearRequests();
        m_now = 0;
    }

    void cleanup()
    {
        // Removes what a hotfix wrote, so a later test never finds its files already present and
        // skips a download.
        QDir(Global::hotfixPath()).removeRecursively();
        QFile::remove(Global::programPath() + "/version.xml");
    }

    // Construction alone logs the machine bucket, takes the default interval of 1800 s and makes
    // one gateway request through a serverConfiguration owned by the service. It starts no check
    // and no poll timer.
    void constructionStartsConfiguration()
    {
        LogCapture log;
        UpdateService service(&m_network, nullptr, clock());
        QVERIFY(log.contains(QStringLiteral("update hash code : %1").arg(Global::machineBucket100())));
        QCOMPARE(service.checkInterval(), 1800);
        QVERIFY(service.serverConfiguration());
        QCOMPARE(service.serverConfiguration()->parent(), &service);
        QTRY_COMPARE(m_server.requestCount(GatewayFixture::path), 1);
        QVERIFY(!service.isChecking());
        QVERIFY(!service.pollTimer()->isActive());
    }

    void listUrl()
    {
        // With no update_server_url the URL is built from update/host; once one is stored, it is
        // returned unchanged.
        QCOMPARE(UpdateService::versionListUrl(), "https://" + m_host + kListPath);
        settings()->setValue("Update/update_server_url", "https://elsewhere.invalid/list.xml");
        QCOMPARE(UpdateService::versionListUrl(), QStringLiteral("https://elsewhere.invalid/list.xml"));
    }

    // A check that ends without a task: checkResult, then the check is gone.
    void endsWithoutTask_data()
    {
        // The rows are a 404 status, a release that is not newer, a list with no release entry,
        // and a body one byte over MaxListBytes, which the log gives as 1048576.
        QTest::addColumn<Response>("answer");
        QTest::addColumn<QString>("logged");
        QTest::newRow("404") << Response::withStatus(404) << "httpStatus = 404";
        QTest::newRow("up to date") << Response::ok(versionList("0.4.9.9", "https://x/v.xml"))
                                    << "Current version is up to date: \"0.4.9.9\" status: 0";
        QTest::newRow("no release entry") << Response::ok("<versions><v type=\"beta\" version=\"1.0.0.0\"/></versions>")
                                          << "Versions downloaded successfully.";
        QTest::newRow("too large") << Response::ok(QByteArray(int(UpdateProcess::MaxListBytes) + 1, ' '))
                                   << "larger than the limit of 1048576 bytes";
    }

    void endsWithoutTask()
    {
        QFETCH(Response, answer);
        QFETCH(QString, logged);
        // The route is set before construction so the first check meets it.
        m_server.route(kListPath, answer);
        UpdateService service(&m_network, nullptr, clock());
        QSignalSpy result(&service, &UpdateService::checkResult);
        QSignalSpy prompt(&service, &UpdateService::sendPromptUpdate);
        LogCapture log;
        service.checkUpdate();
        QVERIFY(service.isChecking());
        // The check is still in flight when checkUpdate returns; checkResult then arrives once and
        // isChecking falls back to false.
        QVERIFY(result.wait(5000));
        QCOMPARE(result.size(), 1);
        QVERIFY(!service.isChecking());
        QVERIFY(log.contains("Update checking finished"));
        QVERIFY2(log.contains(logged), qPrintable(log.lines().join('\n')));
        QCOMPARE(prompt.size(), 0);
        // One list request per check: none of these endings is retried.
        QCOMPARE(m_server.requestCount(kListPath), 1);
    }

    void plainHttpListRefused()
    {
        ScriptedHttpServer plain;
        QVERIFY(plain.start());
        plain.route("/versions.xml", Response::ok(versionList("0.5.0.0", "")));
        // Points the list URL at a plain-http server on another port.
        settings()->setValue("Update/update_server_url", plain.url("/versions.xml").toString());
        UpdateService service(&m_network, nullptr, clock());
        QSignalSpy result(&service, &UpdateService::checkResult);
        LogCapture log;
        service.checkUpdate();
        // checkResult is already counted right after checkUpdate returns, so the refusal happens
        // before any network work.
        QCOMPARE(result.size(), 1);
        QVERIFY(!service.isChecking());
        QVERIFY(log.contains("Refused to download the version list without https:"));
        // Gives any stray request time to reach the plain server before asserting that none did.
        QTest::qWait(100);
        QCOMPARE(plain.requestCount("/versions.xml"), 0);
    }

    void missingHostFailsOnce()
    {
        // An empty second argument leaves update/host unwritten.
        writeServices(m_host, QString());
        UpdateService service(&m_network, nullptr, clock());
        QSignalSpy result(&service, &UpdateService::checkResult);
        LogCapture log;
        // Both checks end with checkResult, but the missing host is logged only once.
        service.checkUpdate();
        service.checkUpdate();
        // Puts update/host back for the tests that follow, since init does not reset the services
        // file.
        writeServices(m_host, m_host);
        QCOMPARE(result.size(), 2);
        QVERIFY(!service.isChecking());
        QCOMPARE(log.lines().filter("update/host").size(), 1);
        QCOMPARE(m_server.requestCount(kListPath), 0);
    }

    void silentHotfixAppliesAtOnce()
    {
        m_server.route(kListPath, Response::ok(versionList("0.4.9.10", url("/hf1/version.xml"))));
        m_server.route("/hf1/version.xml", Response::ok(descriptor()));
        UpdateService service(&m_network, nullptr, clock());
        QSignalSpy exit(&service, &UpdateService::updateExit);
        QSignalSpy prompt(&service, &UpdateService::sendPromptUpdate);
        QSignalSpy result(&service, &UpdateService::checkResult);
        // start arms a repeating timer of PollIntervalMs and runs a check at once. A hotfix with
        // no files is applied without a prompt: the descriptor is copied to version.xml and
        // updateExit is raised, with no checkResult.
        service.start();
        QCOMPARE(service.pollTimer()->interval(), UpdateService::PollIntervalMs);
        QVERIFY(service.pollTimer()->isActive());
        QVERIFY(!service.pollTimer()->isSingleShot());
        QVERIFY(exit.wait(5000));
        QCOMPARE(readFileBytes(Global::programPath() + "/version.xml"), descriptor());
        QVERIFY(waitUntilIdle(service));
        QCOMPARE(prompt.size(), 0);
        QCOMPARE(result.size(), 0);
        QCOMPARE(exit.size(), 1);
    }

    void promptWaitsAndLaterOffersAgain()
    {
        const QByteArray library = "library";
        // Hex MD5 of the served bytes, so the downloaded a.dll passes its check.
        const QByteArray md5 = QCryptographicHash::hash(library, QCryptographicHash::Md5).toHex();
        m_server.route(kListPath, Response::ok(versionList("0.4.9.8", url("/hf2/version.xml"))));
        m_server.route("/hf2/version.xml", Response::ok(descriptor("<f name=\"a.dll\" md5=\"" + md5 + "\"/>")));
        m_server.route("/hf2/a.dll", Response::ok(library));

        UpdateService service(&m_network, nullptr, clock());
        QSignalSpy prompt(&service, &UpdateService::sendPromptUpdate);
        QSignalSpy exit(&service, &UpdateService::updateExit);
        service.start(); // silent, but a step back is put to the user
        QVERIFY(prompt.wait(5000));
        QCOMPARE(m_server.requestCount("/hf2/a.dll"), 1);
        // The prompt carries the task itself; its detail comes from the list entry's detail
        // attribute.
        auto *task = prompt.at(0).at(0).value<UpdateTask *>();
        QVERIFY(task);
        QCOMPARE(task->detail(), QStringLiteral("notes"));

        // While the prompt is open the service stays checking. Of the three attempts below, two
        // reach the in-progress guard, and none sends a second list request.
        QVERIFY(service.isChecking());
        LogCapture log;
        service.checkUpdate();
        service.onTimeout();
        // At 1800 × 1000 ms a periodic check is due.
        m_now = qint64(service.checkInterval()) * 1000;
        service.onTimeout();
        QCOMPARE(log.lines().filter("There was an update process already in progress.").size(), 2);
        QCOMPARE(m_server.requestCount(kListPath), 1);

        // QPointer turns null when the task is deleted, which happens asynchronously after
        // "Later", hence QTRY_VERIFY.
        QPointer<UpdateTask> later(task);
        task->onFinished(); // "Later"
        QVERIFY(!service.isChecking());
        QTRY_VERIFY(!later);

        // The new check fetches the list and the descriptor again, but a.dll is still requested
        // only once because the copy kept in the hotfix folder matches its MD5.
        service.checkUpdate();
        QVERIFY(prompt.wait(5000));
        QCOMPARE(prompt.size(), 2);
        QCOMPARE(m_server.requestCount(kListPath), 2);
        QCOMPARE(m_server.requestCount("/hf2/version.xml"), 2);
        QCOMPARE(m_server.requestCount("/hf2/a.dll"), 1);
        QCOMPARE(exit.size(), 0);
        // Accepting the second prompt applies the hotfix: updateExit once, and the check is over.
        prompt.at(1).at(0).value<UpdateTask *>()->onUpdate();
        QCOMPARE(exit.size(), 1);
        QVERIFY(!service.isChecking());
    }

    // An upgrade to a higher version applies silently; a step back is put to the user.
    void silentUpgrade_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<bool>("prompts");
        QTest::newRow("status 3 applies") << QByteArray("0.5.0.0") << false;
        QTest::newRow("status 4 prompts") << QByteArray("0.3.9.9") << true;
    }

    void silentUpgrade()
    {
        QFETCH(QByteArray, version);
        QFETCH(bool, prompts);
        const QString argsFile = m_program.filePath("installer-args");
        // A file left by the other row must not satisfy the QTRY_COMPARE below.
        QFile::remove(argsFile);
        // The installer is a shell script that records its arguments in argsFile, so the test can
        // see how it was launched.
        const QByteArray installer = "#!/bin/sh\necho \"$@\" > '" + argsFile.toUtf8() + "'\n";
        const QByteArray md5 = QCryptographicHash::hash(installer, QCryptographicHash::Md5).toHex();
        m_server.route("/setup", Response::ok(installer));
        // An entry with installerUrl and installerMd5 instead of a hotfixUrl makes the service
        // download an installer.
        m_server.route(kListPath, Response::ok("<versions><v type=\"release\" version=\"" + version
                                               + "\" installerUrl=\"" + url("/setup") + "\" installerMd5=\""
                                               + md5 + "\"/></versions>"));

        UpdateService service(&m_network, nullptr, clock());
        QSignalSpy prompt(&service, &UpdateService::sendPromptUpdate);
        QSignalSpy exit(&service, &UpdateService::updateExit);
        service.start();
        if (prompts) {
            QVERIFY(prompt.wait(5000));
            QVERIFY(service.isChecking());
            prompt.at(0).at(0).value<UpdateTask *>()->onFinished();
        } else {
            // The silent path runs the installer with "/S" as its only argument.
            QTRY_COMPARE(readFileBytes(argsFile), QByteArray("/S\n"));
            QCOMPARE(prompt.size(), 0);
        }
        QVERIFY(waitUntilIdle(service));
        QCOMPARE(exit.size(), 0);
        // In both rows the served installer ends up in the installer folder, and updateExit is
        // never raised.
        QCOMPARE(readFileBytes(Global::installerPath() + "/ZRPrintSetup.exe"), installer);
    }

    void pollAfterInterval_data()
    {
        QTest::addColumn<int>("interval");
        // 0 leaves checkInterval unset so 1800 s applies; 90000 s is more than a day and is kept
        // as given.
        QTest::newRow("default half hour") << 0;
        QTest::newRow("more than a day") << 90000;
    }

    void pollAfterInterval()
    {
        QFETCH(int, interval);
        if (interval > 0)
            settings()->setValue("Update/checkInterval", interval);
        m_server.route(kListPath, Response::withStatus(404));
        UpdateService service(&m_network, nullptr, clock());
        const qint64 intervalMs = qint64(interval > 0 ? interval : 1800) * 1000;
        QCOMPARE(service.checkInterval() * qint64(1000), intervalMs);
        service.start();
        // The check that start runs keeps going; waitUntilIdle lets it end before the hand-driven
        // ticks.
        service.pollTimer()->stop(); // ticks are driven by hand
        QVERIFY(waitUntilIdle(service));

        // Ticks every 10 s; the check comes at the first one after the interval.
        auto tickAt = [&](qint64 ms) {
            m_now = ms;
            service.onTimeout();
            const bool started = service.isChecking();
            return started && waitUntilIdle(service);
        };
        QVERIFY(!tickAt(10000));
        QVERIFY(!tickAt(intervalMs - 1));
        // A manual check leaves the periodic ones in step.
        service.checkUpdate();
        QVERIFY(waitUntilIdle(service));
        // This tick is due because the manual check did not move the schedule. The next one is due
        // one interval after this tick: with 1800 s, not at 3,604,999 ms but at 3,605,000 ms.
        QVERIFY(tickAt(intervalMs + 5000));
        QVERIFY(!tickAt(intervalMs + 10000));
        QVERIFY(!tickAt(2 * intervalMs + 4999));
        QVERIFY(tickAt(2 * intervalMs + 5000));
        // Four list requests: start, the manual check and the two due ticks.
        QCOMPARE(m_server.requestCount(kListPath), 4);
    }
};

QTEST_MAIN(TestUpdateService)
#include "tst_update_service.moc"
