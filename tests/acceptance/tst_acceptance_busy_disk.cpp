#include "client_sandbox.h"
#include "client_socket.h"
#include "private_cupsd.h"
#include "raw_print_listener.h"
#include "scripted_http_server.h"
#include "side_connection.h"
#include "waybill_preview.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <memory>

namespace {

const QString Queue = QStringLiteral("Label");
// Far above a preview's or a print's answer on any machine, far below the
// seconds a listing of the busy folder or a wait for the held file took.
const qint64 AnswerLimitMs = 2000;

} // namespace

// The client on a busy day: an output folder of thousands of previews and a
// print database another program holds. Pages are answered as on a quiet
// one, and every task is recorded once the database is free again.
class TestAcceptanceBusyDisk : public QObject
{
    Q_OBJECT

private:
    PrivateCupsd m_cupsd;
    RawPrintListener m_printer;
    ScriptedHttpServer m_shop;
    std::unique_ptr<ClientSandbox> m_sandbox;
    ClientSocket m_page;
    int m_requests = 0;

    QUrl templateUrl() const { return m_shop.url(QStringLiteral("/waybill.xml")); }

    // The answer's time in ms; -1 when it failed.
    qint64 answerTime(bool preview, QString *taskID)
    {
        *taskID = QStringLiteral("busy-%1").arg(++m_requests);
        const QStringList codes{QStringLiteral("ZR73055%1DE").arg(m_requests, 5, 10, QLatin1Char('0'))};
        const QJsonObject request = preview
            ? waybillPreviewRequest(templateUrl(), Queue, *taskID, QStringLiteral("image"), codes)
            : waybillPrintRequest(templateUrl(), Queue, *taskID, codes);
        QElapsedTimer timer;
        timer.start();
        const QJsonObject answer = m_page.request(request, 30000);
        if (answer.value("status").toString() != QLatin1String("success")) {
            qWarning() << *taskID << answer;
            return -1;
        }
        return timer.elapsed();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_printer.listen());
        ZR_START_PRIVATE_CUPSD(m_cupsd);
        QVERIFY2(m_cupsd.addRawQueue(Queue, m_printer.port()), qPrintable(m_cupsd.errorString()));
        const QByteArray waybill = waybillTemplate(qEnvironmentVariable("ZR_TEST_DATA"));
        QVERIFY(!waybill.isEmpty());
        QVERIFY(m_shop.start());
        m_shop.route(QStringLiteral("/waybill.xml"), ScriptedHttpServer::Response::ok(waybill, "text/plain"));

        m_sandbox = std::make_unique<ClientSandbox>(QStringLiteral(ZR_CLIENT_PROGRAM));
        QVERIFY(m_sandbox->writeSettings());
        m_sandbox->useCupsd(m_cupsd);
        // As on most desktops: local time comes from the zone file.
        m_sandbox->environment().remove(QStringLiteral("TZ"));
        QVERIFY2(m_sandbox->startAndWait(m_page, {Queue}), qPrintable(m_sandbox->startError()));
        QString warm;
        QVERIFY(answerTime(true, &warm) >= 0);
    }

    void cleanupTestCase()
    {
        m_sandbox.reset();
        m_cupsd.stop();
    }

    // An hour of previews at three a second.
    void previewsBesideTenThousandFiles()
    {
        const QString output = m_sandbox->programFile(QStringLiteral("output"));
        const QByteArray page(2048, 'p');
        for (int i = 0; i < 10000; ++i) {
            QFile file(output + QStringLiteral("/20260101_0000_%1_0_kept.jpg").arg(i));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(page) == page.size());
        }
        for (int i = 0; i < 6; ++i) {
            QString taskID;
            const qint64 ms = answerTime(true, &taskID);
            QVERIFY(ms >= 0);
            QVERIFY2(ms < AnswerLimitMs, qPrintable(QStringLiteral("%1: %2 ms").arg(taskID).arg(ms)));
        }
        QVERIFY(QDir(output).entryList(QDir::Files).size() > 10000);
    }

    // A viewer or backup holds the database longer than SQLite's own wait.
    void printsAndPreviewsWhileTheDatabaseIsHeld()
    {
        const QString path = m_sandbox->programFile(QStringLiteral("resources/print.db"));
        QVERIFY(QFile::exists(path));
        SideConnection other(path);
        QVERIFY(other.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        QElapsedTimer held;
        held.start();
        QStringList taskIDs;
        for (int i = 0; i < 6; ++i) {
            QString taskID;
            const qint64 ms = answerTime(i % 2 == 0, &taskID);
            QVERIFY(ms >= 0);
            QVERIFY2(ms < AnswerLimitMs, qPrintable(QStringLiteral("%1: %2 ms").arg(taskID).arg(ms)));
            taskIDs.append(taskID);
        }
        QTest::qWait(int(qMax<qint64>(0, 7000 - held.elapsed())));
        QVERIFY(other.exec(QStringLiteral("COMMIT")));

        const auto recorded = [&] {
            const QList<QVariantList> stored = other.rows(QStringLiteral("select taskID from task"));
            for (const QString &id : taskIDs)
                if (!stored.contains(QVariantList{id}))
                    return false;
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(recorded(), 15000);
    }
};

QTEST_MAIN(TestAcceptanceBusyDisk)
#include "tst_acceptance_busy_disk.moc"
