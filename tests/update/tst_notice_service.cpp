/*
 * Tests NoticeService: turning JSON notice lists into notices, deciding when each notice is due,
 * recording closes, and passing notices through a queued signal. Helpers build JSON text and print
 * a notice as one pipe-separated line, so each test can compare whole notices as strings.
 * ClockedService stops the service's own timer and feeds it a clock the test sets, so checkNotice
 * runs only when checkAt calls it, at exactly the time given. Each checkAt call clears the spy
 * first, so it returns only the notices shown by that one check.
 */
#include "global.h"
#include "notice_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Wrapping the text as the "list" member lets any JSON value come back as a QJsonValue, a bare
// object included; text that does not parse gives an undefined value.
QJsonValue jsonList(const QByteArray &text)
{
    return QJsonDocument::fromJson("{\"list\":" + text + "}").object().value("list");
}

// The date and time are combined in local time, and the second defaults to 0.
QDateTime at(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

// One notice as "id|start|end|title|content|link|button|silent".
QString describe(const Notice &notice)
{
    // A date that did not parse prints as an empty text, which the "bad date texts" and "required
    // members" rows rely on.
    return QStringList{notice.id(), notice.startDate().toString("yyyyMMdd"), notice.endDate().toString("yyyyMMdd"),
                       notice.title(), notice.content(), notice.linkUrl(), notice.btnText(),
                       notice.isSilent() ? "silent" : "open"}
        .join('|');
}

// A QMap yields its values in key order, so the list is sorted by notice id.
QStringList describeAll(const QMap<QString, Notice> &notices)
{
    QStringList result;
    for (const Notice &notice : notices)
        result.append(describe(notice));
    return result;
}

// The id and dates are inserted raw with no escaping, so they must not contain quotes; title and
// content are always "T" and "C".
QByteArray noticeJson(const QByteArray &id, const QByteArray &start, const QByteArray &end)
{
    return "{\"id\":\"" + id + "\",\"startDate\":\"" + start + "\",\"endDate\":\"" + end
        + "\",\"title\":\"T\",\"content\":\"C\"}";
}

// A service whose time is whatever the test sets, its own timer stopped.
struct ClockedService {
    // The service under test; the constructor below stops its timer before any check can run.
    NoticeService service;
    QDateTime now;
    // Records every showWindows emission; it is declared after service, so it is built after it.
    QSignalSpy shown{&service, &NoticeService::showWindows};

    // The lambda captures this, so the clock reads now at each call rather than once.
    ClockedService()
    {
        service.timer()->stop();
        service.setClock([this] { return now; });
    }
    // Sets the time, runs exactly one check and returns the ids shown by that check, in emission
    // order.
    QStringList checkAt(const QDateTime &time)
    {
        now = time;
        shown.clear();
        service.checkNotice();
        QStringList ids;
        for (const QList<QVariant> &arguments : qAsConst(shown))
            ids.append(arguments.at(0).value<Notice>().id());
        return ids;
    }
};

} // namespace

class TestNoticeService : public QObject
{
    Q_OBJECT

private slots:
    // Construction alone starts a repeating 10-second timer; instance() gives the same object on
    // every call.
    void checksEveryTenSecondsFromConstruction()
    {
        NoticeService service;
        QVERIFY(service.timer()->isActive());
        QCOMPARE(service.timer()->interval(), 10000);
        QVERIFY(!service.timer()->isSingleShot());
        QCOMPARE(NoticeService::instance(), NoticeService::instance());
    }

    void parsing_data()
    {
        // When not empty, this list is parsed in an earlier call, so its ids are already known
        // when the second list is parsed.
        QTest::addColumn<QByteArray>("earlier"); // parsed first
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QStringList>("expected");

        // The entry without a title and the bare number 7 are both dropped; a missing link or
        // button prints as empty.
        QTest::newRow("required members")
            << QByteArray()
            << QByteArray("[{\"id\":\"1\",\"startDate\":\"20220301\",\"endDate\":\"20220302\",\"content\":\"C\"},"
                          " {\"id\":\"2\",\"startDate\":\"20220301\",\"endDate\":\"20220302\",\"title\":\"T\","
                          "\"content\":\"C\"}, 7]")
            << QStringList{"2|20220301|20220302|T|C|||open"};
        QTest::newRow("link and button")
            << QByteArray()
            << QByteArray("[{\"id\":\"1\",\"startDate\":\"20220301\",\"endDate\":\"20220301\",\"title\":\"T\","
                          "\"content\":\"C\",\"linkUrl\":\"https://example.test/a\",\"btnText\":\"Open\"}]")
            << QStringList{"1|20220301|20220301|T|C|https://example.test/a|Open|open"};
        // A silent link takes the place of the link and marks the notice silent, leaving the
        // button empty.
        QTest::newRow("silent link replaces the link")
            << QByteArray()
            << QByteArray("[{\"id\":\"1\",\"startDate\":\"20220301\",\"endDate\":\"20220301\",\"title\":\"T\","
                          "\"content\":\"C\",\"linkUrl\":\"https://example.test/a\","
                          "\"silentLinkUrl\":\"https://example.test/quiet\"}]")
            << QStringList{"1|20220301|20220301|T|C|https://example.test/quiet||silent"};
        // Members of the wrong type read as empty texts, but the notice is still kept.
        QTest::newRow("numeric id and title read as empty")
            << QByteArray()
            << QByteArray("[{\"id\":42,\"startDate\":\"20220301\",\"endDate\":\"20220301\",\"title\":5,"
                          "\"content\":\"C\"}]")
            << QStringList{"|20220301|20220301||C|||open"};
        // When the first id is already known, parsing stops at once: notice 1 keeps its old 2022
        // dates and notice 2 is never added.
        QTest::newRow("first id known: nothing added")
            << "[" + noticeJson("1", "20220301", "20220301") + "]"
            << "[" + noticeJson("1", "20230101", "20230101") + "," + noticeJson("2", "20220301", "20220301") + "]"
            << QStringList{"1|20220301|20220301|T|C|||open"};
        // Parsing stops at the first known id: 1 is added, 2 stays as it was, and 3 is never
        // reached.
        QTest::newRow("stop at a known id midway")
            << "[" + noticeJson("2", "20220301", "20220301") + "]"
            << "[" + noticeJson("1", "20220301", "20220301") + "," + noticeJson("2", "20220301", "20220301") + ","
                   + noticeJson("3", "20220301", "20220301") + "]"
            << QStringList{"1|20220301|20220301|T|C|||open", "2|20220301|20220301|T|C|||open"};
        // A single object where an array is expected yields no notices.
        QTest::newRow("not an array") << QByteArray() << noticeJson("1", "20220301", "20220301") << QStringList();
        // A notice whose dates fail to parse is still kept, with invalid dates.
        QTest::newRow("bad date texts")
            << QByteArray() << "[" + noticeJson("1", "2022-03-01", "20221301") + "]" << QStringList{"1|||T|C|||open"};
    }

    void parsing()
    {
        QFETCH(QByteArray, earlier);
        QFETCH(QByteArray, list);
        QFETCH(QStringList, expected);
        NoticeService service;
        // An empty earlier list skips the first parse entirely.
        if (!earlier.isEmpty())
            service.parseNotices(jsonList(earlier));
        service.parseNotices(jsonList(list));
        // Dates that did not parse print as empty texts.
        QCOMPARE(describeAll(service.notices()), expected);
        // Every parsed notice carries this machine's id as its authId.
        for (const Notice &notice : service.notices())
            QCOMPARE(notice.authId(), Global::machineId());
    }

    // Each row: checks at the given local times, and which of them show the
    // notice (1) or not (0).
    void dueOncePerNoticeDay_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("end");
        QTest::addColumn<QList<QDateTime>>("times");
        QTest::addColumn<QList<int>>("shown");

        // A notice is due from 10:00 of a day of its range, and once shown it is not due again
        // that day; 09:59:59 is too early and every time after the end date is never due.
        QTest::newRow("one day")
            << QByteArray("20220301") << QByteArray("20220301")
            << QList<QDateTime>{at(2022, 3, 1, 9, 59, 59), at(2022, 3, 1, 10, 0), at(2022, 3, 1, 10, 0, 10),
                                at(2022, 3, 1, 23, 59), at(2022, 3, 2, 9, 59), at(2022, 3, 2, 10, 0),
                                at(2022, 3, 3, 12, 0)}
            << QList<int>{0, 1, 0, 0, 0, 0, 0};
        // Across three days it is shown once per day: the 09:30 check on the second day is early,
        // the 10:00:02 one shows, and the repeat ten seconds later does not.
        QTest::newRow("three days")
            << QByteArray("20220301") << QByteArray("20220303")
            << QList<QDateTime>{at(2022, 3, 1, 10, 0, 5), at(2022, 3, 1, 18, 0), at(2022, 3, 2, 9, 30),
                                at(2022, 3, 2, 10, 0, 2), at(2022, 3, 2, 10, 0, 12), at(2022, 3, 3, 11, 0),
                                at(2022, 3, 4, 9, 59), at(2022, 3, 4, 10, 0)}
            << QList<int>{1, 0, 0, 1, 0, 1, 0, 0};
        // An end date that does not parse makes the notice never due.
        QTest::newRow("invalid end date never due")
            << QByteArray("20220301") << QByteArray("2022031")
            << QList<QDateTime>{at(2022, 3, 1, 10, 0), at(2022, 3, 5, 10, 0)} << QList<int>{0, 0};
        // A start date that does not parse leaves no lower limit, so even a check in 1999 shows
        // the notice, up to its end date.
        QTest::newRow("invalid start date due up to the end")
            << QByteArray("soon") << QByteArray("20220302")
            << QList<QDateTime>{at(1999, 1, 1, 12, 0), at(2022, 3, 2, 10, 0), at(2022, 3, 3, 10, 0)}
            << QList<int>{1, 1, 0};
    }

    void dueOncePerNoticeDay()
    {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, end);
        QFETCH(QList<QDateTime>, times);
        QFETCH(QList<int>, shown);
        // One service serves every check of the row, so each show affects the checks after it.
        ClockedService clocked;
        clocked.service.parseNotices(jsonList("[" + noticeJson("n1", start, end) + "]"));
        QCOMPARE(clocked.service.notices().size(), 1);
        for (int i = 0; i < times.size(); ++i) {
            const QStringList ids = clocked.checkAt(times.at(i));
            // On failure the message is the check time in ISO form.
            QVERIFY2(ids == (shown.at(i) ? QStringList{"n1"} : QStringList()),
                     qPrintable(times.at(i).toString(Qt::ISODate)));
        }
    }

    // Notices due at the same check are emitted in id order, not list order.
    void dueNoticesEmittedInIdOrder()
    {
        ClockedService clocked;
        clocked.service.parseNotices(jsonList("[" + noticeJson("b", "20220301", "20220301") + ","
                                              + noticeJson("a", "20220301", "20220302") + ","
                                              + noticeJson("c", "20220305", "20220306") + "]"));
        // "c" has not started yet, and "b" ends on the first day.
        QCOMPARE(clocked.checkAt(at(2022, 3, 1, 10, 30)), (QStringList{"a", "b"}));
        // What was shown records the start of its notice day.
        QCOMPARE(clocked.service.notices().value("a").lastShown(), at(2022, 3, 1, 0, 30));
        QVERIFY(clocked.service.notices().value("c").lastShown().isNull());
        // On the second day only "a" is still in range.
        QCOMPARE(clocked.checkAt(at(2022, 3, 2, 10, 30)), QStringList{"a"});
    }

    void closeNoticeRecordsTheTime()
    {
        ClockedService clocked;
        clocked.service.parseNotices(jsonList("[" + noticeJson("a", "20220301", "20220302") + "]"));
        // Closing counts like a show for that notice day, so the 11:00 check that day shows
        // nothing.
        clocked.service.closeNotice("a", at(2022, 3, 1, 1, 0));
        // An unknown id is ignored and adds no notice.
        clocked.service.closeNotice("unknown", at(2022, 3, 1, 1, 0));
        QCOMPARE(clocked.service.notices().size(), 1);
        QCOMPARE(clocked.checkAt(at(2022, 3, 1, 11, 0)), QStringList());
        QCOMPARE(clocked.checkAt(at(2022, 3, 2, 11, 0)), QStringList{"a"});
    }

    // A queued connection copies the notice through the event loop; QTRY_COMPARE keeps processing
    // events until it arrives, and every text member must survive the copy.
    void noticeCrossesQueuedConnections()
    {
        ClockedService clocked;
        clocked.service.parseNotices(jsonList("[{\"id\":\"q\",\"startDate\":\"20220301\",\"endDate\":\"20220301\","
                                              "\"title\":\"Title\",\"content\":\"Body\",\"btnText\":\"Go\"}]"));
        QList<Notice> received;
        QObject receiver;
        connect(&clocked.service, &NoticeService::showWindows, &receiver,
                [&received](const Notice &notice) { received.append(notice); }, Qt::QueuedConnection);
        clocked.checkAt(at(2022, 3, 1, 12, 0));
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).title(), QStringLiteral("Title"));
        QCOMPARE(received.at(0).content(), QStringLiteral("Body"));
        QCOMPARE(received.at(0).btnText(), QStringLiteral("Go"));
    }
};

// The test runs without a GUI application.
QTEST_GUILESS_MAIN(TestNoticeService)
#include "tst_notice_service.moc"
