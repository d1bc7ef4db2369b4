/*
 * Tests PrintDocument and DataContent: building a document from JSON print contents, reading
 * waybill and carrier codes, stripping control characters from template data, padding data so that
 * variable paths exist, and parsing markups into pages. The helpers build JSON from single-quoted
 * text and make small page and image markup. Each slot makes its own PrintDocument with a distinct
 * id, adds contents or markups, then calls loadPages or reads the accessors. LogCapture instances
 * record log lines so tests can check failure messages.
 */
#include "data_content.h"
#include "log_capture.h"
#include "print_document.h"
#include "temp_program_folder.h"
#include "vpml_image.h"
#include "vpml_page.h"
#include "vpml_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {

// JSON written with single quotes, which read as double quotes.
QJsonObject json(const char *text)
{
    // Every single quote becomes a double quote, so no value may contain an apostrophe. Text that
    // fails to parse gives a null document, whose object() is empty.
    return QJsonDocument::fromJson(QByteArray(text).replace('\'', '"')).object();
}

QString page(const QString &inside = QString())
{
    // With the default argument this is an empty 76 by 130 page.
    return QStringLiteral("<page width=\"76\" height=\"130\">") + inside + QStringLiteral("</page>");
}

QString image(const QString &url)
{
    // The URL is inserted unescaped, so it must not hold a double quote.
    return QStringLiteral("<image width=\"5\" height=\"5\" src=\"%1\"/>").arg(url);
}

QStringList imageUrls(PrintDocument &document)
{
    // Kept in the order resources() returns them, because callers compare against an ordered list.
    QStringList urls;
    for (RemoteResource *resource : document.resources())
        urls.append(resource->url().toString());
    return urls;
}

// Counts the leaf elements under a layout, its child layouts included.
int elementCount(const VPMLLayout *layout)
{
    // For a page holding one child layout with one text, this gives 0 for the page plus 1 for the
    // child, so 1.
    int count = layout->elements().size();
    for (const VPMLLayout *child : layout->layouts())
        count += elementCount(child);
    return count;
}

// The text of a page's first element.
QString textOf(const VPMLLayout *layout)
{
    // Gives an empty string when the layout has no elements or when its first element is not a
    // VPMLText.
    const auto *text = layout->elements().isEmpty() ? nullptr : dynamic_cast<const VPMLText *>(layout->elements().first());
    return text ? text->text() : QString();
}

} // namespace

class TestPrintDocument : public QObject
{
    Q_OBJECT

private:
    // Created with the test object and kept until it is destroyed, so it outlives every slot.
    TempProgramFolder m_folder;

private slots:
    void codesAndContents_data()
    {
        // The "kinds" column lists one entry per expected content: the content's URL, or "xml" for
        // one made from markup.
        QTest::addColumn<QJsonArray>("contents");
        QTest::addColumn<QString>("waybillCode");
        QTest::addColumn<QString>("cpCode");
        QTest::addColumn<bool>("urlKept");
        QTest::addColumn<QStringList>("kinds");

        QTest::newRow("waybill and carrier in data")
            << QJsonArray{json("{'data':{'waybillCode':'W1','cpCode':'C1'},'templateURL':'https://t.test/a'}")}
            << "W1" << "C1" << true << QStringList{"https://t.test/a"};
        // An empty waybillCode key leaves both codes empty even though wayBillVos holds a code,
        // and no template URL is kept.
        QTest::newRow("empty code does not consult the list")
            << QJsonArray{json("{'data':{'waybillCode':'','wayBillVos':[{'waybillCode':'W2','cpCode':'C2'}]},'templateURL':'https://t.test/a'}")}
            << "" << "" << false << QStringList{"https://t.test/a"};
        // The code comes from the first wayBillVos entry, while cpCode C4 from data is chosen over
        // C3 from the entry.
        QTest::newRow("code from the waybill list, data's carrier wins")
            << QJsonArray{json("{'data':{'wayBillVos':[{'waybillCode':'W3','cpCode':'C3'}],'cpCode':'C4'},'templateURL':'https://t.test/a'}")}
            << "W3" << "C4" << true << QStringList{"https://t.test/a"};
        // The second content does not replace W5, but it supplies the carrier code C6 that the
        // first one lacked, and the URL of the first content stays.
        QTest::newRow("first code is kept")
            << QJsonArray{json("{'data':{'waybillCode':'W5'},'templateURL':'https://t.test/a'}"),
                          json("{'data':{'waybillCode':'W6','cpCode':'C6'},'templateURL':'https://t.test/b'}")}
            << "W5" << "C6" << true << QStringList{"https://t.test/a", "https://t.test/b"};
        // Markup comes first, then one content per URL in templateURLs. With no waybill code,
        // templateUrl stays empty; in every row a kept URL goes with a found code.
        QTest::newRow("markup and further templates")
            << QJsonArray{json("{'data':{'k':'v'},'printXML':'<page/>','templateURLs':['https://t.test/c','https://t.test/d']}")}
            << "" << "" << false << QStringList{"xml", "https://t.test/c", "https://t.test/d"};
        // With both keys, only the template content is made and the markup is dropped.
        QTest::newRow("template wins over markup")
            << QJsonArray{json("{'templateURL':'https://t.test/e','printXML':'<page/>'}")}
            << "" << "" << false << QStringList{"https://t.test/e"};
    }

    void codesAndContents()
    {
        QFETCH(QJsonArray, contents);
        QFETCH(QString, waybillCode);
        QFETCH(QString, cpCode);
        QFETCH(bool, urlKept);
        QFETCH(QStringList, kinds);

        PrintDocument document(QStringLiteral("doc-1"));
        for (const QJsonValue &content : contents)
            QVERIFY(document.addContent(content.toObject()));
        QCOMPARE(document.waybillCode(), waybillCode);
        QCOMPARE(document.cpCode(), cpCode);
        // Checks only emptiness here; the value is compared on the next line, and only when it
        // must be kept.
        QCOMPARE(document.templateUrl().isEmpty(), !urlKept);
        if (urlKept)
            QCOMPARE(document.templateUrl(), kinds.first());
        QStringList read;
        for (const DataContent *content : document.contents())
            read.append(content->templateResource() ? content->url().toString() : QStringLiteral("xml"));
        QCOMPARE(read, kinds);
        // Only template contents get ids: for the markup row that is 3 kinds minus 1 "xml", so 2.
        QCOMPARE(document.templateIds().size(), kinds.size() - kinds.count(QStringLiteral("xml")));
        QCOMPARE(document.error().code(), Error::NoError);
    }

    void contentWithoutTemplateOrMarkupFails()
    {
        // The capture starts before the document exists, so the failure message logged by
        // addContent is recorded.
        LogCapture log;
        PrintDocument document(QStringLiteral("doc-2"));
        // Data with neither templateURL nor printXML is refused, and nothing is added.
        QVERIFY(!document.addContent(json("{'data':{'waybillCode':'W'}}")));
        QCOMPARE(document.error().code(), Error::InvalidData);
        QVERIFY(document.contents().isEmpty());
        QVERIFY(log.contains(QStringLiteral("Failed to get data + templateURL or printXML")));
    }

    void controlCharactersLeaveTemplateData()
    {
        // The explicit length 6 keeps the embedded NUL. NUL, bell, U+0001 and U+001F must go,
        // while tab, newline and the number 3 stay, including two arrays deep.
        QJsonObject data{{"s", QString::fromUtf8("a\0b\x07\tc", 6)},
                         {"deep", QJsonObject{{"list", QJsonArray{QString("x\x01y"), 3, QJsonArray{QString("\x1f\n")}}}}}};
        PrintDocument document(QStringLiteral("doc-3"));
        QVERIFY(document.addContent({{"data", data}, {"templateURL", "https://t.test/a"}}));
        // This call adds two contents: the markup one at index 1, then the templateURLs one at
        // index 2.
        QVERIFY(document.addContent({{"data", data}, {"printXML", "<page/>"}, {"templateURLs", QJsonArray{"https://t.test/b"}}}));

        // Index 0 is the content from the plain templateURL key, the one whose data is cleaned.
        const QJsonObject cleaned = document.contents().at(0)->data();
        QCOMPARE(cleaned.value("s").toString(), QStringLiteral("ab\tc"));
        const QJsonArray list = cleaned.value("deep").toObject().value("list").toArray();
        QCOMPARE(list, (QJsonArray{"xy", 3, QJsonArray{"\n"}}));
        // Without a template URL of its own the content keeps its data as sent.
        QCOMPARE(document.contents().at(2)->data(), data);
    }

    void padding_data()
    {
        // Paths use dots for members, [n] for array indexes and ["key"] for quoted keys.
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QJsonObject>("padded");

        // The array grows with nulls up to index 2, and only that slot gets an object with name
        // set to null.
        QTest::newRow("indexed path")
            << QJsonObject() << QStringList{"items[2].name"}
            << json("{'items':[null,null,{'name':null}]}");
        // When the index is the last step, the array is created but left empty.
        QTest::newRow("indexed leaf") << QJsonObject() << QStringList{"items[2]"} << json("{'items':[]}");
        // A quoted key may hold characters, such as a hyphen, that an unquoted path cannot.
        QTest::newRow("quoted key") << QJsonObject() << QStringList{"a[\"k-1\"].v"} << json("{'a':{'k-1':{'v':null}}}");
        // A scalar in the way stays unchanged and is logged, yet createAllVariables still returns
        // true (verified for every row).
        QTest::newRow("scalar in the way") << json("{'a':'text'}") << QStringList{"a.b"} << json("{'a':'text'}");
        // An existing value is kept, and only the missing sibling is added as null.
        QTest::newRow("existing leaf untouched") << json("{'a':{'b':5}}") << QStringList{"a.b", "a.c"}
                                                << json("{'a':{'b':5,'c':null}}");
        // Scalar element 7 is replaced by an object, and the array grows to index 1.
        QTest::newRow("array grown, scalar element replaced")
            << json("{'items':[7]}") << QStringList{"items[0].x", "items[1].y"}
            << json("{'items':[{'x':null},{'y':null}]}");
        // An array reached by a path step without an index is left as it is.
        QTest::newRow("array without index") << json("{'items':[1]}") << QStringList{"items.x"}
                                            << json("{'items':[1]}");
        // A null member counts as absent: it becomes an object, or an array padded with null up to
        // index 1.
        QTest::newRow("null member") << json("{'a':null,'b':null}") << QStringList{"a.x", "b[1].y"}
                                     << json("{'a':{'x':null},'b':[null,{'y':null}]}");
    }

    void padding()
    {
        QFETCH(QJsonObject, data);
        QFETCH(QStringList, paths);
        QFETCH(QJsonObject, padded);
        LogCapture log;
        DataContent content(QUrl(QStringLiteral("https://t.test/a")), data);
        // Passing the paths through a QSet removes duplicates and does not keep list order; no
        // row's result depends on the order.
        QVERIFY(content.createAllVariables(QSet<QString>(paths.begin(), paths.end())));
        QCOMPARE(content.data(), padded);
        // Only this row has a scalar blocking a path, so only this row checks the log.
        if (QByteArray(QTest::currentDataTag()) == "scalar in the way")
            QVERIFY(log.contains(QStringLiteral("Found a property already with value: \"a\"")));
    }

    void hugeIndexIsRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("above the cap") << "items[10001].name";
        // 99999999999 does not fit in an int, so the parse must not wrap it into a small index.
        QTest::newRow("beyond int") << "items[99999999999].name";
        QTest::newRow("deep") << "a.b[123456789].c";
    }

    void hugeIndexIsRefused()
    {
        QFETCH(QString, path);
        DataContent content(QUrl(QStringLiteral("https://t.test/a")), {});
        // A refused path must also leave the data untouched, with no partial "items" array.
        QVERIFY(!content.createAllVariables({path}));
        QVERIFY(!content.data().contains(QStringLiteral("items")));
        // The same content still accepts the boundary index after a refusal.
        QVERIFY(content.createAllVariables({QStringLiteral("items[10000]")}));
    }

    void pagesAndLayouts()
    {
        PrintDocument document(QStringLiteral("doc-4"));
        // The placeholder names a layout id that only the filler markup defines.
        const QString placeholder = QStringLiteral("<layout ref=\"slot\" width=\"20\" height=\"10\"/>");
        const QString filler = QStringLiteral("<layout><layout id=\"slot\"><text>filled</text></layout></layout>");
        // Each page is followed by its own filler, so two pages take two copies of the slot.
        document.addMarkup(page(placeholder));
        document.addMarkup(filler);
        document.addMarkup(page(placeholder));
        document.addMarkup(filler);
        QSet<QString> fonts;
        QByteArray fallback;
        // Fonts and fallback start empty here; the test only checks what loadPages produces from
        // the markup.
        QVERIFY(document.loadPages(fonts, fallback));
        QCOMPARE(document.pages().size(), 2);
        for (const VPMLPage *p : document.pages())
            QCOMPARE(elementCount(p), 1);
        // Loading the pages does not consume the markups, so all four are still listed.
        QCOMPARE(document.markups().size(), 4);
    }

    void pagesFail_data()
    {
        QTest::addColumn<QStringList>("markups");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("pages");
        // A layout before any page fails with TemplateMissPage, and no page is made.
        QTest::newRow("layout first") << QStringList{"<layout/>", page()} << int(Error::TemplateMissPage) << 0;
        // An unreadable second markup fails with InvalidTemplate after the first page was already
        // made.
        QTest::newRow("unreadable") << QStringList{page(), "<page><text>"} << int(Error::InvalidTemplate) << 1;
    }

    void pagesFail()
    {
        QFETCH(QStringList, markups);
        QFETCH(int, code);
        QFETCH(int, pages);
        LogCapture log;
        PrintDocument document(QStringLiteral("doc-5"));
        for (const QString &markup : markups)
            document.addMarkup(markup);
        QSet<QString> fonts;
        QByteArray fallback;
        QVERIFY(!document.loadPages(fonts, fallback));
        QCOMPARE(int(document.error().code()), code);
        QCOMPARE(document.pages().size(), pages);
        // A failed load lists no resources, whatever pages it built before failing.
        QVERIFY(document.resources().isEmpty());
        QVERIFY(log.contains(QStringLiteral("Failed to parse xml :")));
    }

    // The page learns which character XML refused and where it stands.
    void forbiddenCharacters_data()
    {
        QTest::addColumn<QString>("markup");
        QTest::addColumn<QString>("detail");
        // Lines and columns count from 1, and the column counts characters, not bytes.
        const auto at = [](const char *character, int line, int column) {
            return QStringLiteral("The markup holds %1, which XML does not allow, at line %2, column %3")
                .arg(QLatin1String(character))
                .arg(line)
                .arg(column);
        };
        const QString start = QStringLiteral("<page width=\"76\" height=\"130\">\n<text>");
        const QString end = QStringLiteral("</text></page>");
        QTest::newRow("NUL") << start + QChar(0) + end << at("U+0000", 2, 7);
        QTest::newRow("bell, after a tab and a CR") << start + "\t\r" + QChar(7) + end << at("U+0007", 2, 9);
        QTest::newRow("unit separator") << start + QChar(0x1F) + end << at("U+001F", 2, 7);
        QTest::newRow("U+FFFE") << start + QChar(0xFFFE) + end << at("U+FFFE", 2, 7);
        QTest::newRow("U+FFFF in an attribute") << "<page width=\"7" + QString(QChar(0xFFFF)) + "\"/>" << at("U+FFFF", 1, 15);
        QTest::newRow("after a pair and a lone surrogate")
            << start + QString::fromUcs4(U"\U0001F600") + QChar(0xDE00) + QChar(0x1) + end << at("U+0001", 2, 9);
        QTest::newRow("NUL in the third line")
            << start + "a\nb\nc" + QChar(0) + end << at("U+0000", 4, 2);
    }

    void forbiddenCharacters()
    {
        QFETCH(QString, markup);
        QFETCH(QString, detail);
        LogCapture log;
        // As a page sends it, and as a template writes it.
        for (const PrintDocument::Markup &form : {PrintDocument::Markup(markup), PrintDocument::Markup(markup.toUtf8())}) {
            PrintDocument document(QStringLiteral("doc-7"));
            document.addMarkup(form);
            QSet<QString> fonts;
            QByteArray fallback;
            QVERIFY(!document.loadPages(fonts, fallback));
            QCOMPARE(int(document.error().code()), int(Error::InvalidTemplate));
            QCOMPARE(document.error().detail(), detail);
        }
    }

    // Markup a template wrote is UTF-8 whatever its declaration names, as
    // text is.
    void declaredEncodingIsNotFollowed_data()
    {
        QTest::addColumn<QByteArray>("declaration");
        QTest::newRow("none") << QByteArray();
        QTest::newRow("UTF-8") << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>");
        QTest::newRow("another") << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
        QTest::newRow("another, after a byte order mark")
            << QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1252\"?>");
    }
    void declaredEncodingIsNotFollowed()
    {
        QFETCH(QByteArray, declaration);
        // These non-ASCII characters would decode differently under a single-byte encoding, so any
        // use of the declared encoding would change the text.
        const QString text = QStringLiteral("Straße 北京");
        PrintDocument document(QStringLiteral("doc-8"));
        // The declaration, and in one row a byte order mark, is placed before the UTF-8 bytes of
        // the page.
        document.addMarkup(declaration + page(QStringLiteral("<text>%1</text>").arg(text)).toUtf8());
        QSet<QString> fonts;
        QByteArray fallback;
        QVERIFY(document.loadPages(fonts, fallback));
        QCOMPARE(document.pages().size(), 1);
        QCOMPARE(textOf(document.pages().first()), text);
    }

    void onlyImagesThePagesHoldAreListed()
    {
        PrintDocument document(QStringLiteral("doc-6"));
        // The page holds its own image and refers to the "slot" layout that the next markup
        // defines.
        document.addMarkup(page(image("https://img.test/p.png") + "<layout ref=\"slot\"/>"));
        // Only the "slot" layout is merged into the page; the image in the "unused" layout must
        // not be listed.
        document.addMarkup("<layout><layout id=\"slot\">" + image("https://img.test/merged.png")
                           + "</layout><layout id=\"unused\">" + image("https://img.test/dropped.png")
                           + "</layout></layout>");
        QSet<QString> fonts;
        QByteArray fallback;
        QVERIFY(document.loadPages(fonts, fallback));
        // Order is the page's own image first, then the merged one.
        QCOMPARE(imageUrls(document), (QStringList{"https://img.test/p.png", "https://img.test/merged.png"}));

        // Clearing empties pages, contents and resources but keeps the document id.
        document.clear();
        QVERIFY(document.pages().isEmpty());
        QVERIFY(document.contents().isEmpty());
        QVERIFY(document.resources().isEmpty());
        QCOMPARE(document.documentID(), QStringLiteral("doc-6"));
    }
};

QTEST_MAIN(TestPrintDocument)
#include "tst_print_document.moc"
