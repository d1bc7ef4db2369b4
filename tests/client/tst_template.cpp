/*
 * Tests Template, which splits template source into text, expression, script and include items,
 * each tagged with its source line. From those items it builds a JavaScript program that defines a
 * global object named after the template URL, with a run(_data, _out) function. The describe
 * helper flattens the items into "kind line script" strings. The run helper evaluates the program
 * in a fresh QJSEngine and calls run with an object that gathers every appended string.
 * initTestCase must come first because it writes the services config and the template key, and
 * names comes next because Template::nameOf numbers new URLs for the whole process.
 */
#include "aes_cipher.h"
#include "log_capture.h"
#include "script_item.h"
#include "script_resource.h"
#include "services_config.h"
#include "temp_program_folder.h"
#include "template.h"
#include "template_services_fixture.h"
#include "template_url_converter.h"

#include <QJSEngine>
#include <QSettings>
#include <QtTest>

namespace {

// Written as hex into the services config by initTestCase so encrypted templates can be decrypted;
// encrypted also builds its cipher text with it and checks that its hex text never reaches the
// log.
const QByteArray kTemplateKey = QByteArray::fromHex("8f14e45fceea167a5a36dedd4bea2543");

// "kind line script" for each item, in order.
QStringList describe(const Template &t)
{
    // Each item counts as "script" unless one of the casts matches; an include not loaded yet has
    // a null toScript, so its entry ends in a bare space, as in "include 2 " in
    // importAndAbsoluteInclude.
    QStringList list;
    for (const ScriptItem *item : t.items()) {
        QString kind = QStringLiteral("script");
        if (dynamic_cast<const PlainText *>(item))
            kind = QStringLiteral("text");
        else if (dynamic_cast<const PlainExpression *>(item))
            kind = QStringLiteral("expr");
        else if (dynamic_cast<const ScriptResource *>(item))
            kind = QStringLiteral("include");
        list.append(kind + QLatin1Char(' ') + QString::number(item->lineNumber()) + QLatin1Char(' ')
                    + item->toScript());
    }
    return list;
}

// Runs the template's program as the engine will and returns what it wrote.
QString run(const Template &t, const QVariantMap &data = {})
{
    // A fresh engine per call, so nothing one run defines survives into the next.
    QJSEngine engine;
    // Defines the global object named t.name(); a failure is returned as text so a QCOMPARE shows
    // the cause.
    const QJSValue defined = engine.evaluate(t.script().join(QLatin1Char('\n')));
    if (defined.isError())
        return QStringLiteral("evaluation failed: ") + defined.toString();
    // Plays the part of the output object: append concatenates each string onto text, which is
    // what this helper returns.
    QJSValue out = engine.evaluate(QStringLiteral("({text: '', append: function(s) { this.text += s; }})"));
    const QJSValue object = engine.globalObject().property(t.name());
    const QJSValue result = object.property(QStringLiteral("run")).callWithInstance(
        object, {engine.toScriptValue(data), out});
    if (result.isError())
        return QStringLiteral("run failed: ") + result.toString();
    return out.property(QStringLiteral("text")).toString();
}

// Builds the version 2 XML envelope whose CDATA payload Template reads; "AES:" marks Base64 cipher
// text, and any other prefix is logged as an unknown encryption type.
QByteArray wrapped(const QByteArray &payload)
{
    return "<?xml version=\"1.0\"?><data><version>2</version><encryptData><![CDATA[" + payload
        + "]]></encryptData></data>";
}

} // namespace

class TestTemplate : public QObject
{
    Q_OBJECT

private:
    // Relative includes resolve inside the script subfolder of this folder, so each test writes
    // its files before building the template that reads them.
    TempProgramFolder m_folder;
    // Every template here shares this URL, so all of them get one name, template_b once names has
    // run.
    const QUrl m_url{QStringLiteral("https://cdn.test/templates/main.tpl")};

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        TemplateServicesFixture::write();
        QSettings file(ServicesConfig::filePath(), QSettings::IniFormat);
        file.setValue(QStringLiteral("contentKeys/templateKey"), QString::fromLatin1(kTemplateKey.toHex()));
    }

    // First, while the process has named nothing yet.
    void names()
    {
        // Worked example: the ten fresh URLs get template_1 to template_9 and then template_a, and
        // asking again for the first URL gives template_1 again, so a URL keeps the name it got
        // first.
        QStringList names;
        for (int i = 1; i <= 10; ++i)
            names.append(Template::nameOf(QUrl(QStringLiteral("https://cdn.test/n/%1").arg(i))));
        QCOMPARE(names.first(), QStringLiteral("template_1"));
        QCOMPARE(names.at(8), QStringLiteral("template_9"));
        QCOMPARE(names.last(), QStringLiteral("template_a"));
        QCOMPARE(Template::nameOf(QUrl(QStringLiteral("https://cdn.test/n/1"))), QStringLiteral("template_1"));

        // m_url is the eleventh new URL, so it gets template_b; a second Template with the same
        // URL and other bytes gets the same name.
        const Template first(m_url, "a");
        const Template again(m_url, "b");
        QCOMPARE(first.name(), QStringLiteral("template_b"));
        QCOMPARE(again.name(), first.name());
    }

    void items_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QStringList>("items");

        // Empty source yields no items, not even a newline.
        QTest::newRow("empty") << QByteArray() << QStringList();
        QTest::newRow("blank line") << QByteArray("\n") << QStringList{"text 1 _out.append(\"\\n\");"};
        // A source not ending in a newline gets one as a final text item on its last line.
        QTest::newRow("text then block")
            << QByteArray("a<%x%>")
            << QStringList{"text 1 _out.append(\"a\");", "script 1 x", "text 1 _out.append(\"\\n\");"};
        QTest::newRow("block over lines")
            << QByteArray("x<%\n  var n = 1;  \n=n + 1\n\n%>y\n")
            << QStringList{"text 1 _out.append(\"x\");", "script 2 var n = 1;", "expr 3 _out.append(n + 1);",
                           "text 5 _out.append(\"y\\n\");"};
        QTest::newRow("two blocks on a line")
            << QByteArray("<%= _data.a %><% if (1) { %>b<% } %>")
            << QStringList{"expr 1 _out.append(_data.a);", "script 1 if (1) {", "text 1 _out.append(\"b\");",
                           "script 1 }", "text 1 _out.append(\"\\n\");"};
        QTest::newRow("crlf ends lines")
            << QByteArray("a\r\nb<%=1%>\r\n")
            << QStringList{"text 1 _out.append(\"a\\n\");", "text 2 _out.append(\"b\");", "expr 2 _out.append(1);",
                           "text 2 _out.append(\"\\n\");"};
    }
    void items()
    {
        QFETCH(QByteArray, source);
        QFETCH(QStringList, items);
        const Template t(m_url, source);
        QVERIFY(t.isValid());
        QCOMPARE(describe(t), items);

        QStringList program = t.script();
        // The program is the items' scripts plus three lines: the object's creation, the head of
        // run and its closing brace.
        QCOMPARE(program.size(), items.size() + 3);
        QCOMPARE(program.takeFirst(), t.name() + " = new Object();");
        QCOMPARE(program.takeFirst(), t.name() + ".run = function(_data, _out) {");
        QCOMPARE(program.takeLast(), QStringLiteral("}"));
    }

    void workedExample()
    {
        const Template t(m_url, "Hello <%=_data.name%>!");
        const QString n = t.name();
        // Worked example: three items become three append calls, and the final "!\n" holds the
        // newline added at the end of the source.
        QCOMPARE(t.script().join(QLatin1Char('\n')),
                 n + " = new Object();\n" + n + ".run = function(_data, _out) {\n"
                     "_out.append(\"Hello \");\n_out.append(_data.name);\n_out.append(\"!\\n\");\n}");
        QCOMPARE(run(t, {{"name", "Ann"}}), QStringLiteral("Hello Ann!\n"));
    }

    // What the literal text becomes in the program, and what the program prints.
    void escapes_data()
    {
        // text is written in the template, literal is what escape makes of it inside the program's
        // string, and output is what the program prints.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("literal");
        QTest::addColumn<QString>("output");

        QTest::newRow("double quote") << "say \"hi\"" << "say \\\"hi\\\"" << "say \"hi\"";
        // A backslash inside a delimiter prints the delimiter as text instead of opening or
        // closing a block.
        QTest::newRow("written <%") << "<\\%" << "<%" << "<%";
        QTest::newRow("written %>") << "%\\>" << "%>" << "%>";
        // A doubled backslash is kept and a lone one is doubled, so both print one backslash.
        QTest::newRow("two backslashes") << "a\\\\b" << "a\\\\b" << "a\\b";
        QTest::newRow("lone backslash") << "a\\b" << "a\\\\b" << "a\\b";
        QTest::newRow("backslash first") << "\\%>" << "\\\\%>" << "\\%>";
        QTest::newRow("backslash last") << "a\\" << "a\\\\" << "a\\";
        QTest::newRow("tab kept") << "a\tb" << "a\tb" << "a\tb";
        QTest::newRow("carriage return") << "a\rb" << "a\\rb" << "a\rb";
        QTest::newRow("line separator") << QString("a") + QChar(0x2028) + "b" << "a\\u2028b"
                                        << QString("a") + QChar(0x2028) + "b";
        QTest::newRow("paragraph separator") << QString("a") + QChar(0x2029) + "b" << "a\\u2029b"
                                             << QString("a") + QChar(0x2029) + "b";
    }
    void escapes()
    {
        QFETCH(QString, text);
        QFETCH(QString, literal);
        QFETCH(QString, output);
        QCOMPARE(PlainText::escape(text), literal);

        const Template t(m_url, text.toUtf8());
        QVERIFY(t.isValid());
        QCOMPARE(run(t), output + QLatin1Char('\n'));
    }

    void variables_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QStringList>("paths");

        // paths are what follows "_data." in each script or expression item, in order of
        // appearance.
        QTest::newRow("member") << QByteArray("<%=_data.a%>") << QStringList{"a"};
        QTest::newRow("path with indexes")
            << QByteArray("<% x = _data.a.b[\"c-d|e\"][0].f; %>") << QStringList{"a.b[\"c-d|e\"][0].f"};
        QTest::newRow("repeats kept, in order")
            << QByteArray("<%=_data.b + _data.a + _data.b%>") << QStringList{"b", "a", "b"};
        // The scan does not skip string literals in the code, so "_data.quoted" inside quotes
        // counts.
        QTest::newRow("inside a string literal") << QByteArray("<% s = \"_data.quoted\"; %>")
                                                 << QStringList{"quoted"};
        QTest::newRow("several items") << QByteArray("<%=_data.a%>\n<% if (_data.b) {} %>")
                                       << QStringList{"a", "b"};
        // Bracket access straight on _data, and literal text outside blocks, give no path.
        QTest::newRow("bare data") << QByteArray("<%=_data[\"a\"]%>") << QStringList();
        QTest::newRow("literal text is not read") << QByteArray("_data.a") << QStringList();
    }
    void variables()
    {
        QFETCH(QByteArray, source);
        QFETCH(QStringList, paths);
        const Template t(m_url, source);
        QStringList found;
        for (const ScriptItem *item : t.items())
            found += item->variables();
        QCOMPARE(found, paths);
        // variables() gathers the same paths into a set, so the repeated "b" counts once.
        QCOMPARE(t.variables(), QSet<QString>(paths.begin(), paths.end()));
    }

    void relativeInclude()
    {
        const QByteArray library = "function twice(x) {\n  return x + x;\n}";
        m_folder.writeFile(QStringLiteral("script/lib/twice.js"), library);
        Template t(m_url, "<%@include \"lib/twice.js\"%><%=twice(_data.word)%>");
        QVERIFY(t.isValid());
        // A local file is read while the template is built, so nothing is left to fetch.
        QVERIFY(t.pendingResources().isEmpty());
        QCOMPARE(t.items().first()->toScript(), QString::fromUtf8(library));
        QCOMPARE(run(t, {{"word", "ab"}}), QStringLiteral("abab\n"));

        // Not there yet: nothing to download, an empty line, tried again later.
        Template later(m_url, "<%@include \"later.js\"%>");
        QVERIFY(later.pendingResources().isEmpty());
        // A missing local file leaves a null script, and the next pendingResources call looks for
        // it again.
        QVERIFY(later.items().first()->toScript().isNull());
        m_folder.writeFile(QStringLiteral("script/later.js"), "var later = 1;");
        QVERIFY(later.pendingResources().isEmpty());
        QCOMPARE(later.items().first()->toScript(), QStringLiteral("var later = 1;"));

        // An empty file is loaded once, not looked for again.
        m_folder.writeFile(QStringLiteral("script/empty.js"), QByteArray());
        Template empty(m_url, "<%@include \"empty.js\"%>");
        empty.pendingResources();
        // Read with no bytes, the script is empty but not null, which marks it as loaded.
        QVERIFY(!empty.items().first()->toScript().isNull());
    }

    void includeOutsideScriptFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("parent") << "../secret.js";
        QTest::newRow("down and out") << "lib/../../secret.js";
        QTest::newRow("absolute") << m_folder.filePath(QStringLiteral("secret.js"));
        QTest::newRow("host") << "//cdn.test/secret.js";
    }
    void includeOutsideScriptFolder()
    {
        QFETCH(QString, path);
        // secret.js lies outside script, so a resolution that escaped would find a real file;
        // script/lib exists for the "down and out" row.
        m_folder.writeFile(QStringLiteral("secret.js"), "var secret = 1;");
        m_folder.writeFile(QStringLiteral("script/lib/keep.js"), "var keep = 1;");
        LogCapture log;
        Template t(m_url, "<%@include \"" + path.toUtf8() + "\"%>");
        QVERIFY(t.isValid());
        QVERIFY(t.pendingResources().isEmpty());
        QVERIFY(t.items().first()->toScript().isNull());
        QVERIFY(log.contains(QStringLiteral("Refused an include outside the script folder")));
    }

    void importAndAbsoluteInclude()
    {
        const QUrl imported(QStringLiteral("https://cdn.test/templates/part.tpl"));
        const QUrl script(QStringLiteral("https://cdn.test/scripts/a.js"));
        Template t(m_url, "<%@import \"" + imported.toEncoded() + "\"%><%\n @ include \"" + script.toEncoded()
                              + "\"\n%>");
        QVERIFY(t.isValid());
        // The import becomes a call to the imported template's run with the same _data and _out;
        // the remote include has no script until its bytes arrive.
        QCOMPARE(describe(t), (QStringList{"script 1 " + Template::nameOf(imported) + ".run(_data,_out);",
                                           "include 2 ", "text 3 _out.append(\"\\n\");"}));
        QCOMPARE(t.script().at(2), Template::nameOf(imported) + ".run(_data,_out);");
        QCOMPARE(t.templateResources().size(), 1);
        TemplateResource *part = t.templateResources().first();
        QCOMPARE(part->url(), imported);
        QVERIFY(!part->optional);

        // Scripts first, then templates; each leaves once its bytes arrive,
        // an empty body too.
        QVector<RemoteResource *> pending = t.pendingResources();
        QCOMPARE(pending.size(), 2);
        QCOMPARE(pending.at(0)->url(), script);
        QCOMPARE(pending.at(1), static_cast<RemoteResource *>(part));
        pending.at(0)->setData("var a = 1;");
        part->setData(QByteArray());
        QVERIFY(t.pendingResources().isEmpty());
        // Index 3 is the include: the second item after the two header lines.
        QCOMPARE(t.script().at(3), QStringLiteral("var a = 1;"));
    }

    void importRewritesServiceUrl()
    {
        const QString page = "https://" + TemplateServicesFixture::production + "/template/standard/12";
        const Template t(m_url, "<%@import \"" + page.toUtf8() + "\"%>");
        const QUrl api = TemplateUrlConverter::instance()->convert(QUrl(page));
        // Checks that the converter does change this URL, so the comparison below tells a
        // rewritten import from an untouched one.
        QVERIFY(api != QUrl(page));
        QCOMPARE(t.templateResources().first()->url(), api);
    }

    void invalid_data()
    {
        QTest::addColumn<QByteArray>("source");
        // lines is the size of lines() once parsing has given up.
        QTest::addColumn<QString>("logged");
        QTest::addColumn<int>("lines");

        QTest::newRow("unknown directive")
            << QByteArray("a\n<%@require \"x.js\"%>b\nc\n") << "Failed to parse the file name require \"x.js\"" << 2;
        QTest::newRow("directive without quotes") << QByteArray("<%@include x.js%>") << "Failed to parse the file name"
                                                  << 1;
        // An unclosed block is only found at the end, so all three source lines are read and the
        // message names the URL.
        QTest::newRow("unclosed block") << QByteArray("a\n<% if (x) {\nb\n")
                                        << "Script text in template is not ended with %> " + m_url.toString() << 3;
    }
    void invalid()
    {
        QFETCH(QByteArray, source);
        QFETCH(QString, logged);
        QFETCH(int, lines);
        LogCapture log;
        const Template t(m_url, source);
        QVERIFY(!t.isValid());
        QVERIFY(t.script().isEmpty());
        QCOMPARE(t.lines().size(), lines);
        // On failure the captured log is printed to show what was logged instead.
        QVERIFY2(log.contains(logged), qPrintable(log.lines().join('\n')));
    }

    void encrypted()
    {
        const QByteArray source = "<page><%=_data.name%></page>";
        QByteArray cipher;
        QVERIFY(AesCipher(kTemplateKey).encryptBase64(source, cipher));
        LogCapture log;
        const Template t(m_url, wrapped("AES:" + cipher));
        QVERIFY(t.isValid());
        QVERIFY(t.isEncrypted());
        // bytes() gives the decrypted source, and the program matches that of the plain source.
        QCOMPARE(t.bytes(), source);
        QCOMPARE(t.script(), Template(m_url, source).script());
        QCOMPARE(run(t, {{"name", "Ann"}}), QStringLiteral("<page>Ann</page>\n"));
        const QString key = QString::fromLatin1(kTemplateKey.toHex());
        for (const QString &line : log.lines())
            QVERIFY(!line.contains(key, Qt::CaseInsensitive));
    }

    void unknownEncryption()
    {
        LogCapture log;
        const QByteArray wrapper = wrapped("RSA:abcd");
        const Template t(m_url, wrapper);
        // An unknown prefix is logged and the whole envelope is kept as plain template text,
        // printed as is with the added newline.
        QVERIFY(log.contains(QStringLiteral("Unknown encryption type.")));
        QVERIFY(!t.isEncrypted());
        QCOMPARE(t.bytes(), wrapper);
        QCOMPARE(run(t), QString::fromUtf8(wrapper) + QLatin1Char('\n'));
    }

    // Cipher text that is not whole blocks gives no template to print.
    void undecryptable()
    {
        LogCapture log;
        // Marked encrypted by its prefix though decryption fails, it yields neither a valid
        // template nor a program.
        const Template t(m_url, wrapped("AES:AAAA"));
        QVERIFY(t.isEncrypted());
        QVERIFY(!t.isValid());
        QVERIFY(t.script().isEmpty());
        QVERIFY(log.contains(QStringLiteral("Unable to decrypt the template")));
    }

    void sourceLine()
    {
        m_folder.writeFile(QStringLiteral("script/two.js"), "var a = 1;\nvar b = 2;");
        Template t(m_url, "first<%\nvar x = 1;\n%>third\n<%@include \"two.js\"%><%=x%>");
        t.pendingResources();
        QCOMPARE(t.items().size(), 6);
        QCOMPARE(t.sourceLine(1), QString());
        QCOMPARE(t.sourceLine(2), QString());
        QCOMPARE(t.sourceLine(3), QStringLiteral("first<%"));
        QCOMPARE(t.sourceLine(4), QStringLiteral("var x = 1;"));
        QCOMPARE(t.sourceLine(5), QStringLiteral("%>third"));
        // One program line per item, however long the included script.
        const QString last = QStringLiteral("<%@include \"two.js\"%><%=x%>");
        QCOMPARE(t.sourceLine(6), last);
        QCOMPARE(t.sourceLine(7), last);
        QCOMPARE(t.sourceLine(8), last);
        QCOMPARE(t.sourceLine(9), QString());
    }
};

QTEST_MAIN(TestTemplate)
#include "tst_template.moc"
