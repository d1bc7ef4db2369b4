/*
 * Table tests for TemplateUrlConverter. convert rewrites template page URLs on the fixture's
 * gateway hosts into API URLs: the path captures become query items in rule order, followed by
 * encrypted=1 and the fixture's access code. Any URL that no rule matches is returned unchanged.
 * idOf takes the id on any host, templateIdOf parses plain text, and the last test captures the
 * log to check that the access code never appears in it.
 */
#include "log_capture.h"
#include "template_services_fixture.h"
#include "template_url_converter.h"
#include "temp_program_folder.h"

#include <QtTest>

namespace F = TemplateServicesFixture;

class TestTemplateUrlConverter : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;

private slots:
    // The fixture must be written before convert can tell gateway hosts from other hosts.
    void initTestCase() { F::write(); }

    void convert_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expected");
        // Every converted URL ends with this pair, in this order, after the items taken from the
        // path.
        const QString code = QStringLiteral("encrypted=1&encryptionCode=") + F::accessCode;
        const QString gw = QStringLiteral("https://") + F::production;
        const QString standard = gw + QStringLiteral("/hazeprint/template/getStandardTemplate.json?");

        // The worked example: captures in order, then "encrypted", then the code.
        QTest::newRow("standard with version") << gw + "/template/standard/12/3"
                                               << standard + "template_id=12&version=3&" + code;
        // The version is optional, and so is a trailing slash.
        QTest::newRow("standard") << gw + "/template/standard/12" << standard + "template_id=12&" + code;
        QTest::newRow("standard, slash") << gw + "/template/standard/12/" << standard + "template_id=12&" + code;
        // User info, port, query and fragment are all dropped; only the scheme and host carry over
        // into the API URL.
        QTest::newRow("port, query, fragment, user dropped")
            << "https://user:pw@" + F::production + ":8443/template/standard/12?x=1#top"
            << standard + "template_id=12&" + code;
        QTest::newRow("isv") << gw + "/template/isv/7/2"
                             << gw + "/hazeprint/template/getIsvTemplate.json?template_id=7&version=2&" + code;
        QTest::newRow("isv, slash") << gw + "/template/isv/7/"
                                    << gw + "/hazeprint/template/getIsvTemplate.json?template_id=7&" + code;
        // Seller templates use user_template_id instead of template_id.
        QTest::newRow("seller") << gw + "/template/seller/9"
                                << gw + "/hazeprint/template/getUserTemplate.json?user_template_id=9&" + code;
        QTest::newRow("seller with version")
            << gw + "/template/seller/9/4"
            << gw + "/hazeprint/template/getUserTemplate.json?user_template_id=9&version=4&" + code;
        QTest::newRow("custom area")
            << gw + "/template/customArea/31"
            << gw + "/hazeprint/customArea/queryCustomAreaList4Qop.json?custom_area_id=31&" + code;
        QTest::newRow("custom area with version")
            << gw + "/template/customArea/31/1"
            << gw + "/hazeprint/customArea/queryCustomAreaList4Qop.json?custom_area_id=31&version=1&" + code;
        QTest::newRow("resource") << gw + "/resource/55"
                                  << gw + "/print/resource/getResource.json?resourceId=55&" + code;
        // The two captures become seller_id and appkey, and an optional third capture becomes
        // version.
        QTest::newRow("single custom area")
            << gw + "/template/customAreaSingle/5/6"
            << gw + "/hazeprint/customAreaSingle/queryCustomAreaSingle.json?seller_id=5&appkey=6&" + code;
        QTest::newRow("single custom area with version")
            << gw + "/template/customAreaSingle/5/6/7"
            << gw + "/hazeprint/customAreaSingle/queryCustomAreaSingle.json?seller_id=5&appkey=6&version=7&" + code;
        // The scheme is kept as given, so http stays http.
        QTest::newRow("http scheme kept, regional host")
            << "http://" + F::regional + "/template/standard/8"
            << "http://" + F::regional + "/hazeprint/template/getStandardTemplate.json?template_id=8&" + code;
        QTest::newRow("test host")
            << "https://" + F::daily + "/template/standard/8"
            << "https://" + F::daily + "/hazeprint/template/getStandardTemplate.json?template_id=8&" + code;
        // %73 decodes to "s", so the path is matched after percent-decoding.
        QTest::newRow("percent-encoded path")
            << gw + "/template/%73tandard/12" << standard + "template_id=12&" + code;

        // Unchanged.
        const QString other = QStringLiteral("https://cdn.test:8080/template/standard/12?x=1#top");
        // Off the gateway hosts, nothing changes, not even the port, query or fragment.
        QTest::newRow("other host") << other << other;
        QTest::newRow("too many parts") << gw + "/template/standard/12/3/4" << gw + "/template/standard/12/3/4";
        QTest::newRow("not digits") << gw + "/template/standard/ab?x=1" << gw + "/template/standard/ab?x=1";
        QTest::newRow("no number") << gw + "/template/standard/" << gw + "/template/standard/";
        // The encoded newline follows the digits, so the id no longer matches as whole digits up
        // to the end.
        QTest::newRow("trailing newline") << gw + "/template/standard/12%0A" << gw + "/template/standard/12%0A";
        // The rule has to match from the start of the path.
        QTest::newRow("prefix before rule") << gw + "/x/template/standard/12" << gw + "/x/template/standard/12";
    }
    void convert()
    {
        QFETCH(QString, source);
        QFETCH(QString, expected);
        const QUrl converted = TemplateUrlConverter::instance()->convert(QUrl(source));
        // Both sides go through QUrl and are compared fully encoded, so differences in encoding
        // cannot hide a mismatch.
        QCOMPARE(converted.toString(QUrl::FullyEncoded), QUrl(expected).toString(QUrl::FullyEncoded));
    }

    void idOf_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("id");
        // Unlike convert, idOf matches whatever the host is.
        QTest::newRow("seller on any host") << "https://anywhere.test/template/seller/9" << "9";
        QTest::newRow("standard with version") << "https://gw.test/template/standard/12/3" << "12";
        // The id is the first capture, here the value that becomes seller_id.
        QTest::newRow("single custom area") << "https://x.test/template/customAreaSingle/5/6/7" << "5";
        QTest::newRow("resource") << "https://x.test/resource/77" << "77";
        QTest::newRow("no rule") << "https://x.test/template/standard/ab" << "";
        // API URLs are not matched by the page rules, so their id is empty.
        QTest::newRow("api URL") << "https://gw.test/hazeprint/template/getStandardTemplate.json?template_id=12" << "";
    }
    void idOf()
    {
        QFETCH(QString, url);
        QFETCH(QString, id);
        QCOMPARE(TemplateUrlConverter::instance()->idOf(QUrl(url)), id);
    }

    void templateIdOf_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("id");
        QTest::newRow("page URL with version") << "https://gw.test/template/standard/42/7" << "42";
        QTest::newRow("page URL") << "https://gw.test/template/standard/42" << "42";
        // templateIdOf reads text, not a parsed URL: the id runs to the next slash only, so a
        // query stays part of it. For example, /42/7 gives 42, while 42?x=1 is kept whole.
        QTest::newRow("query not cut off") << "https://gw.test/template/standard/42?x=1" << "42?x=1";
        QTest::newRow("API URL") << "https://gw.test/hazeprint/template/getStandardTemplate.json?a=1&template_id=42"
                                 << "42";
        // When the item repeats, the first template_id wins.
        QTest::newRow("API URL, more items")
            << "https://gw.test/x/getStandardTemplate.json?&template_id=42&template_id=9&encrypted=1" << "42";
        QTest::newRow("begins with /standard/") << "/standard/42" << "";
        // An item with an empty key does not count as template_id.
        QTest::newRow("API URL without the id") << "https://gw.test/x/getStandardTemplate.json?a=1&=42" << "";
        QTest::newRow("other template kind") << "https://gw.test/template/isv/42" << "";
        QTest::newRow("case-sensitive") << "https://gw.test/template/Standard/42" << "";
        QTest::newRow("empty") << "" << "";
    }
    void templateIdOf()
    {
        QFETCH(QString, text);
        QFETCH(QString, id);
        QCOMPARE(TemplateUrlConverter::templateIdOf(text), id);
    }

    void accessCodeNeverLogged()
    {
        LogCapture log;
        const QUrl converted = TemplateUrlConverter::instance()->convert(
            QUrl(QStringLiteral("https://") + F::production + QStringLiteral("/template/standard/12/3")));
        // The code is in the result, so finding it absent from the log means something.
        QVERIFY(converted.toString().contains(F::accessCode));
        const QString all = log.lines().join(QLatin1Char('\n'));
        QVERIFY(all.contains(QStringLiteral("getStandardTemplate.json")));
        QVERIFY(!all.contains(F::accessCode));
    }
};

QTEST_GUILESS_MAIN(TestTemplateUrlConverter)
#include "tst_template_url_converter.moc"
