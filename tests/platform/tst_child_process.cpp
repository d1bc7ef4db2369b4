#include "child_process.h"
#include "mask_recorder.h"
#include "private_files.h"
#include "process_controller.h"
#include "shell.h"
#include "tool_process.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <functional>

#include <sys/stat.h>

using Start = std::function<bool(const QString &program, const QStringList &arguments)>;
Q_DECLARE_METATYPE(Start)

namespace {

// Neither the mask a test run usually starts with nor the private one.
constexpr mode_t kGivenMask = 002;

} // namespace

class TestChildProcess : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_bin;
    QString m_record;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_bin = m_dir.filePath(QStringLiteral("bin"));
        m_record = m_dir.filePath(QStringLiteral("record"));
        QVERIFY(QDir().mkpath(m_bin));
        // The recorder also stands in for the desktop's opener, first on PATH.
        QVERIFY(MaskRecorder::write(m_bin + QStringLiteral("/recorder"))
                && MaskRecorder::write(m_bin + QStringLiteral("/xdg-open")));
        qputenv(MaskRecorder::RecordVariable, QFile::encodeName(m_record));
        qputenv("PATH", QFile::encodeName(m_bin) + ':' + qgetenv("PATH"));
        Shell::setWaitTimes(10000, 10000);

        ::umask(kGivenMask);
        PrivateFiles::restrictNew();
        ChildProcess::openDesktopLinksHere();
    }

    void cleanup() { QFile::remove(m_record); }

    // Whichever way the client starts a program, the program runs with the
    // mask the client was given and gets its arguments as they were.
    void startedProgramsGetTheGivenMask_data()
    {
        QTest::addColumn<Start>("start");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expected");

        const QStringList words{QStringLiteral("two words"), QStringLiteral("$(touch x); 'q'")};
        QTest::newRow("tool") << Start([](const QString &program, const QStringList &arguments) {
            return ToolProcess(program, arguments).run(10000).succeeded();
        }) << words << words;
        QTest::newRow("shell") << Start([](const QString &program, const QStringList &arguments) {
            Shell::excute(program, arguments);
            return true;
        }) << words << words;
        QTest::newRow("detached") << Start([](const QString &program, const QStringList &arguments) {
            return ChildProcess::startDetached(program, arguments);
        }) << words << words;
        QTest::newRow("monitor") << Start([](const QString &program, const QStringList &) {
            ProcessController monitor(QFileInfo(program).path() + QLatin1Char('/'), QFileInfo(program).fileName());
            return monitor.start();
        }) << QStringList() << QStringList();

        const QUrl page(QStringLiteral("https://example.test/a b?c=1;d"));
        const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/print out/label.pdf"));
        const Start openLink = [](const QString &, const QStringList &arguments) {
            return QDesktopServices::openUrl(QUrl(arguments.first()));
        };
        QTest::newRow("web page") << openLink << QStringList{page.toString()}
                                  << QStringList{QString::fromLatin1(page.toEncoded())};
        QTest::newRow("local file") << openLink << QStringList{file.toString()}
                                    << QStringList{QString::fromLatin1(file.toEncoded())};
    }

    void startedProgramsGetTheGivenMask()
    {
        QFETCH(Start, start);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expected);

        QVERIFY(start(m_bin + QStringLiteral("/recorder"), arguments));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_record), 10000);
        QCOMPARE(MaskRecorder::read(m_record), QStringList{QStringLiteral("0002")} + expected);
        // This process keeps its own files private.
        QCOMPARE(::umask(S_IRWXG | S_IRWXO), mode_t(S_IRWXG | S_IRWXO));
    }

    // Started through a shell, a missing program would still look started.
    void aMissingProgramIsNotStarted()
    {
        QVERIFY(!ChildProcess::startDetached(m_dir.filePath(QStringLiteral("missing")), {}));
        QVERIFY(!ChildProcess::startDetached(QStringLiteral("zr-no-such-program"), {}));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_dir.filePath(QStringLiteral("empty"))));
        const bool opened = ChildProcess::openUrl(QUrl(QStringLiteral("https://example.test/")));
        qputenv("PATH", path);
        QVERIFY(!opened);
    }
};

QTEST_MAIN(TestChildProcess)
#include "tst_child_process.moc"
