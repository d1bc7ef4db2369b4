/*
 * Tests the lists kept by TemplateListManager. Waybill template ids are fed in as JSON deliveries
 * and checked against ids that TemplateUrlConverter takes from URLs. Exempt hosts come from the
 * fixture or from a replaced list, and desensitization ids are added as id text. Every test
 * function builds its own manager, so no list carries over between rows.
 */
#include "template_list_manager.h"
#include "template_services_fixture.h"
#include "template_url_converter.h"
#include "temp_program_folder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace F = TemplateServicesFixture;

class TestTemplateListManager : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;

private slots:
    // Writes the template-services fixture once, before any test function runs.
    void initTestCase() { F::write(); }

    // Deliveries as JSON text, then a template URL; passes = the id taken
    // from the URL is allowed.
    void waybillIdCheck_data()
    {
        QTest::addColumn<QStringList>("deliveries");
        QTest::addColumn<QString>("templateUrl");
        QTest::addColumn<bool>("passes");
        const QString t42 = QStringLiteral("https://x.test/template/standard/42");
        const QString noId = QStringLiteral("https://x.test/templates/mine.xml");
        QTest::newRow("before any delivery") << QStringList() << t42 << false;
        QTest::newRow("text ids") << QStringList{R"(["41","42"])"} << t42 << true;
        QTest::newRow("numeric ids") << QStringList{"[41,42]"} << t42 << true;
        // 9007199254740991 is 2^53−1, the largest integer a JSON double holds exactly, so its text
        // has to come out without rounding or an exponent.
        QTest::newRow("large numeric id") << QStringList{"[9007199254740991]"}
                                          << "https://x.test/template/isv/9007199254740991" << true;
        QTest::newRow("other id") << QStringList{"[41]"} << t42 << false;
        // A later delivery adds to the list: [41] does not remove the 42 added before it.
        QTest::newRow("ids only grow") << QStringList{"[42]", "[41]"} << t42 << true;
        // The URL gives an empty id, so the row checks that no delivery has put an empty id into
        // the list.
        QTest::newRow("numbers give no empty id") << QStringList{"[41,42]"} << noId << false;
        QTest::newRow("empty text is no id") << QStringList{R"(["", "41"])"} << noId << false;
        // Elements that are neither text nor whole numbers are skipped, and none of them adds an
        // empty id.
        QTest::newRow("unreadable elements") << QStringList{R"([null, true, {}, [], 1.5, "41"])"} << noId << false;
        // 42.5 is not truncated to 42.
        QTest::newRow("fraction is no id") << QStringList{"[42.5]"} << "https://x.test/template/standard/42" << false;
        // Only arrays add ids; an object or a bare text adds nothing.
        QTest::newRow("object adds nothing") << QStringList{R"({"a":"42"})"} << t42 << false;
        QTest::newRow("text adds nothing") << QStringList{R"("42")"} << t42 << false;
    }
    void waybillIdCheck()
    {
        QFETCH(QStringList, deliveries);
        QFETCH(QString, templateUrl);
        QFETCH(bool, passes);
        TemplateListManager lists;
        for (const QString &delivery : deliveries) {
            // Wrapped, so a bare text or number parses too.
            const QJsonDocument document = QJsonDocument::fromJson("[" + delivery.toUtf8() + "]");
            QVERIFY(document.isArray());
            // at(0) unwraps the delivery's own value, whether that is an array, a text or a
            // number.
            lists.addWaybillTemplateIds(document.array().at(0));
        }
        const QString id = TemplateUrlConverter::instance()->idOf(QUrl(templateUrl));
        QCOMPARE(lists.isWaybillTemplateId(id), passes);
    }

    void exemptHosts()
    {
        TemplateListManager lists;
        for (const QString &host : {F::preRelease, F::sandbox, F::daily, F::regionalPreRelease, F::regional})
            QVERIFY2(lists.isExemptHost(host), qPrintable(host));
        QVERIFY(!lists.isExemptHost(F::production));
        // Matching is exact: case is not folded and a trailing dot is not stripped.
        QVERIFY(!lists.isExemptHost(F::daily.toUpper()));
        QVERIFY(!lists.isExemptHost(F::daily + QLatin1Char('.')));
        QVERIFY(!lists.isExemptHost(QString()));

        // Each replace swaps the configured list as a whole. The fixture's hosts stay exempt apart
        // from it, as the check on F::daily shows.
        lists.replaceExemptHosts(QJsonArray{"a.test", "b.test"});
        QVERIFY(lists.isExemptHost(QStringLiteral("a.test")));
        lists.replaceExemptHosts(QJsonArray{"b.test"});
        QVERIFY(!lists.isExemptHost(QStringLiteral("a.test")));
        QVERIFY(lists.isExemptHost(QStringLiteral("b.test")));
        QVERIFY(lists.isExemptHost(F::daily));
    }

    void desensitizationIds()
    {
        TemplateListManager lists;
        QVERIFY(!lists.needsDesensitization(QStringLiteral("42")));
        lists.addDesensitizationTemplateId(TemplateListManager::idText(QJsonValue(42)));
        // The id text of a null value must not make an empty id match, which the last check
        // confirms.
        lists.addDesensitizationTemplateId(TemplateListManager::idText(QJsonValue(QJsonValue::Null)));
        // The page URL with version 3 still yields the template id 42.
        const QString id = TemplateUrlConverter::templateIdOf(QStringLiteral("https://gw.test/template/standard/42/3"));
        QVERIFY(lists.needsDesensitization(id));
        QVERIFY(!lists.needsDesensitization(QString()));
    }
};

QTEST_GUILESS_MAIN(TestTemplateListManager)
#include "tst_template_list_manager.moc"
