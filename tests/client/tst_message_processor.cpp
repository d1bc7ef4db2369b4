#include "configuration.h"
#include "general_config.h"
#include "log_capture.h"
#include "message_processor.h"
#include "processor_replies.h"
#include "program_version.h"
#include "scripted_printing_service.h"
#include "temp_program_folder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

class TestMessageProcessor : public QObject
{
    Q_OBJECT

private:
    // Switched to the all-users profile once per case; clearCacheEmptiesDiskCache also puts its
    // disk cache under this folder.
    TempProgramFolder m_folder;
    QNetworkAccessManager m_nam;
    std::unique_ptr<LogCapture> m_log;
    // Owned by the test: created in init, deleted in cleanup only after the processor it created
    // is gone.
    ScriptedPrintingService *m_service = nullptr;
    std::unique_ptr<MessageProcessor> m_processor;
    std::unique_ptr<QSignalSpy> m_replies;

    // The one reply the request produced.
    QString reply(const QString &request)
    {
        return processedReply(*m_processor, *m_replies, request);
    }

    QJsonObject replyObject(const QString &request)
    {
        return QJsonDocument::fromJson(reply(request).toUtf8()).object();
    }

private slots:
    void initTestCase()
    {
        // Both are set up once for the whole case, unlike the service and processor, which init
        // builds anew for each test.
        m_folder.useAllUsersProfile();
        m_log = std::make_unique<LogCapture>();
    }

    void init()
    {
        // The service shares m_nam, so a cache set on m_nam by a test is the one a clearCache
        // request acts on.
        m_service = new ScriptedPrintingService(&m_nam);
        m_processor.reset(m_service->createMessageProcessor(QStringLiteral("https"),
                                                            QStringLiteral("shop.test")));
        // The spy needs the processor to exist; take() then empties whatever earlier tests left in
        // the log capture.
        m_replies = std::make_unique<QSignalSpy>(m_processor.get(), &MessageProcessor::resulted);
        m_log->take();
    }

    void cleanup()
    {
        // The spy is connected to the processor and goes first; the processor goes before the
        // service that made it.
        m_replies.reset();
        m_processor.reset();
        delete m_service;
        // Objects given to deleteLater during the test are deleted here, before the next init
        // builds new ones.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void envelope_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("logged");
        // The expected replies list their keys in alphabetical order, as QJsonObject writes them,
        // so the comparison is exact text.
        QTest::newRow("broken json") << "{" << json("{'msg':'invalid json','status':'failed'}")
                                     << "parse JSON data failed";
        QTest::newRow("array") << "[1]" << json("{'msg':'invalid command','status':'failed'}")
                               << "Command not found";
        // A cmd and requestID that are not strings are still echoed back with the type they came
        // in.
        QTest::newRow("numbers echoed") << json("{'cmd':5,'requestID':7}")
                                        << json("{'cmd':5,'msg':'invalid command','requestID':7,'status':'failed'}")
                                        << "Command not found";
        QTest::newRow("cmd missing") << json("{'requestID':'r'}")
                                     << json("{'msg':'invalid command','requestID':'r','status':'failed'}")
                                     << "Command not found";
        // Command names match case-sensitively, yet this rejection logs neither line that the loop
        // in envelope checks.
        QTest::newRow("wrong case") << json("{'cmd':'Print','requestID':'r'}")
                                    << json("{'cmd':'Print','msg':'invalid command','requestID':'r','status':'failed'}")
                                    << "";
        // With no requestID, the taskID is taken from inside the task object and echoed at the top
        // level.
        QTest::newRow("unknown, taskID from task")
            << json("{'cmd':'scan','task':{'taskID':3}}")
            << json("{'cmd':'scan','msg':'invalid command','status':'failed','taskID':3}") << "";
        QTest::newRow("agent info") << json("{'cmd':'getAgentInfo','requestID':{'n':1}}")
                                    << json("{'cmd':'getAgentInfo','msg':'no error','requestID':{'n':1},'status':'success','version':'0.4.9.9'}")
                                    << "";
        QTest::newRow("task status of none") << json("{'cmd':'getTaskStatus','taskID':[]}")
                                             << json("{'cmd':'getTaskStatus','msg':'no error','printStatus':[],'status':'success'}")
                                             << "";
        // A taskID that is a single string rather than an array is answered as a task not found.
        QTest::newRow("task status without array") << json("{'cmd':'getTaskStatus','taskID':'T1'}")
                                                   << json("{'cmd':'getTaskStatus','msg':'task not found','status':'failed'}")
                                                   << "";
    }

    void envelope()
    {
        QFETCH(QString, request);
        QFETCH(QString, expected);
        QFETCH(QString, logged);
        QCOMPARE(reply(request), expected);
        const QString log = m_log->take().join(QLatin1Char('\n'));
        // Each of the two phrases must appear exactly when the row names it, so an empty logged
        // means neither may appear.
        for (const char *line : {"parse JSON data failed", "Command not found"})
            QCOMPARE(log.contains(QLatin1String(line)), logged == QLatin1String(line));
        // A logged failure also carries the request text itself.
        if (!logged.isEmpty())
            QVERIFY(log.contains(request));
    }

    // Text nested deeper than the parser reads is answered with its cause
    // and the keys that tell the page which request it was.
    void deepNestingEchoesTheRequest_data()
    {
        // 2000 opening and 2000 closing brackets, nearly twice the 1024 levels named in the
        // detail.
        const QString deep = QString(2000, QLatin1Char('[')) + QString(2000, QLatin1Char(']'));
        // Each of the 1500 braces becomes {"a": so the objects nest 1500 deep around the value 1.
        const QString deepObject = QString(1500, QLatin1Char('{')).replace(QLatin1String("{"), QLatin1String("{\"a\":"))
            + QStringLiteral("1") + QString(1500, QLatin1Char('}'));
        const char *failed = "'detail':'The request is nested deeper than 1024 levels','msg':'invalid json'";
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("expected");
        // The echoed keys come after the deep part here, so finding them needs a scan past it.
        QTest::newRow("keys after the deep data")
            << json("{'task':") + deep + json(",'cmd':'print','requestID':'r1'}")
            << json("{'cmd':'print',") + json(failed) + json(",'requestID':'r1','status':'failed'}");
        QTest::newRow("keys before, an object as ID")
            << json("{'requestID':{'n':[1,'x']},'cmd':'print','task':{'data':") + deepObject + json("}}")
            << json("{'cmd':'print',") + json(failed) + json(",'requestID':{'n':[1,'x']},'status':'failed'}");
        QTest::newRow("strings holding brackets, quotes and escaped keys")
            << json("{'a':'[{\\\"}','\\u0072equestID':7,'b':") + deep + json(",'cmd':'getAgentInfo'}")
            << json("{'cmd':'getAgentInfo',") + json(failed) + json(",'requestID':7,'status':'failed'}");
        // An ID that is itself too deep is left out, while cmd is still echoed.
        QTest::newRow("the ID itself too deep")
            << json("{'cmd':'print','requestID':") + deep + json("}")
            << json("{'cmd':'print',") + json(failed) + json(",'status':'failed'}");
        // A top-level array has no keys to echo, so only the failure fields remain.
        QTest::newRow("deep array") << deep << json("{") + json(failed) + json(",'status':'failed'}");
        // The text breaks off inside the nesting, and although requestID came first, the reply
        // echoes nothing.
        QTest::newRow("breaking off after the ID")
            << json("{'requestID':'r2','task':") + deep.left(1500)
            << json("{") + json(failed) + json(",'status':'failed'}");
    }

    void deepNestingEchoesTheRequest()
    {
        QFETCH(QString, request);
        QFETCH(QString, expected);
        QCOMPARE(reply(request), expected);
        QVERIFY(m_log->take().join(QLatin1Char('\n')).contains(QLatin1String("parse JSON data failed")));
    }

    void returnsStringRequestID()
    {
        // The returned ID is the requestID only when it is a string; the numeric 9 gives an empty
        // string.
        QCOMPARE(m_processor->process(json("{'cmd':'scan','requestID':'r9'}")), QStringLiteral("r9"));
        QCOMPARE(m_processor->process(json("{'cmd':'scan','requestID':9}")), QString());
    }

    // Each known task once, however often the request names it.
    void taskStatusListsEachKnownTaskOnce()
    {
        reply(printRequest(QStringLiteral("T1"), QStringLiteral("r1")));
        reply(printRequest(QStringLiteral("T2"), QStringLiteral("r2")));
        // 'missing', 5 and 6 name no known task, and the repeats of T1 and T2 collapse, leaving
        // each task once in order of first mention.
        QCOMPARE(reply(json("{'cmd':'getTaskStatus','taskID':['T1','missing',5,'T1','T2','T1',6,'T2']}")),
                 json("{'cmd':'getTaskStatus','msg':'no error','printStatus':[{'detailStatus':[],'taskID':'T1'},"
                      "{'detailStatus':[],'taskID':'T2'}],'status':'success'}"));
    }

    // An answer that does not fit in what may still wait for the page is
    // not sent: the page hears why, with the envelope of its request, and
    // the connection is asked to close.
    void answersThatDoNotFitAreRefused_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<qint64>("room");
        QTest::addColumn<QString>("cmd");
        // IDs of 100 characters, so three statuses of about 104-character IDs cannot fit in 300
        // bytes.
        const QString id(100, QLatin1Char('t'));
        QTest::newRow("task statuses") << json("{'cmd':'getTaskStatus','requestID':'s1','taskID':['%1-1','%1-2','%1-3']}").arg(id)
                                       << qint64(300) << QStringLiteral("getTaskStatus");
        // 50 bytes is too little even for the agent-info answer.
        QTest::newRow("an answer") << json("{'cmd':'getAgentInfo','requestID':'s1'}") << qint64(50)
                                   << QStringLiteral("getAgentInfo");
        // A print of a new ID, answered within 150 bytes, is refused by the same rule as other
        // answers.
        QTest::newRow("a print's own answer") << printRequest(id, QStringLiteral("s1"))
                                              << qint64(150) << QStringLiteral("print");
    }

    void answersThatDoNotFitAreRefused()
    {
        QFETCH(QString, request);
        QFETCH(qint64, room);
        QFETCH(QString, cmd);
        const QString id(100, QLatin1Char('t'));
        for (const QString &suffix : {QStringLiteral("-1"), QStringLiteral("-2"), QStringLiteral("-3")})
            reply(printRequest(id + suffix, QStringLiteral("r") + suffix));
        QSignalSpy refused(m_processor.get(), &MessageProcessor::answerRefused);
        // The room is read through this function for each answer; an answer larger than it is
        // replaced by the overflow reply.
        m_processor->setAnswerRoom([room] { return room; });
        const QJsonObject answer = replyObject(request);
        QCOMPARE(answer.value(QLatin1String("cmd")).toString(), cmd);
        QCOMPARE(answer.value(QLatin1String("requestID")).toString(), QStringLiteral("s1"));
        QCOMPARE(answer.value(QLatin1String("msg")).toString(), QStringLiteral("task queue overflow"));
        QVERIFY2(answer.value(QLatin1String("detail")).toString().contains(QLatin1String("(16 MiB) that may wait")),
                 qPrintable(answer.value(QLatin1String("detail")).toString()));
        // The refusal is signalled once, which is what asks the connection to close.
        QCOMPARE(refused.size(), 1);
    }

    // A large request ID comes back in its answer byte for byte as the
    // JSON writer writes it, whatever the answer; an answer refused for its
    // size leaves it out, and the next answer echoes its own.
    void largeRequestIDsAreEchoedExactly_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<qint64>("room");
        // With MaxAnswerBytes of room nothing is refused; the refused row uses 1000 bytes, far
        // below the size of the 200,000-character ID.
        QTest::newRow("an answer") << json("{'cmd':'getAgentInfo','requestID':%1}") << MessageProcessor::MaxAnswerBytes;
        QTest::newRow("an unknown command") << json("{'cmd':'scan','requestID':%1,'x':1}")
                                            << MessageProcessor::MaxAnswerBytes;
        QTest::newRow("task statuses") << json("{'cmd':'getTaskStatus','requestID':%1,'taskID':['T1']}")
                                       << MessageProcessor::MaxAnswerBytes;
        QTest::newRow("refused") << json("{'cmd':'getAgentInfo','requestID':%1}") << qint64(1000);
    }

    void largeRequestIDsAreEchoedExactly()
    {
        QFETCH(QString, request);
        QFETCH(qint64, room);
        reply(printRequest(QStringLiteral("T1"), QStringLiteral("p1")));
        QString id;
        // Each repeat mixes a quote, a backslash, a newline, a control character, an accented
        // letter, a surrogate pair and a slash, so the writer's escaping is exercised throughout.
        while (id.size() < 200 * 1000)
            id += QStringLiteral("a\"b\\c\n\u0001\u00e9\U0001F600/");
        // Wrapping the text in a one-element array and cutting off the brackets yields exactly the
        // quoted string the writer produces: ["ab"] becomes "ab".
        const auto jsonOf = [](const QString &text) {
            const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
            return QString::fromUtf8(array.mid(1, array.size() - 2));
        };
        m_processor->setAnswerRoom([room] { return room; });
        // The small reply is the template; the large one must equal it with only the requestID
        // value swapped.
        const QString small = reply(request.arg(QStringLiteral("\"r\"")));
        const QString large = reply(request.arg(jsonOf(id)));
        QVERIFY(!small.isEmpty() && !large.isEmpty());
        if (room < MessageProcessor::MaxAnswerBytes) {
            const QJsonObject refused = QJsonDocument::fromJson(large.toUtf8()).object();
            QCOMPARE(refused.value(QLatin1String("msg")).toString(), QStringLiteral("task queue overflow"));
            QVERIFY(!refused.contains(QLatin1String("requestID")));
        } else {
            QString expected = small;
            expected.replace(QStringLiteral("\"requestID\":\"r\""), QStringLiteral("\"requestID\":") + jsonOf(id));
            // Sizes are compared first so that a mismatch reports two numbers, and QVERIFY then
            // checks equality without printing both strings.
            QCOMPARE(large.size(), expected.size());
            QVERIFY(large == expected);
        }
        // After the room function is cleared, the next answer is not refused and echoes its own
        // ID.
        m_processor->setAnswerRoom({});
        QCOMPARE(reply(json("{'cmd':'getAgentInfo','requestID':'next'}")),
                 json("{'cmd':'getAgentInfo','msg':'no error','requestID':'next','status':'success','version':'%1'}")
                     .arg(programVersion()));
    }

    void acceptedPrintIsSetUpBeforeStart()
    {
        const QString answer = reply(printRequest(QStringLiteral("T1"), QStringLiteral("r1")));
        AnsweringTask *task = m_service->lastTask();
        QVERIFY(task);
        QCOMPARE(task->schemeAtStart, QStringLiteral("https"));
        QCOMPARE(task->hostAtStart, QStringLiteral("shop.test"));
        // Before any answer, the task is already registered under the default Site and its taskID,
        // and the scheme and host were set before it started.
        QCOMPARE(m_service->printerManager()->findTaskInAllPrinters({Site(), QStringLiteral("T1")}), task);
        // The one reply is the task's own.
        QCOMPARE(answer, json("{'cmd':'print','msg':'no error','requestID':'r1','status':'success','taskID':'T1','url':'https://shop.test/output/'}"));
        // Answering the task once more adds a second emission of resulted.
        task->answer();
        QCOMPARE(m_replies->size(), 2);
    }

    // A print's text reaches the service as the bytes the page sent, not a
    // copy of them: a large request costs its size once.
    void printTextIsHandedOnUncopied()
    {
        const QByteArray request = printRequest(QStringLiteral("T1"), QStringLiteral("r1")).toUtf8();
        m_processor->processUtf8(request);
        QVERIFY(m_service->lastTask());
        QCOMPARE(m_service->lastPrintText, request);
        // The same data pointer shows the service holds the request's own buffer, not a copy of
        // it.
        QCOMPARE(m_service->lastPrintText.constData(), request.constData());
    }

    void refusedPrintEchoesTaskID()
    {
        reply(printRequest(QStringLiteral("T1"), QStringLiteral("r1")));
        // A second print with a taken taskID fails, still echoing both IDs.
        QCOMPARE(reply(printRequest(QStringLiteral("T1"), QStringLiteral("r2"))),
                 json("{'cmd':'print','msg':'duplicated task ID','requestID':'r2','status':'failed','taskID':'T1'}"));
        // The refused print creates no task of its own.
        QCOMPARE(m_service->tasks.size(), 1);
    }

    void globalConfigRoundTrip()
    {
        GeneralConfig *general = Configuration::instance()->generalConfig();
        // The notifyOnTaskFailure key reads and writes this setting.
        general->setSuspendPrintQueueOnTaskFailure(true);
        const auto get = [this] {
            return replyObject(json("{'cmd':'getGlobalConfig'}")).value(QLatin1String("notifyOnTaskFailure"));
        };
        QCOMPARE(get(), QJsonValue(true));

        // A value that is not true, here the string 'yes', still succeeds but sets the setting to
        // false.
        QCOMPARE(reply(json("{'cmd':'setGlobalConfig','notifyOnTaskFailure':'yes'}")),
                 json("{'cmd':'setGlobalConfig','msg':'no error','status':'success'}"));
        QCOMPARE(general->suspendPrintQueueOnTaskFailure(), false);
        QCOMPARE(get(), QJsonValue(false));

        replyObject(json("{'cmd':'setGlobalConfig','notifyOnTaskFailure':true}"));
        QCOMPARE(get(), QJsonValue(true));
        // Without the key nothing changes, and the answer is still a success.
        QCOMPARE(replyObject(json("{'cmd':'setGlobalConfig'}")).value(QLatin1String("status")),
                 QJsonValue(QStringLiteral("success")));
        QCOMPARE(get(), QJsonValue(true));
    }

    void computerInfoTypes()
    {
        // A sample is taken first so that the load monitor has values to report.
        m_service->loadMonitor()->monitor();
        const QJsonObject info =
            replyObject(json("{'cmd':'getComputerInfo'}")).value(QLatin1String("computerInfo")).toObject();
        QCOMPARE(info.keys(), QStringList({QStringLiteral("cpu"), QStringLiteral("memory")}));
        QVERIFY(info.value(QLatin1String("cpu")).isDouble());
        const QJsonValue memory = info.value(QLatin1String("memory"));
        QVERIFY(memory.isDouble());
        QVERIFY(memory.toInt() > 0);
        // Memory is a positive whole number, though JSON holds it as a double.
        QCOMPARE(memory.toDouble(), double(memory.toInt()));
    }

    void clearCacheEmptiesDiskCache()
    {
        auto *cache = new QNetworkDiskCache;
        cache->setCacheDirectory(m_folder.filePath(QStringLiteral("cache")));
        m_nam.setCache(cache);
        QNetworkCacheMetaData meta;
        meta.setUrl(QUrl(QStringLiteral("http://127.0.0.1/a.png")));
        meta.setSaveToDisk(true);
        // prepare may return null when the cache refuses the entry; the 4096 bytes written make
        // the cache size nonzero.
        QIODevice *entry = cache->prepare(meta);
        QVERIFY(entry);
        entry->write(QByteArray(4096, 'x'));
        cache->insert(entry);
        QVERIFY(cache->cacheSize() > 0);

        QCOMPARE(reply(json("{'cmd':'clearCache'}")),
                 json("{'cmd':'clearCache','msg':'no error','status':'success'}"));
        QCOMPARE(cache->cacheSize(), qint64(0));
        QVERIFY(!cache->metaData(meta.url()).isValid());
        // The cache is detached so that later tests' requests do not use it.
        m_nam.setCache(nullptr);
    }

    void exitAsksToQuitBeforeReplying()
    {
        QStringList events;
        connect(m_service, &PrintingService::forceQuitCommand, this, [&] { events << "quit"; });
        connect(m_processor.get(), &MessageProcessor::resulted, this,
                [&](const QByteArray &text) { events << QString::fromUtf8(text); });
        m_processor->process(json("{'cmd':'exit','requestID':'r'}"));
        // The quit signal must come before the reply is emitted.
        QCOMPARE(events, QStringList({QStringLiteral("quit"),
                                      json("{'cmd':'exit','msg':'no error','requestID':'r','status':'success'}")}));
    }

    void asyProcessRunsTheRequest()
    {
        emit m_processor->asyProcess(json("{'cmd':'getAgentInfo'}"));
        // Emitting the signal processes the request at once: the reply is already there when emit
        // returns.
        QCOMPARE(m_replies->size(), 1);
    }
};

QTEST_MAIN(TestMessageProcessor)
#include "tst_message_processor.moc"
