/*
 * Tests the proxy, update and debug settings sections, each read and written through a
 * SettingsStore file in a TempProgramFolder. A LogCapture made in initTestCase collects every
 * message, and cleanup fails a test whose log shows the password. Proxy tests map stored keys to a
 * QNetworkProxy and check that setProxy drops older keys and stores the password protected by a
 * key file beside the settings. They also check that the password reads empty when the key is
 * wrong or too open, and that applyProxy installs the proxy program-wide. The rest cover update
 * precedence, defaults and the shared store of Configuration's sections.
 */
#include "configuration.h"
#include "data_protection.h"
#include "log_capture.h"
#include "debug_config.h"
#include "no_driver_printer_config.h"
#include "proxy_config.h"
#include "scripted_http_server.h"
#include "temp_program_folder.h"
#include "update_config.h"

#include <QFile>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QtTest>

#include <sys/stat.h>

namespace {

// The password used throughout; cleanup fails any test in whose log it appears.
const QByteArray secret = "s3cret";

} // namespace

class TestProxyUpdateDebugSettings : public QObject
{
    Q_OBJECT

    // Made in initTestCase: QtTest installs its own handler when it starts.
    std::unique_ptr<LogCapture> m_log;

private slots:
    void initTestCase() { m_log = std::make_unique<LogCapture>(); }

    void cleanup()
    {
        // take() empties the capture, so each test's lines are checked once and do not carry into
        // the next test.
        for (const QString &line : m_log->take())
            QVERIFY2(!line.contains(secret), qPrintable(line));
    }

    void proxyFromStoredKeys_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");

        // An empty group reads as no proxy, host "localhost", port 3128 and no account.
        QTest::newRow("empty group") << QByteArray() << int(QNetworkProxy::NoProxy) << "localhost" << 3128 << "" << "";
        // mainType 1 selects the system's proxy: DefaultProxy with empty host, port 0 and no user,
        // whatever type, host and user say.
        QTest::newRow("mainType 1 is the system's")
            << QByteArray("mainType=1\ntype=3\nhost=proxy\nport=8080\nuser=u\n")
            << int(QNetworkProxy::DefaultProxy) << "" << 0 << "" << "";
        QTest::newRow("mainType 7 is the system's")
            << QByteArray("mainType=7\n") << int(QNetworkProxy::DefaultProxy) << "" << 0 << "" << "";
        // mainType 0 means no proxy even though type 3 is stored, and the host is not read.
        QTest::newRow("mainType 0 is none whatever type says")
            << QByteArray("mainType=0\ntype=3\nhost=proxy\n") << int(QNetworkProxy::NoProxy) << "" << 0 << "" << "";
        // With mainType 2, type 3 gives HttpProxy, and ip wins over host, so the host is 10.1.2.3.
        QTest::newRow("mainType 2 takes ip before host")
            << QByteArray("mainType=2\ntype=3\nip=10.1.2.3\nhost=proxy\nport=8080\nuser=u\npassword=old\n")
            << int(QNetworkProxy::HttpProxy) << "10.1.2.3" << 8080 << "u" << "old";
        // needAccount=false empties both user and password although both are stored.
        QTest::newRow("needAccount false hides the account")
            << QByteArray("type=1\nhost=socks\nport=1080\nneedAccount=false\nuser=u\npassword=old\n")
            << int(QNetworkProxy::Socks5Proxy) << "socks" << 1080 << "" << "";
        // With no host or port stored, the defaults localhost and 3128 stay while the account is
        // shown.
        QTest::newRow("needAccount true")
            << QByteArray("type=3\nneedAccount=true\nuser=u\npassword=old\n")
            << int(QNetworkProxy::HttpProxy) << "localhost" << 3128 << "u" << "old";
        // Without mainType the type key alone decides; 4 gives HttpCachingProxy, and the password
        // is empty because none is stored.
        QTest::newRow("current keys")
            << QByteArray("type=4\nhost=cache\nport=3129\nuser=u\n")
            << int(QNetworkProxy::HttpCachingProxy) << "cache" << 3129 << "u" << "";
        // An unknown type gives no proxy, yet the host is still read and the port keeps its
        // default of 3128.
        QTest::newRow("unknown type is no proxy")
            << QByteArray("type=42\nhost=proxy\n") << int(QNetworkProxy::NoProxy) << "proxy" << 3128 << "" << "";
    }

    void proxyFromStoredKeys()
    {
        QFETCH(QByteArray, ini);
        TempProgramFolder folder;
        // The [Proxy] header is prefixed so every row's keys fall in that group.
        SettingsStore settings(folder.writeFile("p.ini", "[Proxy]\n" + ini));
        const QNetworkProxy proxy = ProxyConfig(&settings).proxy();
        // QTEST compares against the column of that name in the current data row.
        QTEST(int(proxy.type()), "type");
        QTEST(proxy.hostName(), "host");
        QTEST(int(proxy.port()), "port");
        QTEST(proxy.user(), "user");
        QTEST(proxy.password(), "password");
    }

    void storedPasswordIsProtected()
    {
        TempProgramFolder folder;
        const QString path = folder.writeFile(
            "p.ini", "[Proxy]\nmainType=2\nip=old-host\nneedAccount=true\npassword=" + secret + "\n");
        SettingsStore settings(path);
        ProxyConfig config(&settings);
        QCOMPARE(config.proxy().password(), QString(secret)); // an old clear text still serves

        // setProxy rewrites the group in its current keys: the clear password, the old ip value
        // and the legacy keys all leave the file.
        config.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "proxy.lan", 8080, "user", secret));
        const QByteArray file = readFileBytes(path);
        QVERIFY2(!file.contains(secret), file.constData());
        QVERIFY(!file.contains("old-host"));
        for (const char *legacy : {"Proxy/mainType", "Proxy/ip", "Proxy/needAccount"})
            QVERIFY(!settings.contains(legacy));
        // The stored value is in protected form rather than the plain password.
        QVERIFY(DataProtection::isProtected(settings.value("Proxy/password").toString()));

        // A second store reading the same file gets the password back, so the key is found from
        // the settings file's folder.
        SettingsStore reader(path);
        const QNetworkProxy proxy = ProxyConfig(&reader).proxy();
        QCOMPARE(proxy.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(proxy.hostName(), QStringLiteral("proxy.lan"));
        QCOMPARE(proxy.port(), quint16(8080));
        QCOMPARE(proxy.user(), QStringLiteral("user"));
        QCOMPARE(proxy.password(), QString(secret));

        const QFileInfo key(config.keyFilePath());
        QCOMPARE(key.absolutePath(), QFileInfo(path).absolutePath());
        // Neither group nor others may read or write the key file.
        QCOMPARE(key.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
    }

    // On a fresh install the settings folder does not exist yet when the
    // first password is stored; its key is made there all the same.
    void firstPasswordOnAFreshInstallIsKept()
    {
        TempProgramFolder folder;
        QVERIFY(!QFileInfo::exists(folder.filePath("resources")));
        {
            // A ProxyConfig made without a store uses resources/zr_print.ini in the program
            // folder; it is destroyed at the brace before the value is read anew.
            ProxyConfig config;
            config.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "proxy", 8080, "user", secret));
        }
        QCOMPARE(ProxyConfig().proxy().password(), QString(secret));
        // The settings file now exists, and the password is not in it as clear text.
        QVERIFY(!readFileBytes(folder.filePath("resources/zr_print.ini")).contains(secret));
    }

    void emptyPasswordNeedsNoKey()
    {
        TempProgramFolder folder;
        SettingsStore settings(folder.filePath("p.ini"));
        ProxyConfig config(&settings);
        config.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, "socks", 1080));
        // No password means no key file is made.
        QVERIFY(!QFile::exists(config.keyFilePath()));
        QCOMPARE(config.proxy().password(), QString());
        QCOMPARE(config.proxy().type(), QNetworkProxy::Socks5Proxy);
    }

    void undecryptablePasswordReadsEmpty_data()
    {
        QTest::addColumn<bool>("replaceKey");
        QTest::newRow("other key") << true;
        QTest::newRow("key gone") << false;
    }

    void undecryptablePasswordReadsEmpty()
    {
        QFETCH(bool, replaceKey);
        TempProgramFolder folder;
        SettingsStore settings(folder.filePath("p.ini"));
        ProxyConfig config(&settings);
        config.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "proxy", 8080, "user", secret));
        // With the key removed, and in the first row replaced by a key made for another value, the
        // stored password cannot be decrypted.
        QVERIFY(QFile::remove(config.keyFilePath()));
        if (replaceKey)
            QVERIFY(DataProtection(config.keyFilePath()).protect("other").has_value());
        // Drops the setup's lines so only those from the read below are checked.
        m_log->take();

        const QNetworkProxy proxy = config.proxy();
        QCOMPARE(proxy.password(), QString());
        // The user survives even though the password is lost.
        QCOMPARE(proxy.user(), QStringLiteral("user"));
        const QStringList log = m_log->take();
        QVERIFY(log.join('\n').contains("proxy password cannot be decrypted"));
        const QString stored = settings.value("Proxy/password").toString();
        for (const QString &line : log)
            QVERIFY2(!line.contains(stored.mid(9, 12)), qPrintable(line));
    }

    // A key file others may read is not trusted: the stored password reads
    // empty, and a new one is kept out of the file until the key is sound.
    void unsafeKeyFileKeepsPasswordsOut()
    {
        TempProgramFolder folder;
        const QString path = folder.filePath("p.ini");
        SettingsStore settings(path);
        ProxyConfig config(&settings);
        config.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "proxy", 8080, "user", secret));
        const QByteArray key = QFile::encodeName(config.keyFilePath());
        // 0644 lets group and others read the key.
        QCOMPARE(chmod(key.constData(), 0644), 0);
        m_log->take();

        QCOMPARE(config.proxy().password(), QString());
        const QStringList log = m_log->take();
        // The log names the key file that was refused, and none of its lines show the password.
        QVERIFY2(log.join('\n').contains("zr_print.key is not used"), qPrintable(log.join('\n')));
        for (const QString &line : log)
            QVERIFY2(!line.contains(secret), qPrintable(line));

        const QString renewed = QStringLiteral("n3w-pass");
        config.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "proxy", 8080, "user", renewed));
        // While the key is too open, a new password is stored as empty rather than in clear text.
        QCOMPARE(settings.value("Proxy/password").toString(), QString());
        QVERIFY(!readFileBytes(path).contains(renewed.toUtf8()));

        // Back to owner-only 0600; the next setProxy stores the password and it reads back.
        QCOMPARE(chmod(key.constData(), 0600), 0);
        config.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "proxy", 8080, "user", renewed));
        QCOMPARE(config.proxy().password(), renewed);
        m_log->take();
    }

    void passwordIsDroppedWhenItCannotBeProtected()
    {
        TempProgramFolder folder;
        // A key file that is not a key: the password must not fall back to clear text.
        folder.writeFile("zr_print.key", "short");
        const QString path = folder.filePath("p.ini");
        SettingsStore settings(path);
        ProxyConfig config(&settings);
        config.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "proxy", 8080, "user", secret));
        QVERIFY(!readFileBytes(path).contains(secret));
        // The protected form could not be made, so the stored value is empty.
        QCOMPARE(settings.value("Proxy/password").toString(), QString());
        QVERIFY(m_log->take().join('\n').contains("proxy password cannot be protected"));
    }

    void applyProxyInstallsItProgramWide()
    {
        TempProgramFolder folder;
        SettingsStore settings(folder.filePath("p.ini"));
        ProxyConfig config(&settings);

        // Turned on first, so the check below shows applyProxy switched it off.
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        config.applyProxy(); // empty group: direct connections
        QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration());
        QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);

        // mainType 1 makes applyProxy hand over to the system configuration.
        settings.setValue("Proxy/mainType", 1);
        config.applyProxy();
        QVERIFY(QNetworkProxyFactory::usesSystemConfiguration());

        ScriptedHttpServer proxyServer;
        QVERIFY(proxyServer.start());
        // The fallback answers every request with "via proxy", so any reply with that body came
        // through this server.
        proxyServer.setFallback([](const ScriptedHttpServer::Request &) {
            return ScriptedHttpServer::Response::ok("via proxy", "text/plain");
        });
        config.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxyServer.serverPort(),
                                      "user", secret));
        config.applyProxy();
        QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration());
        const QNetworkProxy installed = QNetworkProxy::applicationProxy();
        QCOMPARE(installed.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(installed.hostName(), QStringLiteral("127.0.0.1"));
        QCOMPARE(installed.port(), proxyServer.serverPort());
        // The installed proxy carries the decrypted password.
        QCOMPARE(installed.password(), QString(secret));

        // A request for a name nobody resolves goes to the proxy on loopback.
        QNetworkAccessManager manager;
        // The .invalid name never resolves, so a reply can only come through the proxy.
        QNetworkReply *reply = manager.get(QNetworkRequest(QUrl("http://printer.invalid/check.json")));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(5000));
        QCOMPARE(reply->readAll(), QByteArray("via proxy"));
        QCOMPARE(proxyServer.requests().size(), 1);
        // The proxy got one request whose host header still names the original host.
        QCOMPARE(proxyServer.requests().first().header("host"), QByteArray("printer.invalid"));
        delete reply;

        // The static overload takes only a type; NoProxy leaves direct connections installed for
        // what runs next.
        ProxyConfig::applyProxy(QNetworkProxy::NoProxy);
        QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
    }

    void checkIntervalPrecedence()
    {
        TempProgramFolder folder;
        // With both keys stored, checkPeriod's 600 wins over checkInterval's 3600.
        SettingsStore settings(folder.writeFile("p.ini", "[Update]\ncheckPeriod=600\ncheckInterval=3600\n"));
        UpdateConfig update(&settings);
        QCOMPARE(update.checkInterval(), 600);
        settings.remove("Update/checkInterval");
        QCOMPARE(update.checkInterval(), 600);
        // The setter writes checkInterval and removes checkPeriod, so 900 is not hidden by the old
        // value.
        update.setCheckInterval(900);
        QCOMPARE(update.checkInterval(), 900);
        QVERIFY(!settings.contains("Update/checkPeriod"));
        QCOMPARE(settings.value("Update/checkInterval").toInt(), 900);
    }

    void updateAndDebugDefaults()
    {
        TempProgramFolder folder;
        SettingsStore settings(folder.filePath("p.ini"));
        UpdateConfig update(&settings);
        DebugConfig debug(&settings);
        // An empty file gives 1800, message id "0", debug and daily off and needMonitor on.
        QCOMPARE(update.checkInterval(), 1800);
        QCOMPARE(update.msgId(), QStringLiteral("0"));
        // The argument is the fallback, returned while no URL is stored.
        QCOMPARE(update.updateServerUrl("https://cdn.test/versions.xml"), QStringLiteral("https://cdn.test/versions.xml"));
        QCOMPARE(debug.debug(), false);
        QCOMPARE(debug.daily(), false);
        QCOMPARE(debug.needMonitor(), true);

        update.setMsgId("42");
        update.setUpdateServerUrl("http://127.0.0.1/v.xml");
        debug.setDebug(true);
        QCOMPARE(settings.value("Update/msg_id").toString(), QStringLiteral("42"));
        // Once a URL is stored it overrides the fallback.
        QCOMPARE(update.updateServerUrl("https://cdn.test/versions.xml"), QStringLiteral("http://127.0.0.1/v.xml"));
        QCOMPARE(settings.value("Update/update_server_url").toString(), QStringLiteral("http://127.0.0.1/v.xml"));
        QCOMPARE(settings.value("Debug/debug").toBool(), true);
        QVERIFY(debug.debug());
    }

    // The gateway reads the sandbox switch through a section of its own on the file.
    void debugSectionOnItsOwnFile()
    {
        TempProgramFolder folder;
        folder.writeFile("resources/zr_print.ini", "[Debug]\ndaily=true\nneedMonitor=false\n");
        // A DebugConfig made without a store reads resources/zr_print.ini in the program folder.
        const DebugConfig debug;
        QVERIFY(debug.daily());
        QVERIFY(!debug.needMonitor());
    }

    void singletonSections()
    {
        // The process-wide instance; each section's group names its section in the file.
        Configuration *config = Configuration::instance();
        QCOMPARE(config->updateConfig()->group(), QStringLiteral("Update"));
        QCOMPARE(config->debugConfig()->group(), QStringLiteral("Debug"));
        QCOMPARE(config->proxyConfig()->group(), QStringLiteral("Proxy"));
        QCOMPARE(config->usbPrinterConfig()->group(), QStringLiteral("USB_Printer"));
        QCOMPARE(config->remotePrinterConfig()->group(), QStringLiteral("Remote_Printer"));
        for (const AbstractConfig *section :
             std::initializer_list<const AbstractConfig *>{config->updateConfig(), config->debugConfig(),
                                                           config->proxyConfig(), config->usbPrinterConfig(),
                                                           config->remotePrinterConfig()})
            QCOMPARE(section->settingsStore(), config->settings());
    }
};

QTEST_GUILESS_MAIN(TestProxyUpdateDebugSettings)
#include "tst_proxy_update_debug_settings.moc"
