/*
 * Runs the process-wide error help-link helper against a local scripted HTTPS server that serves
 * the remote error list. initTestCase writes the services settings so that the list is fetched
 * from that server and default links are built from the support section. Each later case routes a
 * new response for the list path, asks the helper to update, and waits for its child download to
 * finish. The slots run in declaration order and share the helper's entries, so later cases rely
 * on the links that the served list left behind.
 */
#include "error.h"
#include "error_info_helper.h"
#include "log_capture.h"
#include "remote_file.h"
#include "scripted_http_server.h"
#include "services_config.h"
#include "temp_program_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

using Response = ScriptedHttpServer::Response;

namespace {
// The path the helper requests on the content host; every route in this file is set on it.
const QString kListPath = QStringLiteral("/zarizaz-arire/printer/errorInfo.json");
// The link expected whenever no usable entry exists: the support host with the treeId, articleId
// and docType values that initTestCase writes.
const QString kDefaultLink =
    QStringLiteral("https://support.example/docs/doc.htm?treeId=11&articleId=22&docType=1");
// Code 22 appears twice and the later entry is expected to win. Code 21 keeps an http link with
// its query. Codes 23 and 24 use non-web schemes and are dropped with a warning. The non-numeric
// code is expected to count as the code of Error::NoError. The extra top-level key is ignored.
const QByteArray kServedList = "{\"other\":1,\"errorInfoList\":["
    "{\"errorCode\":22,\"url\":\"https://help.example/old\"},"
    "{\"errorCode\":22,\"url\":\"https://help.example/blocked\"},"
    "{\"errorCode\":21,\"url\":\"http://help.example/restarted?a=1\"},"
    "{\"errorCode\":23,\"url\":\"file:///etc/passwd\"},"
    "{\"errorCode\":24,\"url\":\"javascript:alert(1)\"},"
    "{\"errorCode\":\"x\",\"url\":\"https://help.example/zero\"}]}";
} // namespace

// The helper is a process-wide object fixed at its first use, so the cases
// run in order against one list server.
class TestErrorInfoHelper : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    ScriptedHttpServer m_server;
    // Created in initTestCase with the test object as parent, and handed to every update call.
    QNetworkAccessManager *m_nam = nullptr;

    // Fetches the list once more and waits until the helper has read it.
    bool fetch(const QByteArray &body)
    {
        // Replacing the route before update makes the helper's next request receive this body.
        m_server.route(kListPath, Response::ok(body, "application/json"));
        ErrorInfoHelper::instance()->update(m_nam);
        // The helper's download is looked up as its child object; without one there is nothing to
        // wait on, and the fetch counts as failed.
        auto *download = ErrorInfoHelper::instance()->findChild<RemoteFile *>();
        if (!download)
            return false;
        QSignalSpy spy(download, &RemoteFile::finished);
        // True only if finished arrived within five seconds and its first argument reports
        // success; a malformed body still downloads successfully.
        return spy.wait(5000) && spy.at(0).at(0).toBool();
    }

private slots:
    void initTestCase()
    {
        // The server must be listening before its port is written into the settings below.
        QVERIFY(m_server.startTrustedTls());
        m_nam = new QNetworkAccessManager(this);

        // The settings folder may not exist yet, so it is created before the file is opened for
        // writing.
        QVERIFY(QDir().mkpath(QFileInfo(ServicesConfig::filePath()).absolutePath()));
        QFile services(ServicesConfig::filePath());
        QVERIFY(services.open(QIODevice::WriteOnly));
        // Points the content host at the local server and supplies the support values that make up
        // kDefaultLink.
        services.write("[content]\nhost=127.0.0.1:" + QByteArray::number(m_server.serverPort())
                       + "\n[support]\nhost=support.example\ntreeId=11\narticleId=22\ndocType=1\n");
    }

    void defaultLinkBeforeTheListArrives()
    {
        // Runs before any fetch, so both the helper and an Error resolve to the default link.
        QCOMPARE(ErrorInfoHelper::instance()->helpUrl(22), kDefaultLink);
        QCOMPARE(Error(Error::PrintJobBlocked).helpUrl(), kDefaultLink);
    }

    // Each row is a body that downloads fine but must leave the helper without entries: text that
    // is not JSON, an array root, an object where the list should be, and entries that each lack
    // errorCode or url.
    void malformedListsLeaveNoEntries_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not JSON") << QByteArray("<html>oops</html>");
        QTest::newRow("root is an array") << QByteArray(R"([{"errorCode":22,"url":"https:\/\/h.example\/22"}])");
        QTest::newRow("list is an object")
            << QByteArray(R"({"errorInfoList":{"errorCode":22,"url":"https:\/\/h.example\/22"}})");
        QTest::newRow("entries lack a key")
            << QByteArray(R"({"errorInfoList":[{"errorCode":22},{"url":"https:\/\/h.example\/x"}]})");
    }

    void malformedListsLeaveNoEntries()
    {
        QFETCH(QByteArray, body);
        // The download itself must succeed, so the default links below come from parsing, not from
        // a failed request.
        QVERIFY(fetch(body));
        QCOMPARE(Error(Error::PrintJobBlocked).helpUrl(), kDefaultLink);
        QCOMPARE(Error(Error::NoError).helpUrl(), kDefaultLink);
    }

    void servedListGivesLinks()
    {
        // Help links are opened by the desktop: only web pages are taken.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Ignoring help link .* code 23 file:"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Ignoring help link .* code 24 javascript:"));
        QVERIFY(fetch(kServedList));

        // The last request must be for the list, so the links below come from this answer.
        const QList<ScriptedHttpServer::Request> requests = m_server.requests();
        QVERIFY(!requests.isEmpty());
        QCOMPARE(requests.last().path, kListPath);

        // Code 22 resolves to the second of its two entries.
        QCOMPARE(Error(Error::PrintJobBlocked).helpUrl(), QStringLiteral("https://help.example/blocked"));
        QCOMPARE(Error(Error::PrintJobRestarted).helpUrl(), QStringLiteral("http://help.example/restarted?a=1"));
        // These errors land on the default link, because their entries were rejected or the list
        // names no entry for them.
        QCOMPARE(Error(Error::PrintJobError).helpUrl(), kDefaultLink);
        QCOMPARE(Error(Error::PrintJobUserIntervention).helpUrl(), kDefaultLink);
        QCOMPARE(Error(Error::NoError).helpUrl(), QStringLiteral("https://help.example/zero"));
        QCOMPARE(Error(Error::InvalidUsbInstance).helpUrl(), kDefaultLink);
    }

    void failedDownloadKeepsEntries()
    {
        LogCapture log;
        // A server error must not wipe the entries that the previous case loaded.
        m_server.route(kListPath, Response::withStatus(500, "down"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to download resource .* httpStatus = 500$"));
        ErrorInfoHelper::instance()->update(m_nam);
        // Looked up after update, as fetch does, so the spy watches the download of this request.
        QSignalSpy spy(ErrorInfoHelper::instance()->findChild<RemoteFile *>(), &RemoteFile::finished);
        QVERIFY(spy.wait(5000));
        QCOMPARE(Error(Error::PrintJobBlocked).helpUrl(), QStringLiteral("https://help.example/blocked"));
        checkNoServiceHost(log);
    }

    // A list far past any sane size is refused at its announced length.
    void oversizedListIsRefused()
    {
        LogCapture log;
        // About 2 MiB of leading spaces keeps the JSON valid, so only the size limit can make this
        // download fail.
        m_server.route(kListPath, Response::ok(QByteArray(2 * 1024 * 1024, ' ') + kServedList, "application/json"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to download resource .* larger than the limit"));
        ErrorInfoHelper::instance()->update(m_nam);
        QSignalSpy spy(ErrorInfoHelper::instance()->findChild<RemoteFile *>(), &RemoteFile::finished);
        QVERIFY(spy.wait(5000));
        // finished reports failure, and the old entries survive.
        QCOMPARE(spy.at(0).at(0).toBool(), false);
        QCOMPARE(Error(Error::PrintJobBlocked).helpUrl(), QStringLiteral("https://help.example/blocked"));
        checkNoServiceHost(log);
    }

private:
    // Log lines must name the content host only by its placeholder and never print the server's
    // real address.
    void checkNoServiceHost(const LogCapture &log)
    {
        QVERIFY(log.contains("<content host>"));
        QVERIFY(!log.contains("127.0.0.1"));
    }
};

QTEST_GUILESS_MAIN(TestErrorInfoHelper)
#include "tst_error_info_helper.moc"
