/*
 * Tests FileUpdater against a ScriptedHttpServer using TLS. It checks that a file already present
 * with the right MD5 is skipped and that finished comes once, after every download ends. A
 * mismatched or empty digest fails the update but leaves the file, one URL under two names makes
 * one request, plain http is refused, and names reaching outside the target folder are refused.
 * Each test gets a fresh dlN folder from newFolder. m_server and its routes are shared, so tests
 * that count requests clear them first.
 */
#include "file_updater.h"
#include "log_capture.h"
#include "remote_file.h"
#include "scripted_http_server.h"
#include "temp_program_folder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

using Response = ScriptedHttpServer::Response;

namespace {
QString md5Of(const QByteArray &data)
{
    // A hex digest in lower case, 32 characters for any input.
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}
} // namespace

class TestFileUpdater : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_program;
    ScriptedHttpServer m_server;
    QNetworkAccessManager m_nam;
    int m_folderCount = 0;

    // The counter makes dl1, dl2 and so on unique across tests; the folder itself is not created
    // here.
    QString newFolder() { return m_program.filePath(QStringLiteral("dl%1").arg(++m_folderCount)); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.startTrustedTls());
        RemoteFile::setWatchdogInterval(2000);
        m_server.route("/a.bin", Response::ok("first file"));
        m_server.route("/b.bin", Response::ok("second file"));
        m_server.route("/bad.bin", Response::ok("not what was promised"));
        m_server.route("/missing.bin", Response::withStatus(404, "gone"));
        Response slow = Response::ok(QByteArray());
        // Two 300 ms delays make /slow.bin take about 600 ms, so it ends well after the 404 of
        // /missing.bin.
        slow.chunks = {{300, "slow "}, {300, "file"}};
        m_server.route("/slow.bin", slow);
    }

    void allPresentFinishesDuringStart()
    {
        const QString folder = newFolder();
        QDir().mkpath(folder);
        QFile file(folder + "/a.bin");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("first file");
        file.close();

        FileUpdater updater(&m_nam, folder);
        // The digest prints in lower case; the MD5 may come in upper case.
        updater.addFileInfo(m_server.url("/a.bin"), "a.bin", md5Of("first file").toUpper());
        QSignalSpy finished(&updater, &FileUpdater::finished);
        updater.start();
        // No wait is needed: with every file present and matching, finished is emitted inside
        // start.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        // A present file with a matching digest causes no request.
        QCOMPARE(m_server.requestCount("/a.bin"), 0);
    }

    void oneResultAfterAllEnded()
    {
        FileUpdater updater(&m_nam, newFolder());
        updater.addFileInfo(m_server.url("/missing.bin"), "missing.bin", md5Of("x"));
        updater.addFileInfo(m_server.url("/slow.bin"), "slow.bin", md5Of("slow file"));
        QSignalSpy finished(&updater, &FileUpdater::finished);
        m_server.clearRequests();
        updater.start();
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.size(), 1);
        // False because /missing.bin answered 404, yet the result came only once.
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        // Reported only once the slow one had arrived too.
        QCOMPARE(m_server.requestCount("/slow.bin"), 1);
        // Waiting longer shows that no second finished signal follows.
        QTest::qWait(100);
        QCOMPARE(finished.size(), 1);
    }

    void corruptedFileStaysAndEmptyMd5NeverMatches()
    {
        const QString folder = newFolder();
        FileUpdater updater(&m_nam, folder);
        LogCapture log;
        updater.addFileInfo(m_server.url("/bad.bin"), "bad.bin", md5Of("promised"));
        // An empty MD5 never matches, so b.bin counts as corrupted despite the right content,
        // which makes the two log lines checked below.
        updater.addFileInfo(m_server.url("/b.bin"), "b.bin", QString());
        QSignalSpy finished(&updater, &FileUpdater::finished);
        updater.start();
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        // A download whose digest does not match is still written to disk.
        QCOMPARE(readFileBytes(folder + "/bad.bin"), QByteArray("not what was promised"));
        QCOMPARE(readFileBytes(folder + "/b.bin"), QByteArray("second file"));
        QCOMPARE(log.lines().filter("Corrupted remote file downloaded").size(), 2);
    }

    void sameUrlTwiceIsOneRequest()
    {
        const QString folder = newFolder();
        FileUpdater updater(&m_nam, folder);
        m_server.clearRequests();
        updater.addFileInfo(m_server.url("/a.bin"), "first.bin", md5Of("first file"));
        updater.addFileInfo(m_server.url("/a.bin"), "sub/second.bin", md5Of("first file"));
        QSignalSpy finished(&updater, &FileUpdater::finished);
        updater.start();
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        // One request serves both names.
        QCOMPARE(m_server.requestCount("/a.bin"), 1);
        // The later name wins, sub-folder created.
        QVERIFY(QFile::exists(folder + "/sub/second.bin"));
        QVERIFY(!QFile::exists(folder + "/first.bin"));
    }

    void plainHttpRefused()
    {
        ScriptedHttpServer plain;
        QVERIFY(plain.start());
        plain.route("/a.bin", Response::ok("first file"));
        FileUpdater updater(&m_nam, newFolder());
        LogCapture log;
        updater.addFileInfo(plain.url("/a.bin"), "a.bin", md5Of("first file"));
        QSignalSpy finished(&updater, &FileUpdater::finished);
        updater.start();
        // The refusal happens during start, so finished has already been emitted without any
        // waiting.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(plain.requestCount("/a.bin"), 0);
        QVERIFY(log.contains("Refused to download an update file without https:"));
    }

    void namesInsideFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("inside");
        QTest::newRow("plain") << "a.dll" << true;
        QTest::newRow("sub-folder") << "bin/a.dll" << true;
        QTest::newRow("dot segment") << "./bin/a.dll" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        QTest::newRow("parent") << "../a.dll" << false;
        QTest::newRow("parent inside") << "bin/../a.dll" << false;
        // Backslashes act as separators too, so this name climbs out twice.
        QTest::newRow("backslash parent") << "bin\\..\\..\\a.dll" << false;
        QTest::newRow("drive") << "C:/Windows/a.dll" << false;
        QTest::newRow("the folder itself") << "." << false;
        // Percent-encoded dots count as parent segments in either case. "a%252e.dll" is accepted
        // because %25 is an escaped percent, so the name holds no dot segment.
        QTest::newRow("escaped dots") << "%2e%2e/%2e%2e/evil.so" << false;
        QTest::newRow("escaped dots, upper case") << "%2E%2e/evil.so" << false;
        QTest::newRow("escaped slash") << "..%2fevil.so" << false;
        QTest::newRow("escaped backslash") << "..%5Cevil.so" << false;
        QTest::newRow("escaped percent") << "a%252e.dll" << true;
    }

    void namesInsideFolder()
    {
        QFETCH(QString, name);
        QFETCH(bool, inside);
        QCOMPARE(FileUpdater::isNameInside(m_program.filePath("hotfix"), name), inside);
    }

    // Names that would reach beyond the folder, through the request or
    // through links already in it, are refused and fail the update; two
    // names for one file make one download.
    void escapesRefusedNothingWrittenOutside()
    {
        const QString folder = newFolder();
        const QString outside = newFolder();
        QDir().mkpath(folder);
        QDir().mkpath(outside);
        // Sets up three links out of the folder: "linked" points to the outside folder, victim.so
        // to an existing outside file, and dangling.so to an outside path not yet created.
        QVERIFY(QFile::link(outside, folder + "/linked"));
        QFile victim(outside + "/victim.so");
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("keep");
        victim.close();
        QVERIFY(QFile::link(victim.fileName(), folder + "/victim.so"));
        QVERIFY(QFile::link(outside + "/not-yet.so", folder + "/dangling.so"));
        m_server.route("/hf/x.dll", Response::ok("first file"));
        m_server.route("/hf/./x.dll", Response::ok("first file"));
        m_server.route("/evil.so", Response::ok("first file"));
        m_server.route("/hf/linked/x.so", Response::ok("first file"));
        m_server.route("/hf/victim.so", Response::ok("first file"));
        m_server.route("/hf/dangling.so", Response::ok("first file"));
        m_server.clearRequests();

        FileUpdater updater(&m_nam, folder);
        LogCapture log;
        const QString base = m_server.url("/hf/").toString();
        const QString md5 = md5Of("first file");
        // Six names: the escaped-dots name and the three names through links are refused, while
        // x.dll and ./x.dll name the same file.
        for (const char *name : {"%2e%2e/%2e%2e/evil.so", "linked/x.so", "victim.so", "dangling.so", "x.dll", "./x.dll"})
            updater.addFileInfo(QUrl(base + QLatin1String(name)), QLatin1String(name), md5);
        // The four refusals are logged by addFileInfo itself, before start.
        QCOMPARE(log.lines().filter("refused").size(), 4);
        QSignalSpy finished(&updater, &FileUpdater::finished);
        updater.start();
        QVERIFY(finished.wait(5000));
        // The refused names fail the whole update even though x.dll arrives.
        QCOMPARE(finished.at(0).at(0).toBool(), false);

        QCOMPARE(m_server.requestCount("/evil.so"), 0);
        // The two names of one file make a single download, whichever URL it uses.
        QCOMPARE(m_server.requestCount("/hf/x.dll") + m_server.requestCount("/hf/./x.dll"), 1);
        QCOMPARE(readFileBytes(folder + "/x.dll"), QByteArray("first file"));
        // The outside folder still holds only victim.so with its old content: nothing was written
        // through a link and the dangling target was not created.
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList{"victim.so"});
        QCOMPARE(readFileBytes(victim.fileName()), QByteArray("keep"));
        // The escaped name does not appear as a literal folder inside either.
        QVERIFY(!QFileInfo::exists(folder + "/%2e%2e"));
    }
};

QTEST_MAIN(TestFileUpdater)
#include "tst_file_updater.moc"
