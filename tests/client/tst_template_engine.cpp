#include "aes_cipher.h"
#include "data_content.h"
#include "log_capture.h"
#include "output_buffer.h"
#include "print_context.h"
#include "printing_config.h"
#include "process_stats.h"
#include "resident_peak.h"
#include "services_config.h"
#include "temp_program_folder.h"
#include "template.h"
#include "template_engine.h"
#include "template_resource.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSettings>
#include <QTextStream>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

const QByteArray kTemplateKey = QByteArray::fromHex("3c59dc048e8850243be8079a5c74d079");

QUrl urlOf(const QString &name)
{
    return QUrl(QStringLiteral("https://templates.test/") + name);
}

// A URL of its own for each row of a data-driven test.
QUrl rowUrl(const QString &prefix)
{
    return urlOf(prefix + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
}

// The template of url as a download delivers it.
TemplateResource downloaded(const QUrl &url, const QByteArray &bytes)
{
    TemplateResource resource(url);
    resource.setData(bytes);
    return resource;
}

QByteArray encrypted(const QByteArray &source)
{
    QByteArray cipher;
    AesCipher(kTemplateKey).encryptBase64(source, cipher);
    return "<?xml version=\"1.0\"?><data><encryptData><![CDATA[AES:" + cipher + "]]></encryptData></data>";
}

QString html(const EvaluationError &error)
{
    QString page;
    QTextStream stream(&page);
    error.writeHtml(stream);
    stream.flush();
    return page;
}

const qint64 mebibyte = 1024 * 1024;

// Memory made resident and held: what a render thread does to the process.
std::vector<char> touched(qint64 bytes)
{
    std::vector<char> block(size_t(bytes), 0);
    std::memset(block.data(), 1, block.size());
    return block;
}

} // namespace

// Lets a template wait for another thread of the process: the thread grows
// the process once the template has begun.
class GrowthProbe : public QObject
{
    Q_OBJECT

public:
    Q_INVOKABLE void begin() { m_begun = true; }
    Q_INVOKABLE bool grown() const { return m_grown; }

    std::atomic<bool> m_begun{false};
    std::atomic<bool> m_grown{false};
};

class TestTemplateEngine : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    std::unique_ptr<TemplateEngine> m_engine;
    std::unique_ptr<LogCapture> m_log;

    // Compiles bytes as the template of url.
    Template *load(const QUrl &url, const QByteArray &bytes)
    {
        TemplateResource resource = downloaded(url, bytes);
        return m_engine->loadTemplate(&resource);
    }

    QString run(const QUrl &url, const QJsonObject &data = {})
    {
        DataContent content(url, data);
        return m_engine->evaluate(&content);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QSettings file(ServicesConfig::filePath(), QSettings::IniFormat);
        file.setValue(QStringLiteral("contentKeys/templateKey"), QString::fromLatin1(kTemplateKey.toHex()));
    }

    void init()
    {
        m_engine = std::make_unique<TemplateEngine>();
        m_log = std::make_unique<LogCapture>();
    }

    void cleanup()
    {
        m_log.reset();
        m_engine.reset();
        TemplateEngine::setRunTimeLimitMs(30000);
        TemplateEngine::setRunMemoryLimitBytes(256 * 1024 * 1024);
        TemplateEngine::setRunReturnedHookForTests(nullptr);
    }

    void contentsOfOneTemplateShareTheProgram()
    {
        const QUrl url = urlOf(QStringLiteral("shared.tpl"));
        QVERIFY(load(url, "<%= _data.name %>:<%= _data.extra.note === null %>"));

        DataContent first(url, QJsonObject{{"name", "Ann"}});
        DataContent second(url, QJsonObject{{"name", "Bo"}, {"extra", QJsonObject{{"note", "x"}}}});
        QCOMPARE(m_engine->evaluate(&first), QStringLiteral("Ann:true\n"));
        QCOMPARE(m_engine->evaluate(&second), QStringLiteral("Bo:false\n"));
        QCOMPARE(m_engine->lastError().error().code(), Error::NoError);

        QCOMPARE(m_log->lines().filter(QStringLiteral("Evaluating new template")).size(), 1);
        QCOMPARE(m_log->lines().filter(QStringLiteral("Template already exists:")).size(), 1);
        // Each content is padded on its own.
        QCOMPARE(first.data().value("extra").toObject().value("note"), QJsonValue(QJsonValue::Null));
        QCOMPARE(second.data().value("extra").toObject().value("note"), QJsonValue("x"));
    }

    void importWritesWhereItStands()
    {
        const QUrl url = urlOf(QStringLiteral("outer.tpl"));
        const QUrl inner = urlOf(QStringLiteral("inner.tpl"));
        Template *outer = load(url, "<a>\n<%@import \"" + inner.toEncoded() + "\"%><%= _data.tail %>\n</a>");
        QVERIFY(outer);
        QCOMPARE(outer->templateResources().size(), 1);
        outer->templateResources().first()->setData("<b><%= _data.inner.value %></b>");
        QVERIFY(m_engine->loadTemplate(outer->templateResources().first()));

        DataContent content(url, QJsonObject{{"tail", "end"}, {"inner", QJsonObject{{"value", "mid"}}}});
        QCOMPARE(m_engine->evaluate(&content), QStringLiteral("<a>\n<b>mid</b>\nend\n</a>\n"));
        const QStringList order = m_log->lines().filter(QStringLiteral("Evaluating new template"));
        QCOMPARE(order.size(), 2);
        QVERIFY(order.first().endsWith(Template::nameOf(inner)));
    }

    void importCycleFails_data()
    {
        QTest::addColumn<bool>("self");
        QTest::newRow("itself") << true;
        QTest::newRow("through another") << false;
    }

    void importCycleFails()
    {
        QFETCH(bool, self);
        const QUrl a = urlOf(QStringLiteral("cycle-a.tpl"));
        const QUrl b = self ? a : urlOf(QStringLiteral("cycle-b.tpl"));
        QVERIFY(load(a, "A<%@import \"" + b.toEncoded() + "\"%>"));
        if (!self)
            QVERIFY(load(b, "B<%@import \"" + a.toEncoded() + "\"%>"));

        QVERIFY(run(a).isNull());
        QCOMPARE(m_engine->lastError().error().code(), Error::InvalidTemplate);
        QVERIFY(m_engine->lastError().error().detail().startsWith(QStringLiteral("Template imports itself:")));
    }

    void scriptErrorNamesProgramAndSourceLines()
    {
        const QUrl url = urlOf(QStringLiteral("broken.tpl"));
        Template *t = load(url, "first\nsecond\n<% missingFunction(); %>\nlast");
        QVERIFY(run(url).isNull());

        const EvaluationError error = m_engine->lastError();
        QCOMPARE(error.error().code(), Error::InvalidTemplate);
        QCOMPARE(error.error().detail(),
                 QStringLiteral("ReferenceError: missingFunction is not defined at line 5: missingFunction();, "
                                "original source: <% missingFunction(); %>"));
        QCOMPARE(error.scriptLines(), t->script());
        QCOMPARE(error.templateLines(), t->lines());
        QVERIFY(t->isValid()); // a failed run leaves the program defined

        // What leaves the debugger names the kind and the line alone.
        const EvaluationError shown = error.withoutSource();
        QCOMPARE(shown.error().code(), Error::InvalidTemplate);
        QCOMPARE(shown.error().detail(), QStringLiteral("ReferenceError at line 5"));
        QVERIFY(shown.scriptLines().isEmpty());
        QVERIFY(shown.templateLines().isEmpty());
    }

    void programThatDoesNotEvaluateInvalidatesTheTemplate()
    {
        const QUrl url = urlOf(QStringLiteral("syntax.tpl"));
        Template *t = load(url, "<% if ( { %>");
        QVERIFY(run(url).isNull());
        QCOMPARE(m_engine->lastError().error().code(), Error::InvalidTemplate);
        QVERIFY(m_engine->lastError().error().detail().contains(QStringLiteral("original source: <% if ( { %>")));
        QVERIFY(!t->isValid());
        QVERIFY(run(url).isNull());
        QVERIFY(m_log->contains(QStringLiteral("Failed to get template: ")));
    }

    void throwAfterOutputGivesNull()
    {
        const QUrl url = urlOf(QStringLiteral("throws.tpl"));
        load(url, "partial <% throw new Error('stop'); %>");
        const QString out = run(url);
        QVERIFY(out.isNull());
        QCOMPARE(m_engine->lastError().error().code(), Error::InvalidTemplate);
        QVERIFY(m_log->contains(QStringLiteral("Failed to evaluate")));
    }

    void unknownTemplateFails()
    {
        QVERIFY(run(urlOf(QStringLiteral("never-loaded.tpl"))).isNull());
        QCOMPARE(m_engine->lastError().error().code(), Error::InvalidTemplate);
    }

    void encryptedFailureHidesTheTemplate()
    {
        const QUrl url = urlOf(QStringLiteral("secret.tpl"));
        Template *t = load(url, encrypted("secret <% throw new Error('inside'); %>"));
        QVERIFY(t && t->isEncrypted());
        m_engine->clearError();
        QVERIFY(run(url).isNull());
        EvaluationError error = m_engine->lastError();
        QCOMPARE(error.error().code(), Error::InvalidTemplate);
        QVERIFY(error.error().detail().isEmpty());
        QVERIFY(error.scriptLines().isEmpty());
        QVERIFY(error.templateLines().isEmpty());
        QVERIFY(!html(error).contains(QStringLiteral("<code>")));

        // A run that is gone names no lines either.
        m_engine->scriptEngine().globalObject().property(t->name()).setProperty(QStringLiteral("run"), 5);
        QVERIFY(run(url).isNull());
        error = m_engine->lastError();
        QCOMPARE(error.error().detail(), QStringLiteral("Failed to get template script object."));
        QVERIFY(error.templateLines().isEmpty());
        QVERIFY(!html(error).contains(QStringLiteral("secret")));
    }

    void plainRunThatIsGoneShowsTheTemplate()
    {
        const QUrl url = urlOf(QStringLiteral("gone.tpl"));
        Template *t = load(url, "text");
        QCOMPARE(run(url), QStringLiteral("text\n"));
        m_engine->scriptEngine().globalObject().property(t->name()).setProperty(QStringLiteral("run"), 5);
        QVERIFY(run(url).isNull());
        QCOMPARE(m_engine->lastError().templateLines(), QStringList{QStringLiteral("text")});
    }

    // The page escapes what it shows and lists no lines; a detail the
    // program wrote itself stays whole.
    void errorPage()
    {
        EvaluationError error(Error::InvalidTemplate);
        error.setDetail(QStringLiteral("x < 1 & \"y\""));
        error.setScriptLines({QStringLiteral("a = '<b>';")});
        error.setTemplateLines({QStringLiteral("<page>"), QStringLiteral("</page>")});
        const QString expected = QStringLiteral(
            "<html><head><style type=\"text/css\">pre{ counter-reset: line;}code{ counter-increment: line;}"
            "code:before{ content: counter(line)  \" \"; webkit-user-select: none; }"
            ".codeblock {background-color : #f8f8f8; }</style></head><body>\n"
            "<div><b>code</b> :15<br/><b>message</b> :invalid template"
            "<br/><b>error message</b> : x &lt; 1 &amp; &quot;y&quot;</div></body></html>");
        QCOMPARE(html(error.withoutSource()), expected);
        QCOMPARE(html(error), expected);

        const QString bare = html(EvaluationError(Error::InvalidTemplate));
        QVERIFY(bare.contains(QStringLiteral(":invalid template</div></body></html>")));
    }

    void formatStartTime_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("qtPattern");
        QTest::newRow("milliseconds") << "yyyy-MM-dd HH:mm:ss.SSS"
                                      << "yyyy-MM-dd HH:mm:ss.zzz";
        QTest::newRow("long day") << "EEE" << "dddd";
        QTest::newRow("short day") << "E" << "ddd";
        QTest::newRow("two E") << "EE" << "ddd";
        QTest::newRow("four E") << "EEEE" << "ddddddd";
        QTest::newRow("S in literal text") << "'Sun' HH" << "'zun' HH";
        QTest::newRow("plain") << "dd/MM" << "dd/MM";
    }

    void formatStartTime()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, qtPattern);
        const PrintContext context(3);
        const QDateTime start = QDateTime::fromMSecsSinceEpoch(context.startTime());
        QCOMPARE(context.formatStartTime(pattern), start.toString(qtPattern));
    }

    void millisecondsHaveThreeDigits()
    {
        const PrintContext context(1);
        QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d\\.\\d{3}$"))
                    .match(context.formatStartTime(QStringLiteral("mm:ss.SSS")))
                    .hasMatch());
    }

    void reloadWithNewBytes()
    {
        const QUrl url = urlOf(QStringLiteral("reload.tpl"));
        Template *first = load(url, "<% var n = 'one'; %><%= n %>");
        QCOMPARE(run(url), QStringLiteral("one\n"));
        QCOMPARE(load(url, "<% var n = 'one'; %><%= n %>"), first);

        Template *second = load(url, "two");
        QVERIFY(second);
        QCOMPARE(second->name(), Template::nameOf(url));
        QVERIFY(m_log->contains(QStringLiteral("Template removed from script engine:")));
        QCOMPARE(run(url), QStringLiteral("two\n"));
    }

    void configAndContextReachScripts()
    {
        const QUrl url = urlOf(QStringLiteral("context.tpl"));
        load(url, "<%= [_config.needTopLogo, _config.needBottomLogo, _context.documentNumber(), "
                  "_context.documentCount(), _context.taskStartTime.getTime(), "
                  "_context.formatStartTime('yyyy')].join(',') %>");

        PrintingConfig config(QStringLiteral("Label printer"));
        config.setNeedTopLogo(true);
        config.setNeedBottomLogo(false);
        PrintContext context(4);
        context.setDocumentNumber(6);
        context.nextDocument();
        m_engine->setConfig(&config);
        m_engine->setContext(&context);
        const QString year = QDateTime::fromMSecsSinceEpoch(context.startTime()).toString(QStringLiteral("yyyy"));
        QCOMPARE(run(url), QStringLiteral("true,false,7,4,%1,%2\n").arg(context.startTime()).arg(year));

        m_engine->setConfig(nullptr);
        context.nextDocument();
        QCOMPARE(run(url).section(QLatin1Char(','), 0, 2), QStringLiteral("false,false,8"));
    }

    void endlessRunIsStopped()
    {
        TemplateEngine::setRunTimeLimitMs(300);
        const QUrl url = urlOf(QStringLiteral("endless.tpl"));
        load(url, "<% while (true) {} %>");
        QVERIFY(run(url).isNull());
        QCOMPARE(m_engine->lastError().error().code(), Error::InvalidTemplate);
        QVERIFY(m_engine->lastError().error().detail().contains(QStringLiteral("did not finish")));

        // The next run is not stopped by the flag of the last.
        TemplateEngine::setRunTimeLimitMs(30000);
        const QUrl next = urlOf(QStringLiteral("after-endless.tpl"));
        load(next, "fine");
        QCOMPARE(run(next), QStringLiteral("fine\n"));
        TemplateEngine::setRunTimeLimitMs(300);
        QVERIFY(run(url).isNull());
        TemplateEngine::setRunTimeLimitMs(30000);
        QCOMPARE(run(next), QStringLiteral("fine\n"));
    }

    // Template code escapes "run" when a block closes it: its loop then runs
    // while the program is set up. Every evaluation is stopped alike.
    void templateCodeThatNeverEndsIsStopped_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("included");
        QTest::addColumn<QByteArray>("imported");
        QTest::newRow("block closing run") << QByteArray("<% } while (true) {} { %>") << QByteArray()
                                           << QByteArray();
        QTest::newRow("included script") << QByteArray("a<%@include \"https://templates.test/loop.js\"%>")
                                         << QByteArray("} while (true) {} {") << QByteArray();
        QTest::newRow("included script in the run") << QByteArray("a<%@include \"https://templates.test/run.js\"%>")
                                                    << QByteArray("while (true) {}") << QByteArray();
        QTest::newRow("imported template") << QByteArray("a<%@import \"https://templates.test/loop.tpl\"%>")
                                           << QByteArray() << QByteArray("<% } while (true) {} { %>");
        QTest::newRow("error that never turns to text")
            << QByteArray("<% var e = new Error('x'); e.toString = function () { while (true) {} }; throw e; %>")
            << QByteArray() << QByteArray();
    }

    void templateCodeThatNeverEndsIsStopped()
    {
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, included);
        QFETCH(QByteArray, imported);
        TemplateEngine::setRunTimeLimitMs(300);
        const QUrl url = rowUrl(QStringLiteral("set-up-"));
        Template *t = load(url, source);
        QVERIFY(t);
        for (RemoteResource *pending : t->pendingResources())
            pending->setData(included.isNull() ? imported : included);
        if (!imported.isNull())
            QVERIFY(m_engine->loadTemplate(t->templateResources().first()));

        QVERIFY(run(url).isNull());
        QCOMPARE(m_engine->lastError().error().code(), Error::InvalidTemplate);
        QVERIFY2(m_engine->lastError().error().detail().contains(QStringLiteral("did not finish within 300 ms")),
                 qPrintable(m_engine->lastError().error().detail()));

        // The engine serves the next content.
        const QUrl next = urlOf(QStringLiteral("after-set-up.tpl"));
        load(next, "fine");
        QCOMPARE(run(next), QStringLiteral("fine\n"));
    }

    void endlessOutputIsCut_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::newRow("writing on") << QByteArray("<% var s = new Array(1 << 20).join('x'); "
                                                  "while (true) _out.append(s); %>");
        // Stopped by the time limit, the buffer still at the cap.
        QTest::newRow("refusal caught") << QByteArray("<% var s = new Array(1 << 20).join('x'); "
                                                      "while (true) { try { _out.append(s); } catch (e) {} } %>");
    }

    void endlessOutputIsCut()
    {
        QFETCH(QByteArray, source);
        // Room enough to write the cap on a busy machine.
        TemplateEngine::setRunTimeLimitMs(10000);
        const QUrl url = rowUrl(QStringLiteral("endless-output-"));
        load(url, source);
        QVERIFY(run(url).isNull());
        QCOMPARE(m_engine->lastError().error().code(), Error::InvalidTemplate);
        QVERIFY2(m_engine->lastError().error().detail().contains(
                     QStringLiteral("wrote more than %1 bytes").arg(OutputBuffer::MaximumBytes)),
                 qPrintable(m_engine->lastError().error().detail()));

        const QUrl next = urlOf(QStringLiteral("after-output.tpl"));
        load(next, "fine");
        QCOMPARE(run(next), QStringLiteral("fine\n"));
    }

    // Code that only piles up memory is stopped soon after the bound, not at
    // the time limit, and what it held is given back, globals included.
    void heapGrowthIsStopped_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::newRow("strings") << QByteArray("<% var a = []; var s = 'y'.repeat(1 << 20); "
                                               "while (true) { a.push(s + a.length); } %>");
        QTest::newRow("typed arrays") << QByteArray("<% var a = []; while (true) a.push(new Uint8Array(1 << 20)); %>");
        QTest::newRow("kept in a global") << QByteArray("<% hog = []; var s = 'y'.repeat(1 << 20); "
                                                        "while (true) hog.push(s + hog.length); %>");
    }

    void heapGrowthIsStopped()
    {
        QFETCH(QByteArray, source);
        TemplateEngine::setRunTimeLimitMs(10000);
        TemplateEngine::setRunMemoryLimitBytes(64 * mebibyte);
        const QUrl url = rowUrl(QStringLiteral("heap-"));
        load(url, source);
        ProcessStats::releaseFreeMemory();
        const qint64 before = ProcessStats::workingSetBytes();
        residentPeakSinceLastCall();
        QElapsedTimer clock;
        clock.start();

        QVERIFY(run(url).isNull());
        const qint64 elapsed = clock.elapsed();
        const qint64 peak = residentPeakSinceLastCall();
        const qint64 after = ProcessStats::workingSetBytes();
        QCOMPARE(m_engine->lastError().error().code(), Error::InvalidTemplate);
        QVERIFY2(m_engine->lastError().error().detail().contains(QStringLiteral("more than 64 MiB of memory")),
                 qPrintable(m_engine->lastError().error().detail()));
        QVERIFY2(elapsed < 8000, qPrintable(QString::number(elapsed)));
        QVERIFY2(peak - before < 128 * mebibyte, qPrintable(QString::number((peak - before) / mebibyte)));
        QVERIFY2(after - before < 16 * mebibyte, qPrintable(QString::number((after - before) / mebibyte)));

        const QUrl next = urlOf(QStringLiteral("after-heap.tpl"));
        load(next, "fine");
        QCOMPARE(run(next), QStringLiteral("fine\n"));
        // The template set up anew in the fresh engine runs again, and is
        // stopped alike.
        QVERIFY(run(url).isNull());
        QVERIFY(m_engine->lastError().error().detail().contains(QStringLiteral("more than 64 MiB of memory")));
    }

    // The engine throws from deep inside when asked for a block larger than
    // it can allocate at all; the run fails, the process lives on.
    void requestsBeyondTheLargestAllocationFailTheRun_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<int>("warmRuns");
        QTest::newRow("repeated past the largest string") << QByteArray("<% var s = 'x'.repeat(1.08e9); %>") << 0;
        QTest::newRow("repeated near the largest count") << QByteArray("<% var s = 'x'.repeat(2.1e9); %>") << 0;
        QTest::newRow("padded") << QByteArray("<% var s = 'ab'.padEnd(1.08e9); %>") << 0;
        QTest::newRow("while the program is set up") << QByteArray("<% } var s = 'x'.repeat(1.08e9); { %>") << 0;
        // A run called often is compiled to machine code by the engine.
        QTest::newRow("after many runs") << QByteArray("<% var s = 'x'.repeat(_data.n); %>") << 8;
        QTest::newRow("text of what was thrown")
            << QByteArray("<% var e = new Error('x'); e.toString = function () { return 'x'.repeat(_data.n); }; "
                          "throw e; %>")
            << 0;
    }

    void requestsBeyondTheLargestAllocationFailTheRun()
    {
        QFETCH(QByteArray, source);
        QFETCH(int, warmRuns);
        const QUrl url = rowUrl(QStringLiteral("largest-"));
        load(url, source);
        PrintContext context(2);
        context.nextDocument();
        m_engine->setContext(&context);
        m_engine->setConfig(nullptr);
        for (int i = 0; i < warmRuns; ++i)
            QCOMPARE(run(url, {{"n", 3}}), QStringLiteral("\n"));

        QVERIFY(run(url, {{"n", 1.08e9}}).isNull());
        QCOMPARE(m_engine->lastError().error().code(), Error::InvalidTemplate);
        QVERIFY2(m_engine->lastError().error().detail().contains(QStringLiteral("more memory than the script engine")),
                 qPrintable(m_engine->lastError().error().detail()));
        QVERIFY(m_log->contains(QStringLiteral("Script engine replaced")));

        // The next content of the task runs in a fresh engine with the task's set-up.
        const QUrl next = urlOf(QStringLiteral("after-largest.tpl"));
        load(next, "<%= _context.documentNumber() %>,<%= _config.needTopLogo %>");
        context.nextDocument();
        QCOMPARE(run(next), QStringLiteral("2,false\n"));
    }

    // A render or preview thread growing the process is not the template's doing.
    void otherThreadsMemoryIsNotChargedToTheRun()
    {
        TemplateEngine::setRunTimeLimitMs(10000);
        TemplateEngine::setRunMemoryLimitBytes(64 * mebibyte);
        const QUrl url = urlOf(QStringLiteral("idle-while-others-grow.tpl"));
        // It looks at the probe seldom: each look makes a little garbage.
        load(url, "<% _probe.begin(); var t = Date.now(), grown = false; "
                  "while (!grown) { if (Date.now() - t >= 20) { grown = _probe.grown(); t = Date.now(); } } "
                  "while (Date.now() - t < 200) {} %>done");
        GrowthProbe probe;
        QQmlEngine::setObjectOwnership(&probe, QQmlEngine::CppOwnership);
        m_engine->scriptEngine().globalObject().setProperty(QStringLiteral("_probe"),
                                                           m_engine->scriptEngine().newQObject(&probe));
        std::atomic<bool> runOver{false};
        std::thread renderer([&] {
            while (!probe.m_begun && !runOver)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const std::vector<char> held = touched(192 * mebibyte);
            probe.m_grown = true;
            while (!runOver)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });

        const QString output = run(url);
        runOver = true;
        renderer.join();
        QVERIFY2(!output.isNull(), qPrintable(m_engine->lastError().error().detail()));
        QCOMPARE(output, QStringLiteral("done\n"));
    }

    // Each document of a task finds what the task gave the engine, however
    // a stop for memory falls: just as a run returns, or inside a run whose
    // engine is then replaced.
    void documentsOfATaskKeepTheEnginesSetUp_data()
    {
        QTest::addColumn<QByteArray>("firstSource");
        QTest::addColumn<bool>("firstFails");
        QTest::newRow("stop as a run returns") << QByteArray("first") << false;
        QTest::newRow("stop inside a run") << QByteArray("<% var a = []; while (true) a.push(new Uint8Array(1 << 20)); %>")
                                           << true;
    }

    void documentsOfATaskKeepTheEnginesSetUp()
    {
        QFETCH(QByteArray, firstSource);
        QFETCH(bool, firstFails);
        TemplateEngine::setRunTimeLimitMs(10000);
        TemplateEngine::setRunMemoryLimitBytes(16 * mebibyte);
        const QUrl first = rowUrl(QStringLiteral("first-of-task-"));
        const QUrl later = rowUrl(QStringLiteral("later-of-task-"));
        load(first, firstSource);
        load(later, "<%= _context.documentNumber() %>,<%= _config.needTopLogo %>");
        int returns = 0;
        if (!firstFails) {
            // The run (after the program's set-up) grows the process once it
            // has returned, and waits until the watchdog has stopped the
            // engine for it.
            TemplateEngine::setRunReturnedHookForTests([this, &returns] {
                if (++returns < 2)
                    return;
                TemplateEngine::setRunReturnedHookForTests(nullptr);
                const std::vector<char> held = touched(64 * mebibyte);
                QElapsedTimer clock;
                clock.start();
                while (!m_engine->scriptEngine().isInterrupted() && clock.elapsed() < 5000)
                    QThread::msleep(2);
                QVERIFY(m_engine->scriptEngine().isInterrupted());
            });
        }
        PrintingConfig config(QStringLiteral("Label printer"));
        config.setNeedTopLogo(true);
        PrintContext context(3);
        m_engine->setContext(&context);
        m_engine->setConfig(&config);

        context.nextDocument();
        QCOMPARE(run(first).isNull(), firstFails);
        QCOMPARE(m_log->contains(QStringLiteral("Script engine replaced")), firstFails);
        for (int document = 2; document <= 3; ++document) {
            context.nextDocument();
            QCOMPARE(run(later), QStringLiteral("%1,true\n").arg(document));
        }
    }

    void outputBufferHoldsNoMoreThanItsCap()
    {
        OutputBuffer buffer;
        const QString megabyte(1 << 20, QChar(0xe9)); // two bytes each in UTF-8
        for (int i = 0; i < 40; ++i)
            buffer.append(megabyte);
        QVERIFY(buffer.overflowed());
        QCOMPARE(buffer.data().size(), OutputBuffer::MaximumBytes);
        buffer.clear();
        buffer.append(QStringLiteral("x"));
        QVERIFY(buffer.data().isEmpty());
    }

    // Only an array that would be padded beyond the limit is refused.
    void dataIndexes_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<QString>("output");
        QJsonArray long_;
        for (int i = 0; i <= 20000; ++i)
            long_.append(i == 20000 ? QJsonValue(QJsonObject{{"name", "last"}}) : QJsonValue(i));
        QTest::newRow("last part") << QByteArray("<%= _data.items[20000] === undefined %> <%= JSON.stringify(_data) %>")
                                   << QJsonObject() << "true {\"items\":[]}\n";
        QTest::newRow("element the array has") << QByteArray("<%= _data.items[20000].name %>")
                                               << QJsonObject{{"items", long_}} << "last\n";
        QTest::newRow("padded far") << QByteArray("<%= _data.items[2000000000].name %>") << QJsonObject()
                                    << QString();
        QTest::newRow("padded beyond a long array") << QByteArray("<%= _data.items[30000].name %>")
                                                    << QJsonObject{{"items", long_}} << QString();
        QTest::newRow("index beyond any number") << QByteArray("<%= _data.items[99999999999999999999999].name %>")
                                                 << QJsonObject() << QString();
    }

    void dataIndexes()
    {
        QFETCH(QByteArray, source);
        QFETCH(QJsonObject, data);
        QFETCH(QString, output);
        const QUrl url = rowUrl(QStringLiteral("index-"));
        load(url, source);
        DataContent content(url, data);
        QCOMPARE(m_engine->evaluate(&content), output);
        QCOMPARE(m_engine->lastError().error().code(), output.isNull() ? Error::InvalidTemplate : Error::NoError);
        if (output.isNull())
            QCOMPARE(content.data(), data);
    }
};

QTEST_MAIN(TestTemplateEngine)
#include "tst_template_engine.moc"
