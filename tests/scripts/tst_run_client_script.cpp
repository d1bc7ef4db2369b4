/*
 * Runs the client's start script under bash in a temporary copy of the tree where setup.sh, a
 * cmake on PATH and the client binary are short shell scripts that either do nothing or echo how
 * they were started. initTestCase builds that tree once and every data row shares it. Each row
 * then runs the script with its own home, settings file and display variables. It checks which Qt
 * platform the client was given, whether its arguments came through, and whether the script
 * printed the no-display notice with the WebSocket addresses pages should use.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Creates the parent folders and writes the text whole, so a short write also counts as failure;
// any failed step answers false.
bool writeFile(const QString &path, const QByteArray &text, bool executable = false)
{
    QFile file(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open(QIODevice::WriteOnly)
        || file.write(text) != text.size())
        return false;
    file.close();
    // Only executable files get ExeOwner added to the permissions they already have; other files
    // answer true once written.
    return !executable || file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

} // namespace

// The client's start script, run in a copy of the source tree whose build
// and set-up are stand-ins: what it decides before starting the client, and
// what it tells the one who started it.
class TestRunClientScript : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tree;

    QString inTree(const QString &path) const { return m_tree.path() + QLatin1Char('/') + path; }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tree.isValid());
        QVERIFY(QDir().mkpath(inTree("scripts")));
        // ZR_SCRIPTS_DIR is a string literal from the build, so the copy is taken from the real
        // scripts folder of the source tree.
        QVERIFY(QFile::copy(QStringLiteral(ZR_SCRIPTS_DIR "/run-client.sh"), inTree("scripts/run-client.sh")));
        // Nothing is installed or built: the build folder is configured
        // already, the build does nothing and the client tells how it was
        // started.
        QVERIFY(writeFile(inTree("scripts/setup.sh"), "CLIENT_PACKAGES=()\n"
                                                       "BUILD_DIR=build\n"
                                                       "install_missing() { :; }\n"
                                                       "build_jobs() { echo 1; }\n"
                                                       "configure() { echo configured; }\n"));
        // The test puts this bin folder first on PATH, so any cmake call the script makes succeeds
        // without building anything.
        QVERIFY(writeFile(inTree("bin/cmake"), "#!/bin/sh\nexit 0\n", true));
        QVERIFY(writeFile(inTree("build/CMakeCache.txt"), ""));
        // ${QT_QPA_PLATFORM-none} prints "none" only when the variable is unset, which lets the
        // rows tell an unset platform from a chosen one.
        QVERIFY(writeFile(inTree("build/client_ui/ZRPrintClient"),
                          "#!/bin/sh\necho \"client started: platform=${QT_QPA_PLATFORM-none} arguments=$*\"\n", true));
    }

    void startsWithOrWithoutADisplay_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("addresses");
        // With no settings file the row expects ports 13528 and 13529. With only
        // nonSecurePort=23530 the row expects the secure port 23531, one above it, and the IPv6
        // address written in brackets.
        const QByteArray ports = "[SocketInfo]\nwebPort=23528\nsecurePort=23600\n";
        QTest::newRow("no display") << QStringList{} << ports << "offscreen"
                                    << "ws://127.0.0.1:23528 and wss://127.0.0.1:23600";
        QTest::newRow("no display, no settings yet") << QStringList{} << QByteArray() << "offscreen"
                                                     << "ws://127.0.0.1:13528 and wss://127.0.0.1:13529";
        QTest::newRow("no display, an address of its own")
            << QStringList{} << QByteArray("[SocketInfo]\nlistenAddress=::1\nnonSecurePort=23530\n") << "offscreen"
            << "ws://[::1]:23530 and wss://[::1]:23531";
        // An empty address list marks the rows that have a display or a chosen platform: there the
        // notice must not appear.
        QTest::newRow("X") << QStringList{"DISPLAY=:7"} << ports << "none" << QString();
        QTest::newRow("Wayland") << QStringList{"WAYLAND_DISPLAY=wayland-7"} << ports << "none" << QString();
        QTest::newRow("platform chosen") << QStringList{"QT_QPA_PLATFORM=minimal"} << ports << "minimal" << QString();
    }

    void startsWithOrWithoutADisplay()
    {
        QFETCH(QStringList, environment);
        QFETCH(QByteArray, settings);
        QFETCH(QString, platform);
        QFETCH(QString, addresses);
        // The counter gives each row its own home, such as home/1 and home/2, so a settings file
        // written for one row is never read by a later one.
        static int run = 0;
        const QString home = inTree(QStringLiteral("home/%1").arg(++run));
        QVERIFY(QDir().mkpath(home));
        if (!settings.isEmpty())
            QVERIFY(writeFile(home + "/resources/zr_print.ini", settings));

        QProcess script;
        // The environment starts empty rather than from the system, so the display variables of
        // the machine running the tests never reach the script.
        QProcessEnvironment env;
        env.insert("PATH", inTree("bin") + ":/usr/bin:/bin");
        env.insert("HOME", home);
        env.insert("ZRPRINT_HOME", home);
        // section('=', 1) keeps everything after the first '=', so a value that itself holds '='
        // survives whole.
        for (const QString &variable : environment)
            env.insert(variable.section('=', 0, 0), variable.section('=', 1));
        script.setProcessEnvironment(env);
        // --given must reach the client unchanged, as the output check below expects.
        script.start(QStringLiteral("bash"), {inTree("scripts/run-client.sh"), QStringLiteral("--given")});
        QVERIFY(script.waitForFinished(60000));
        const QString output = QString::fromUtf8(script.readAllStandardOutput());
        const QString errors = QString::fromUtf8(script.readAllStandardError());
        // Standard error becomes the failure message when the script fails or exits non-zero.
        QVERIFY2(script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0, qPrintable(errors));

        QVERIFY2(output.contains(QStringLiteral("client started: platform=%1 arguments=--given").arg(platform)),
                 qPrintable(output));
        if (addresses.isEmpty()) {
            QVERIFY2(!output.contains(QStringLiteral("No display")), qPrintable(output));
        } else {
            QVERIFY2(output.contains(QStringLiteral("No display")), qPrintable(output));
            QVERIFY2(output.contains(QStringLiteral("pages reach it at ") + addresses), qPrintable(output));
        }
    }
};

QTEST_GUILESS_MAIN(TestRunClientScript)
#include "tst_run_client_script.moc"
