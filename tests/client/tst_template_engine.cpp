/*
 * Tests TemplateEngine, which compiles downloaded templates and runs DataContent through them,
 * together with EvaluationError pages, PrintContext time formatting and the OutputBuffer cap. load
 * wraps bytes in a TemplateResource and passes it to loadTemplate. evaluate runs content through
 * finishedRun with the context and config a test set last, and stores the error in m_lastError.
 * Each test gets a new engine and log capture from init. cleanup drops both, clears the context
 * and config, and sets the static run time limit back to 30000 ms because several tests lower it.
 * Templates in one engine share a global scope, which breakRun and endlessOutputIsCut rely on.
 */
#include "aes_cipher.h"
#include "data_content.h"
#include "finished_run.h"
#include "log_capture.h"
#include "output_buffer.h"
#include "print_context.h"
#include "printing_config.h"
#include "services_config.h"
#include "temp_program_folder.h"
#include "template.h"
#include "template_engine.h"
#include "template_resource.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSettings>
#include <QTextStream>
#include <QtTest>

#include <memory>

namespace {

// Written as hex into the services config in initTestCase; encrypted() uses it to build templates
// the engine can decrypt.
const QByteArray kTemplateKey = QByteArray::fromHex("3c59dc048e8850243be8079a5c74d079");

QUrl urlOf(const QString &name)
{
    // Every URL is on one host, so a distinct name means a distinct template.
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
    // The bytes are set after construction, as when a download finishes.
    resource.setData(bytes);
    return resource;
}

QByteArray encrypted(const QByteArray &source)
{
    QByteArray cipher;
    AesCipher(kTemplateKey).encryptBase64(source, cipher);
    // The AES payload sits in the CDATA section of the envelope the engine decrypts.
    return "<?xml version=\"1.0\"?><data><encryptData><![CDATA[AES:" + cipher + "]]></encryptData></data>";
}

QString html(const EvaluationError &error)
{
    QString page;
    QTextStream stream(&page);
    error.writeHtml(stream);
    // QTextStream buffers, so the flush moves all of writeHtml's output into page before it is
    // returned.
    stream.flush();
    return page;
}

} // namespace

class TestTemplateEngine : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    // Created in init and dropped in cleanup, so no compiled template passes from one test to the
    // next.
    std::unique_ptr<TemplateEngine> m_engine;
    std::unique_ptr<LogCapture> m_log;
    EvaluationError m_lastError;
    // Set by a test to pass its own context or config to later runs; while null, evaluate uses a
    // PrintContext(1) and no config.
    const PrintContext *m_context = nullptr;
    const PrintingConfig *m_config = nullptr;

    // Compiles bytes as the template of url.
    Template *load(const QUrl &url, const QByteArray &bytes)
    {
        // The tests keep the returned Template and use it after this resource is gone.
        TemplateResource resource = downloaded(url, bytes);
        return m_engine->loadTemplate(&resource);
    }

    // Runs content's template with the context and config set last, as a
    // task of its own would.
    QString evaluate(DataContent *content)
    {
        PrintContext fallback(1);
        const FinishedRun finished = finishedRun(*m_engine, content, m_context ? *m_context : fallback, m_config, this);
        // finishedRun gives null markup on failure, with the cause in the error kept here.
        m_lastError = finished.error;
        return finished.markup;
    }

    QString run(const QUrl &url, const QJsonObject &data = {})
    {
        DataContent content(url, data);
        return evaluate(&content);
    }

    // What a page's template can do to the run of another in the same worker.
    void breakRun(Template *t)
    {
        // Worked example: for a template named N the breaker's URL ends in "breaker-N" and its
        // code is "<% N.run = 5; %>", which replaces N's run with a number in the shared scope.
        const QUrl url = urlOf(QStringLiteral("breaker-") + t->name());
        load(url, "<% " + t->name().toUtf8() + ".run = 5; %>");
        // The breaker itself prints only the newline added at the end of its source.
        QCOMPARE(run(url), QStringLiteral("\n"));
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
        m_context = nullptr;
        m_config = nullptr;
        // The limit is static, so it is reset after any test that lowered it.
        TemplateEngine::setRunTimeLimitMs(30000);
    }

    void contentsOfOneTemplateShareTheProgram()
    {
        const QUrl url = urlOf(QStringLiteral("shared.tpl"));
        // The second expression reads _data.extra.note, which the first content lacks.
        QVERIFY(load(url, "<%= _data.name %>:<%= _data.extra.note === null %>"));

        DataContent first(url, QJsonObject{{"name", "Ann"}});
        DataContent second(url, QJsonObject{{"name", "Bo"}, {"extra", QJsonObject{{"note", "x"}}}});
        // The first content prints true because the missing path is padded with null before the
        // run, as checked below.
        QCOMPARE(evaluate(&first), QStringLiteral("Ann:true\n"));
        QCOMPARE(evaluate(&second), QStringLiteral("Bo:false\n"));
        QCOMPARE(m_lastError.error().code(), Error::NoError);

        // The program is evaluated once; the second content finds it already defined.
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
        // The imported template is compiled once its bytes arrive, before any content runs.
        QVERIFY(m_engine->loadTemplate(outer->templateResources().first()));

        DataContent content(url, QJsonObject{{"tail", "end"}, {"inner", QJsonObject{{"value", "mid"}}}});
        // Worked example: "<a>\n", then inner's "<b>mid</b>" with its added newline, then "end",
        // the source's "\n</a>" and the final added newline; inner reads the same _data.
        QCOMPARE(evaluate(&content), QStringLiteral("<a>\n<b>mid</b>\nend\n</a>\n"));
        const QStringList order = m_log->lines().filter(QStringLiteral("Evaluating new template"));
        QCOMPARE(order.size(), 2);
        // The imported template is evaluated before the one that imports it.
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
        // With self set, a imports itself; otherwise a imports b and b imports a.
        const QUrl b = self ? a : urlOf(QStringLiteral("cycle-b.tpl"));
        QVERIFY(load(a, "A<%@import \"" + b.toEncoded() + "\"%>"));
        if (!self)
            QVERIFY(load(b, "B<%@import \"" + a.toEncoded() + "\"%>"));

        // The cycle shows up when the content runs, not when the templates load.
        QVERIFY(run(a).isNull());
        QCOMPARE(m_lastError.error().code(), Error::InvalidTemplate);
        QVERIFY(m_lastError.error().detail().startsWith(QStringLiteral("Template imports itself:")));
    }

    void scriptErrorNamesProgramAndSourceLines()
    {
        const QUrl url = urlOf(QStringLiteral("broken.tpl"));
        Template *t = load(url, "first\nsecond\n<% missingFunction(); %>\nlast");
        QVERIFY(run(url).isNull());

        const EvaluationError error = m_lastError;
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

    // Each run of it fails with the cause; the compilation is left as it
    // was, shared by every site.
    void programThatDoesNotEvaluateFailsItsRuns()
    {
        const QUrl url = urlOf(QStringLiteral("syntax.tpl"));
        // This code does not parse, so defining the program fails on every run.
        Template *t = load(url, "<% if ( { %>");
        for (int i = 0; i < 2; ++i) {
            QVERIFY(run(url).isNull());
            QCOMPARE(m_lastError.error().code(), Error::InvalidTemplate);
            QVERIFY(m_lastError.error().detail().contains(QStringLiteral("original source: <% if ( { %>")));
            QVERIFY(t->isValid());
        }
        QVERIFY(!m_log->contains(QStringLiteral("Failed to get template: ")));
    }

    void throwAfterOutputGivesNull()
    {
        const QUrl url = urlOf(QStringLiteral("throws.tpl"));
        load(url, "partial <% throw new Error('stop'); %>");
        const QString out = run(url);
        // Output written before the throw is discarded and the run gives null.
        QVERIFY(out.isNull());
        QCOMPARE(m_lastError.error().code(), Error::InvalidTemplate);
        QVERIFY(m_log->contains(QStringLiteral("Failed to evaluate")));
    }

    void unknownTemplateFails()
    {
        QVERIFY(run(urlOf(QStringLiteral("never-loaded.tpl"))).isNull());
        QCOMPARE(m_lastError.error().code(), Error::InvalidTemplate);
    }

    void encryptedFailureHidesTheTemplate()
    {
        const QUrl url = urlOf(QStringLiteral("secret.tpl"));
        Template *t = load(url, encrypted("secret <% throw new Error('inside'); %>"));
        QVERIFY(t && t->isEncrypted());
        QVERIFY(run(url).isNull());
        EvaluationError error = m_lastError;
        QCOMPARE(error.error().code(), Error::InvalidTemplate);
        // A failing encrypted template carries no detail, program or source lines, so its page
        // shows no code.
        QVERIFY(error.error().detail().isEmpty());
        QVERIFY(error.scriptLines().isEmpty());
        QVERIFY(error.templateLines().isEmpty());
        QVERIFY(!html(error).contains(QStringLiteral("<code>")));

        // A run that is gone names no lines either.
        breakRun(t);
        QVERIFY(run(url).isNull());
        error = m_lastError;
        // With run replaced by a number, the engine reports only that it could not get the script
        // object.
        QCOMPARE(error.error().detail(), QStringLiteral("Failed to get template script object."));
        QVERIFY(error.templateLines().isEmpty());
        QVERIFY(!html(error).contains(QStringLiteral("secret")));
    }

    void plainRunThatIsGoneShowsTheTemplate()
    {
        const QUrl url = urlOf(QStringLiteral("gone.tpl"));
        Template *t = load(url, "text");
        QCOMPARE(run(url), QStringLiteral("text\n"));
        breakRun(t);
        QVERIFY(run(url).isNull());
        // A plain template in the same case keeps its source lines in the error.
        QCOMPARE(m_lastError.templateLines(), QStringList{QStringLiteral("text")});
    }

    // The page escapes what it shows and lists no lines; a detail the
    // program wrote itself stays whole.
    void errorPage()
    {
        EvaluationError error(Error::InvalidTemplate);
        error.setDetail(QStringLiteral("x < 1 & \"y\""));
        error.setScriptLines({QStringLiteral("a = '<b>';")});
        error.setTemplateLines({QStringLiteral("<page>"), QStringLiteral("</page>")});
        // Only code, message and the escaped detail reach the page; the program and source lines
        // set above do not, so the page is the same with or without them.
        const QString expected = QStringLiteral(
            "<html><head><style type=\"text/css\">pre{ counter-reset: line;}code{ counter-increment: line;}"
            "code:before{ content: counter(line)  \" \"; webkit-user-select: none; }"
            ".codeblock {background-color : #f8f8f8; }</style></head><body>\n"
            "<div><b>code</b> :15<br/><b>message</b> :invalid template"
            "<br/><b>error message</b> : x &lt; 1 &amp; &quot;y&quot;</div></body></html>");
        QCOMPARE(html(error.withoutSource()), expected);
        QCOMPARE(html(error), expected);

        const QString bare = html(EvaluationError(Error::InvalidTemplate));
        // With no detail, the page ends right after the message, with no error message part.
        QVERIFY(bare.contains(QStringLiteral(":invalid template</div></body></html>")));
    }

    void formatStartTime_data()
    {
        QTest::addColumn<QString>("pattern");
        // qtPattern is the QDateTime format that pattern must match once formatStartTime converts
        // it.
        QTest::addColumn<QString>("qtPattern");
        QTest::newRow("milliseconds") << "yyyy-MM-dd HH:mm:ss.SSS"
                                      << "yyyy-MM-dd HH:mm:ss.zzz";
        // As the rows show, E and EE give the short day name, EEE the long one, and EEEE seven d
        // letters.
        QTest::newRow("long day") << "EEE" << "dddd";
        QTest::newRow("short day") << "E" << "ddd";
        QTest::newRow("two E") << "EE" << "ddd";
        QTest::newRow("four E") << "EEEE" << "ddddddd";
        // Every S becomes z, inside quoted text too.
        QTest::newRow("S in literal text") << "'Sun' HH" << "'zun' HH";
        QTest::newRow("plain") << "dd/MM" << "dd/MM";
    }

    void formatStartTime()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, qtPattern);
        const PrintContext context(3);
        const QDateTime start = QDateTime::fromMSecsSinceEpoch(context.startTime());
        // Both sides format the context's own start time, so they read the same instant.
        QCOMPARE(context.formatStartTime(pattern), start.toString(qtPattern));
    }

    void millisecondsHaveThreeDigits()
    {
        const PrintContext context(1);
        // SSS gives the milliseconds as exactly three digits, padded with zeros in front.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d\\.\\d{3}$"))
                    .match(context.formatStartTime(QStringLiteral("mm:ss.SSS")))
                    .hasMatch());
    }

    void reloadWithNewBytes()
    {
        const QUrl url = urlOf(QStringLiteral("reload.tpl"));
        Template *first = load(url, "<% var n = 'one'; %><%= n %>");
        QCOMPARE(run(url), QStringLiteral("one\n"));
        // Loading the same bytes again returns the Template already compiled.
        QCOMPARE(load(url, "<% var n = 'one'; %><%= n %>"), first);

        // New bytes for the same URL replace the compiled template under the same name and remove
        // the old one from the script engine.
        Template *second = load(url, "two");
        QVERIFY(second);
        QCOMPARE(second->name(), Template::nameOf(url));
        QVERIFY(m_log->contains(QStringLiteral("Template removed from script engine:")));
        QCOMPARE(run(url), QStringLiteral("two\n"));
    }

    void configAndContextReachScripts()
    {
        const QUrl url = urlOf(QStringLiteral("context.tpl"));
        // Scripts see the config as _config and the context as _context.
        load(url, "<%= [_config.needTopLogo, _config.needBottomLogo, _context.documentNumber(), "
                  "_context.documentCount(), _context.taskStartTime.getTime(), "
                  "_context.formatStartTime('yyyy')].join(',') %>");

        PrintingConfig config(QStringLiteral("Label printer"));
        config.setNeedTopLogo(true);
        config.setNeedBottomLogo(false);
        PrintContext context(4);
        context.setDocumentNumber(6);
        // Worked example: the document number is set to 6 and nextDocument makes it 7, while
        // documentCount stays the 4 given to the constructor.
        context.nextDocument();
        m_config = &config;
        m_context = &context;
        const QString year = QDateTime::fromMSecsSinceEpoch(context.startTime()).toString(QStringLiteral("yyyy"));
        // taskStartTime is a Date whose getTime equals startTime.
        QCOMPARE(run(url), QStringLiteral("true,false,7,4,%1,%2\n").arg(context.startTime()).arg(year));

        m_config = nullptr;
        context.nextDocument();
        // Without a config both logo flags read false, and another nextDocument makes the number
        // 8.
        QCOMPARE(run(url).section(QLatin1Char(','), 0, 2), QStringLiteral("false,false,8"));
    }

    void endlessRunIsStopped()
    {
        TemplateEngine::setRunTimeLimitMs(300);
        const QUrl url = urlOf(QStringLiteral("endless.tpl"));
        load(url, "<% while (true) {} %>");
        QVERIFY(run(url).isNull());
        QCOMPARE(m_lastError.error().code(), Error::InvalidTemplate);
        QVERIFY(m_lastError.error().detail().contains(QStringLiteral("did not finish")));

        // The next run is not stopped by the flag of the last.
        TemplateEngine::setRunTimeLimitMs(30000);
        const QUrl next = urlOf(QStringLiteral("after-endless.tpl"));
        load(next, "fine");
        QCOMPARE(run(next), QStringLiteral("fine\n"));
        // Lowering the limit again stops the endless template once more, and the run after it
        // still succeeds.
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
        // "} " closes run's body, so the loop sits at the program's top level and runs while the
        // program is defined; the "{" reopens a block so run's own closing brace still matches.
        QTest::newRow("block closing run") << QByteArray("<% } while (true) {} { %>") << QByteArray()
                                           << QByteArray();
        QTest::newRow("included script") << QByteArray("a<%@include \"https://templates.test/loop.js\"%>")
                                         << QByteArray("} while (true) {} {") << QByteArray();
        // This script loops inside run itself.
        QTest::newRow("included script in the run") << QByteArray("a<%@include \"https://templates.test/run.js\"%>")
                                                    << QByteArray("while (true) {}") << QByteArray();
        QTest::newRow("imported template") << QByteArray("a<%@import \"https://templates.test/loop.tpl\"%>")
                                           << QByteArray() << QByteArray("<% } while (true) {} { %>");
        // Turning the thrown error into text calls its toString, which never returns.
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
        // The one pending resource, if any, gets the included script, or for the import row the
        // imported template's bytes.
        for (RemoteResource *pending : t->pendingResources())
            pending->setData(included.isNull() ? imported : included);
        if (!imported.isNull())
            QVERIFY(m_engine->loadTemplate(t->templateResources().first()));

        QVERIFY(run(url).isNull());
        QCOMPARE(m_lastError.error().code(), Error::InvalidTemplate);
        QVERIFY2(m_lastError.error().detail().contains(QStringLiteral("did not finish within 300 ms")),
                 qPrintable(m_lastError.error().detail()));

        // The engine serves the next content, on a worker that is still
        // starting: its start counts against the run's time.
        TemplateEngine::setRunTimeLimitMs(30000);
        const QUrl next = urlOf(QStringLiteral("after-set-up.tpl"));
        load(next, "fine");
        QCOMPARE(run(next), QStringLiteral("fine\n"));
    }

    void endlessOutputIsCut_data()
    {
        QTest::addColumn<QByteArray>("source");
        // Worked example: Array(1 << 20) has 1048576 empty slots, so join gives 1048575 "x"
        // letters, appended forever.
        QTest::newRow("writing on") << QByteArray("<% var s = new Array(1 << 20).join('x'); "
                                                  "while (true) _out.append(s); %>");
        // Catching the refusal does not keep the run going.
        QTest::newRow("refusal caught") << QByteArray("<% var s = new Array(1 << 20).join('x'); "
                                                      "while (true) { try { _out.append(s); } catch (e) { refusalsCaught = "
                                                      "(typeof refusalsCaught == 'number' ? refusalsCaught : 0) + 1; } } %>");
    }

    void endlessOutputIsCut()
    {
        QFETCH(QByteArray, source);
        // Room enough to write the cap on a busy machine, in a sanitizer
        // build too: the cap, not the time, must end the run.
        TemplateEngine::setRunTimeLimitMs(60000);
        const QUrl url = rowUrl(QStringLiteral("endless-output-"));
        load(url, source);
        // The run gives null once the output passes OutputBuffer::MaximumBytes.
        QVERIFY(run(url).isNull());
        QCOMPARE(m_lastError.error().code(), Error::InvalidTemplate);
        QVERIFY2(m_lastError.error().detail().contains(
                     QStringLiteral("wrote more than %1 bytes").arg(OutputBuffer::MaximumBytes)),
                 qPrintable(m_lastError.error().detail()));

        // The refusal ended the run: no handler of the script ran after it.
        const QUrl next = urlOf(QStringLiteral("after-output.tpl"));
        // Globals persist in the engine's shared scope, so a catch handler that had run would
        // leave refusalsCaught a number.
        load(next, "<%= typeof refusalsCaught %>");
        QCOMPARE(run(next), QStringLiteral("undefined\n"));
    }

    void outputBufferHoldsNoMoreThanItsCap()
    {
        OutputBuffer buffer;
        // Each é takes two UTF-8 bytes, so each append adds 2 MiB and forty of them pass the cap.
        const QString megabyte(1 << 20, QChar(0xe9)); // two bytes each in UTF-8
        for (int i = 0; i < 40; ++i)
            buffer.append(megabyte);
        QVERIFY(buffer.overflowed());
        // The buffer holds exactly MaximumBytes, not the 80 MiB appended.
        QCOMPARE(buffer.data().size(), OutputBuffer::MaximumBytes);
        buffer.clear();
        buffer.append(QStringLiteral("x"));
        // clear empties the data, but the buffer keeps refusing appends afterwards.
        QVERIFY(buffer.data().isEmpty());
    }

    // Only an array that would be padded beyond the limit is refused.
    void dataIndexes_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<QString>("output");
        // 20001 elements: the numbers 0 to 19999, then an object at index 20000.
        QJsonArray long_;
        for (int i = 0; i <= 20000; ++i)
            long_.append(i == 20000 ? QJsonValue(QJsonObject{{"name", "last"}}) : QJsonValue(i));
        // An index that is the last part of a path is not padded, so items becomes an empty array
        // and items[20000] is undefined.
        QTest::newRow("last part") << QByteArray("<%= _data.items[20000] === undefined %> <%= JSON.stringify(_data) %>")
                                   << QJsonObject() << "true {\"items\":[]}\n";
        QTest::newRow("element the array has") << QByteArray("<%= _data.items[20000].name %>")
                                               << QJsonObject{{"items", long_}} << "last\n";
        // Padding items out to index 2000000000 is refused, and the run gives null.
        QTest::newRow("padded far") << QByteArray("<%= _data.items[2000000000].name %>") << QJsonObject()
                                    << QString();
        // Padding the 20001-element array out to index 30000 is refused too.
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
        QCOMPARE(evaluate(&content), output);
        // A refused row fails as an invalid template; the other rows have no error.
        QCOMPARE(m_lastError.error().code(), output.isNull() ? Error::InvalidTemplate : Error::NoError);
        if (output.isNull())
            QCOMPARE(content.data(), data);
    }
};

QTEST_MAIN(TestTemplateEngine)
#include "tst_template_engine.moc"
