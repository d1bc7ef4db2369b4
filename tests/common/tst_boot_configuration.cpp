/*
 * Tests the writing of desktop entries for start-on-boot and for the URL scheme handler, with
 * XDG_CONFIG_HOME and XDG_DATA_HOME pointed into a temporary folder that differs per test.
 * launcherArguments parses an Exec value into an argument list, so tests can check that the
 * written command maps back to the exact program path. The cases cover repeated runs,
 * byte-for-byte keeping of existing mimeapps and opt-out lines, quoting of awkward paths, and
 * scheme registration still succeeding when the autostart folder cannot be made.
 */
#include "boot_configuration.h"
#include "desktop_entry_file.h"
#include "log_capture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Returns an empty array when the file cannot be opened, so a missing file compares unequal to any
// non-empty expected content.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads an Exec value the way a desktop launcher does: the key file's
// string escapes first, then quoted and bare arguments, then "%%" as "%".
QStringList launcherArguments(const QString &exec)
{
    // First pass: the key-file escapes \n, \t, \r and \s; any other escaped character is kept as
    // itself, and a trailing lone backslash stays literal. Example: "a\sb" becomes "a b".
    QString unescaped;
    for (int i = 0; i < exec.size(); ++i) {
        if (exec.at(i) == QLatin1Char('\\') && i + 1 < exec.size()) {
            const QChar next = exec.at(++i);
            unescaped += next == QLatin1Char('n')   ? QChar('\n')
                         : next == QLatin1Char('t') ? QChar('\t')
                         : next == QLatin1Char('r') ? QChar('\r')
                         : next == QLatin1Char('s') ? QChar(' ')
                                                    : next;
        } else {
            unescaped += exec.at(i);
        }
    }
    // Second pass: split into arguments on blanks outside double quotes.
    QStringList arguments;
    QString current;
    bool inQuotes = false, inArgument = false;
    for (int i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped.at(i);
        if (inQuotes) {
            if (c == QLatin1Char('\\') && i + 1 < unescaped.size()) {
                current += unescaped.at(++i);
            } else if (c == QLatin1Char('"')) {
                inQuotes = false;
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"')) {
            // A quote starts an argument even if nothing follows, so "" yields one empty argument;
            // text before and after quotes joins the same argument, as in ab"c d" giving "abc d".
            inQuotes = inArgument = true;
        } else if (c == QLatin1Char(' ')) {
            // Runs of blanks yield no empty arguments, since only a started argument is pushed.
            if (inArgument)
                arguments << current;
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    // An unterminated quote still yields whatever was gathered.
    if (inArgument)
        arguments << current;
    // Done after splitting, so "100%%u" becomes "100%u" while a lone "%u" stays as the literal
    // field code the tests expect.
    for (QString &argument : arguments)
        argument.replace(QLatin1String("%%"), QLatin1String("%"));
    return arguments;
}

} // namespace

class TestBootConfiguration : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Each test gets its own config and data tree, so files one test writes cannot satisfy or
    // disturb another.
    void pointXdgAt(const QString &name)
    {
        const QString base = m_dir.filePath(name);
        QDir().mkpath(base);
        qputenv("XDG_CONFIG_HOME", (base + "/config").toUtf8());
        qputenv("XDG_DATA_HOME", (base + "/data").toUtf8());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
    }

    void entriesWrittenOnce()
    {
        pointXdgAt("once");
        const QString mimeApps = BootConfiguration::mimeAppsPath();
        QDir().mkpath(QFileInfo(mimeApps).path());
        // Carriage returns and a blank line are included to prove that the writer leaves existing
        // bytes alone.
        const QByteArray earlier = "[Default Applications]\r\ntext/html=browser.desktop\r\n\n"
                                   "[Added Associations]\nimage/png=viewer.desktop;\n";
        {
            QFile file(mimeApps);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(earlier);
        }

        LogCapture log;
        // Two runs, so any duplicated line or entry would show in the checks below.
        for (int run = 0; run < 2; ++run) {
            BootConfiguration::setAutoBoot(QStringLiteral("ZRPrint"));
            BootConfiguration::setLaunchingConfig();
        }
        QVERIFY2(!log.contains(QStringLiteral("Failed")), qPrintable(log.lines().join('\n')));

        const QString program = QCoreApplication::applicationFilePath();
        const QString autostart = DesktopEntryFile::configHome() + "/autostart/ZRPrint.desktop";
        QCOMPARE(DesktopEntryFile::value(autostart, "Desktop Entry", "Type"), QString("Application"));
        QCOMPARE(DesktopEntryFile::value(autostart, "Desktop Entry", "Name"), QString("ZRPrint"));
        QCOMPARE(launcherArguments(DesktopEntryFile::value(autostart, "Desktop Entry", "Exec")),
                 QStringList{program});

        const QString handler = BootConfiguration::schemeHandlerPath();
        QVERIFY(handler.startsWith(DesktopEntryFile::dataHome() + "/applications/"));
        QCOMPARE(DesktopEntryFile::value(handler, "Desktop Entry", "MimeType"),
                 QString("x-scheme-handler/zrprint;"));
        QCOMPARE(DesktopEntryFile::value(handler, "Desktop Entry", "NoDisplay"), QString("true"));
        QCOMPARE(launcherArguments(DesktopEntryFile::value(handler, "Desktop Entry", "Exec")),
                 (QStringList{program, "%u"}));

        // The earlier lines stay byte for byte and the handler line is added once.
        const QByteArray expected = "[Default Applications]\r\ntext/html=browser.desktop\r\n"
                                    "x-scheme-handler/zrprint=" + QFileInfo(handler).fileName().toUtf8()
                                    + "\n\n[Added Associations]\nimage/png=viewer.desktop;\n";
        // The handler line goes after the last line of its group, before the blank line, and ends
        // with "\n" while the earlier lines keep "\r\n".
        QCOMPARE(readAll(mimeApps), expected);
    }

    // A start updates the entry's command and keeps the user's opt-out and
    // the lines the desktop added, byte for byte.
    void autostartOptOutKept_data()
    {
        QTest::addColumn<QByteArray>("optOut");
        QTest::newRow("hidden") << QByteArray("Hidden=true\n");
        QTest::newRow("GNOME switch") << QByteArray("X-GNOME-Autostart-enabled=false\n");
        QTest::newRow("both, with a comment") << QByteArray("# off for now\nHidden=true\nX-GNOME-Autostart-enabled=false\n");
    }

    void autostartOptOutKept()
    {
        QFETCH(QByteArray, optOut);
        // The data tag names the folder, so every row starts from a fresh tree.
        pointXdgAt(QString::fromLatin1(QTest::currentDataTag()));
        const QString autostart = BootConfiguration::autostartPath("ZRPrint");
        // An entry from an older install, with the opt-out lines and a localized Name after it;
        // only the Exec line may change.
        const QByteArray before = "[Desktop Entry]\nType=Application\nName=ZRPrint\nExec=/old/place/ZRPrintClient\n"
                                  + optOut + "Name[zh_CN]=ZRPrint\n";
        QDir().mkpath(QFileInfo(autostart).path());
        {
            QFile file(autostart);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(before);
        }

        LogCapture log;
        BootConfiguration::setAutoBoot(QStringLiteral("ZRPrint"));
        QVERIFY(!log.contains(QStringLiteral("Failed")));
        const QString exec = DesktopEntryFile::execValue(QCoreApplication::applicationFilePath(), QString());
        QByteArray expected = before;
        expected.replace("Exec=/old/place/ZRPrintClient", "Exec=" + exec.toUtf8());
        QCOMPARE(readAll(autostart), expected);
    }

    void execQuoting_data()
    {
        QTest::addColumn<QString>("program");
        // Paths with blanks, quotes, shell characters, backslashes and percent signs; the last row
        // would split into extra arguments if quoting were lost.
        QTest::newRow("blank") << "/opt/ZR Print/ZRPrintClient";
        QTest::newRow("double quote") << "/opt/a\"b/ZRPrintClient";
        QTest::newRow("dollar and backtick") << "/opt/$HOME`id`/ZRPrintClient";
        QTest::newRow("backslash") << "/opt/a\\b/ZRPrintClient";
        QTest::newRow("percent") << "/opt/100%u/ZRPrintClient";
        QTest::newRow("quote then blank") << "/opt/x\" --evil \"y/ZRPrintClient";
    }

    void execQuoting()
    {
        QFETCH(QString, program);
        const QString exec = DesktopEntryFile::execValue(program, QStringLiteral("%u"));
        QCOMPARE(launcherArguments(exec), (QStringList{program, "%u"}));
        // Through the file and back unchanged.
        const QString path = m_dir.filePath("exec.desktop");
        // The key-file escaping that setValue applies must be undone exactly by value.
        QVERIFY(DesktopEntryFile::setValue(path, "Desktop Entry", "Exec", exec));
        QCOMPARE(DesktopEntryFile::value(path, "Desktop Entry", "Exec"), exec);
    }

    void blockedAutostartFolder()
    {
        pointXdgAt("blocked");
        // A regular file where the autostart folder should be.
        QDir().mkpath(DesktopEntryFile::configHome());
        {
            // An empty regular file stands where the autostart folder belongs, so creating that
            // folder must fail.
            QFile file(DesktopEntryFile::configHome() + "/autostart");
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        LogCapture log;
        BootConfiguration::setAutoBoot(QStringLiteral("ZRPrint"));
        BootConfiguration::setLaunchingConfig();
        // The autostart failure is logged with its path, but the scheme handler file and the
        // mimeapps association are still written.
        QVERIFY(log.contains("Failed to set start on boot for program ZRPrint at "
                             + BootConfiguration::autostartPath("ZRPrint")));
        QVERIFY(QFile::exists(BootConfiguration::schemeHandlerPath()));
        QVERIFY(!DesktopEntryFile::value(BootConfiguration::mimeAppsPath(), "Default Applications",
                                         "x-scheme-handler/zrprint")
                     .isEmpty());
        QVERIFY(!log.contains(QStringLiteral("Failed to set register path")));
    }

    void readBack()
    {
        const QString path = m_dir.filePath("case.list");
        // An empty value is written without failure.
        QVERIFY(BootConfiguration::writeRegistryValue(path, "Group", "Key", "Value"));
        QVERIFY(BootConfiguration::writeRegistryValue(path, "Group", "Empty", QString()));
        // A regular file where a folder should be.
        QVERIFY(BootConfiguration::writeRegistryValue(path, "Group", "Other", "x"));
        // Fails because case.list is now a regular file and cannot hold anything below it.
        QVERIFY(!BootConfiguration::writeRegistryValue(path + "/below", "G", "K", "V"));
    }
};

QTEST_MAIN(TestBootConfiguration)
#include "tst_boot_configuration.moc"
