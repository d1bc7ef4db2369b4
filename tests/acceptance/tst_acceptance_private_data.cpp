#include "client_sandbox.h"
#include "client_socket.h"
#include "log_capture.h"
#include "mask_recorder.h"
#include "one_page_request.h"
#include "private_cupsd.h"
#include "raw_print_listener.h"
#include "scripted_http_server.h"
#include "waybill_preview.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

const QString Queue = QStringLiteral("Parcels");
// Its driver writes a file, which the client then opens on the desktop.
const QString FileQueue = QStringLiteral("Documents");
const QByteArray Secret = "password=hunter2";
constexpr QFile::Permissions OthersAccess = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
    | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
constexpr QFile::Permissions OwnerReadWrite = QFile::ReadOwner | QFile::WriteOwner;

// Every entry below the folder that anyone but its owner may use; links
// are not followed.
QStringList openToOthers(const QString &folder)
{
    QStringList open;
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo entry = entries.fileInfo();
        if (!entry.isSymLink() && (entry.permissions() & OthersAccess))
            open << entry.filePath();
    }
    return open;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QFile::Permissions modeBits(const QString &path)
{
    return QFile::permissions(path) & (OthersAccess | QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

// What the client keeps on this machine stays here: its files are its
// user's alone, and the pages it serves quote nothing a template fetched.
class TestAcceptancePrivateData : public QObject
{
    Q_OBJECT

private:
    PrivateCupsd m_cupsd;
    RawPrintListener m_printer;
    ScriptedHttpServer m_shop;
    // Stands for a service that answers only on this machine's loopback.
    ScriptedHttpServer m_internal;
    std::unique_ptr<ClientSandbox> m_sandbox;

    QUrl templateUrl() const { return m_shop.url(QStringLiteral("/waybill.xml")); }

    QProcess *startClient(ClientSocket &page) { return m_sandbox->startAndWait(page, {Queue}); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_printer.listen());
        ZR_START_PRIVATE_CUPSD(m_cupsd);
        QVERIFY2(m_cupsd.addRawQueue(Queue, m_printer.port()), qPrintable(m_cupsd.errorString()));
        QByteArray ppd = readFileBytes(qEnvironmentVariable("ZR_TEST_DATA") + "/zr_label_printer.ppd");
        ppd.replace("*NickName: \"ZR Test Label Printer\"", "*NickName: \"ZR Test XPS Writer\"");
        const QString ppdPath = m_cupsd.folder() + QStringLiteral("/file_writer.ppd");
        QVERIFY(writeFile(ppdPath, ppd));
        QVERIFY2(m_cupsd.addPpdQueue(FileQueue, ppdPath, m_printer.port()), qPrintable(m_cupsd.errorString()));
        const QByteArray waybill = waybillTemplate(qEnvironmentVariable("ZR_TEST_DATA"));
        QVERIFY(!waybill.isEmpty());
        QVERIFY(m_shop.start());
        m_shop.route(QStringLiteral("/waybill.xml"), ScriptedHttpServer::Response::ok(waybill, "text/plain"));
        QVERIFY(m_internal.start());
        m_internal.route(QStringLiteral("/internal.txt"), ScriptedHttpServer::Response::ok(Secret, "text/plain"));
        m_shop.route(QStringLiteral("/nosy.tpl"),
                     ScriptedHttpServer::Response::ok("<page>\n<%@include \""
                                                          + m_internal.url(QStringLiteral("/internal.txt")).toEncoded()
                                                          + "\"%>\n</page>",
                                                      "text/plain"));
    }

    void init()
    {
        m_sandbox = std::make_unique<ClientSandbox>(QStringLiteral(ZR_CLIENT_PROGRAM));
        QVERIFY(m_sandbox->writeSettings());
        m_sandbox->useCupsd(m_cupsd);
    }

    void cleanup() { m_sandbox.reset(); }

    void cleanupTestCase() { m_cupsd.stop(); }

    // A page names a template that includes a loopback URL: the preview
    // fails, and its error page, fetched from the file server, shows the
    // line of the failure but not one byte of what the URL answered.
    void errorPageQuotesNothingFetched()
    {
        ClientSocket page;
        QProcess *client = startClient(page);
        QVERIFY(client);
        const QJsonObject answer = page.request(
            waybillPreviewRequest(m_shop.url(QStringLiteral("/nosy.tpl")), Queue, QStringLiteral("nosy"),
                                  QStringLiteral("image"), {QStringLiteral("ZR7305551001DE")}),
            60000);
        QCOMPARE(answer.value("status").toString(), QStringLiteral("failed"));
        const QJsonArray urls = answer.value("previewImage").toArray();
        QCOMPARE(urls.size(), 1);
        const QUrl url(urls.first().toString());
        QVERIFY2(QRegularExpression(QStringLiteral("^error_[0-9a-f]{24}\\.html$")).match(url.fileName()).hasMatch(),
                 qPrintable(url.toString()));

        QNetworkAccessManager network;
        QNetworkReply *reply = network.get(QNetworkRequest(url));
        QVERIFY(QTest::qWaitFor([reply] { return reply->isFinished(); }, 20000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        const QByteArray html = reply->readAll();
        delete reply;
        QVERIFY2(html.contains("<b>error message</b> : ReferenceError at line 4</div>"), html.constData());
        QVERIFY2(!html.contains("hunter2") && !html.contains("password"), html.constData());
    }

    // After a start over files an earlier version left open, a preview and
    // a print, nothing in the program folder or the settings folder is
    // open to other users.
    void filesAreTheirUsersAlone()
    {
        // The settings and the shared data where the all-users profile says.
        const QString profile = m_sandbox->filePath(QStringLiteral("all-users"));
        const QString shared = profile + QStringLiteral("/Orvanta/ZRPrint");
        QVERIFY(QDir().mkpath(shared));
        for (const char *name : {"zr_print.ini", "zr_services.ini"})
            QVERIFY(QFile::rename(m_sandbox->programFile(QStringLiteral("resources/") + QLatin1String(name)),
                                  shared + QLatin1Char('/') + QLatin1String(name)));
        m_sandbox->environment().insert(QStringLiteral("ALLUSERSPROFILE"), profile);

        // As an earlier version left them: 0644 files in 0755 folders.
        // Today's log goes on in the same file.
        const QString log = QLocale::c().toString(QDate::currentDate(), QStringLiteral("'log/ZRPrint_'yyyy_MM_dd'.log'"));
        const QStringList earlier{m_sandbox->programFile(log),
                                  m_sandbox->programFile(QStringLiteral("resources/print.db")),
                                  m_sandbox->programFile(QStringLiteral("temp/cached")),
                                  shared + QStringLiteral("/zr_print.ini"),
                                  shared + QStringLiteral("/hotfix/old.bin")};
        for (const QString &path : earlier) {
            QVERIFY(path.endsWith(QLatin1String(".ini")) || writeFile(path, path.endsWith(".db") ? "" : "x"));
            QVERIFY(QFile::setPermissions(path, OwnerReadWrite | QFile::ReadGroup | QFile::ReadOther));
        }
        const QString outside = m_sandbox->filePath(QStringLiteral("outside.txt"));
        QVERIFY(writeFile(outside, "x"));
        QVERIFY(QFile::link(outside, m_sandbox->programFile(QStringLiteral("resources/link"))));
        const QFile::Permissions outsideMode = modeBits(outside);
        QVERIFY(outsideMode & QFile::ReadOther);

        ClientSocket page;
        QProcess *client = startClient(page);
        QVERIFY(client);
        const QJsonObject preview = page.request(waybillPreviewRequest(templateUrl(), Queue, QStringLiteral("seen"),
                                                                       QStringLiteral("image"),
                                                                       {QStringLiteral("ZR7305551002DE")}),
                                                 60000);
        QCOMPARE(preview.value("status").toString(), QStringLiteral("success"));
        const QString printed = QStringLiteral("printed");
        page.send(waybillPrintRequest(templateUrl(), Queue, printed, {QStringLiteral("ZR7305551003DE")}));
        QCOMPARE(page.waitForPrintEnd(printed).value("taskStatus").toString(), QStringLiteral("printed"));
        QVERIFY(m_printer.waitForJobs(1));

        // While it runs: the database's log files are there too.
        QVERIFY(QFileInfo::exists(m_sandbox->programFile(QStringLiteral("resources/print.db-wal"))));
        QVERIFY(!QDir(m_sandbox->programFile(QStringLiteral("output"))).entryList(QDir::Files).isEmpty());
        for (const QString &folder : {m_sandbox->programFolder(), shared}) {
            const QStringList open = openToOthers(folder);
            QVERIFY2(open.isEmpty(), qPrintable(open.join(QLatin1Char('\n'))));
        }
        for (const QString &path : earlier)
            QVERIFY2(modeBits(path) == OwnerReadWrite, qPrintable(path));
        QCOMPARE(modeBits(outside), outsideMode);
    }

    // The client's own files are private, but a program it starts, here the
    // viewer of a printed file, runs with the mask the client was started
    // with: what the user saves there is not hidden from others.
    void programsItOpensGetTheMaskItWasGiven_data()
    {
        QTest::addColumn<QString>("mask");
        QTest::newRow("022") << QStringLiteral("0022");
        QTest::newRow("002") << QStringLiteral("0002");
    }

    void programsItOpensGetTheMaskItWasGiven()
    {
        QFETCH(QString, mask);
        // The desktop's opener, first on PATH, notes the mask it runs with
        // and what it was asked to open.
        const QString bin = m_sandbox->filePath(QStringLiteral("bin"));
        const QString record = m_sandbox->filePath(QStringLiteral("opened"));
        QVERIFY(QDir().mkpath(bin) && MaskRecorder::write(bin + QStringLiteral("/xdg-open")));
        QProcessEnvironment &environment = m_sandbox->environment();
        environment.insert(QLatin1String(MaskRecorder::RecordVariable), record);
        environment.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));

        ClientSocket page;
        const QStringList withMask{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                   QStringLiteral("umask %1 && exec \"$@\"").arg(mask), QStringLiteral("sh")};
        QVERIFY(m_sandbox->startAndWait(page, {FileQueue}, withMask));
        const QString taskID = QStringLiteral("to-file-") + mask;
        page.send(onePagePrintRequest(taskID, FileQueue));
        QCOMPARE(page.waitForPrintEnd(taskID).value("taskStatus").toString(), QStringLiteral("printed"));

        QVERIFY(QTest::qWaitFor([&record] { return QFileInfo::exists(record); }, 20000));
        const QStringList opened = MaskRecorder::read(record);
        QCOMPARE(opened.size(), 2);
        QCOMPARE(opened.first(), mask);
        const QString file = QUrl(opened.last()).toLocalFile();
        QVERIFY2(file.startsWith(m_sandbox->programFolder() + QLatin1Char('/')), qPrintable(opened.last()));
        // The printed file itself is still the user's alone.
        QCOMPARE(modeBits(file), OwnerReadWrite);
    }
};

QTEST_MAIN(TestAcceptancePrivateData)
#include "tst_acceptance_private_data.moc"
