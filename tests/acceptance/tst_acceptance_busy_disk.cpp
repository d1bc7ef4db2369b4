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

#include <algorithm>
#include <memory>

namespace {

const QString Queue = QStringLiteral("Label");
// Answers on a busy disk are compared with answers just before on a quiet
// one, so the machine's own load weighs on both: twice their median and
// this much more, far below the seconds a listing of the busy folder or a
// wait for the held file added to every answer.
const qint64 AnswerSlackMs = 1000;

qint64 median(QVector<qint64> ms)
{
    std::sort(ms.begin(), ms.end());
    return ms.at(ms.size() / 2);
}

QString listed(const QVector<qint64> &ms)
{
    QStringList texts;
    for (qint64 one : ms)
        texts.append(QString::number(one));
    return texts.join(QStringLiteral(", "));
}

// Whether busy answers took about what quiet ones did; the figures when not.
bool answeredAsOnAQuietDay(const QVector<qint64> &quiet, const QVector<qint64> &busy, QString *figures)
{
    *figures = QStringLiteral("busy: %1 ms; quiet: %2 ms").arg(listed(busy), listed(quiet));
    return median(busy) <= 2 * median(quiet) + AnswerSlackMs;
}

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

    // Six answers' times, previews and prints in turn; empty when one failed.
    QVector<qint64> answerTimes(QStringList *taskIDs = nullptr)
    {
        QVector<qint64> times;
        for (int i = 0; i < 6; ++i) {
            QString taskID;
            const qint64 ms = answerTime(i % 2 == 0, &taskID);
            if (ms < 0)
                return {};
            times.append(ms);
            if (taskIDs)
                taskIDs->append(taskID);
        }
        return times;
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
        const QVector<qint64> quiet = answerTimes();
        QVERIFY(!quiet.isEmpty());
        const QByteArray page(2048, 'p');
        for (int i = 0; i < 10000; ++i) {
            QFile file(output + QStringLiteral("/20260101_0000_%1_0_kept.jpg").arg(i));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(page) == page.size());
        }
        const QVector<qint64> busy = answerTimes();
        QVERIFY(!busy.isEmpty());
        QString figures;
        QVERIFY2(answeredAsOnAQuietDay(quiet, busy, &figures), qPrintable(figures));
        QVERIFY(QDir(output).entryList(QDir::Files).size() > 10000);
    }

    // A viewer or backup holds the database longer than SQLite's own wait.
    void printsAndPreviewsWhileTheDatabaseIsHeld()
    {
        const QString path = m_sandbox->programFile(QStringLiteral("resources/print.db"));
        QVERIFY(QFile::exists(path));
        const QVector<qint64> quiet = answerTimes();
        QVERIFY(!quiet.isEmpty());
        SideConnection other(path);
        QVERIFY(other.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        QElapsedTimer held;
        held.start();
        QStringList taskIDs;
        const QVector<qint64> busy = answerTimes(&taskIDs);
        QVERIFY(!busy.isEmpty());
        QString figures;
        QVERIFY2(answeredAsOnAQuietDay(quiet, busy, &figures), qPrintable(figures));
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
