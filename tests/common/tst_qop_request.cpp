/*
 * Tests how QopRequest builds a signed gateway call: the sign is the uppercase MD5 hex of every
 * parameter except json_data and sign, with names in sorted order, each name followed by its
 * value, and the app secret on both ends. It also checks the rules of insert(), how values are
 * encoded in the POST body and the GET query, how the sandbox or production endpoint is picked at
 * construction, and the warning for a missing setting. initTestCase must run first: it writes the
 * gateway settings, fixes the clock so timestamp and sign can be reproduced, and starts a log
 * capture. cleanupTestCase then checks that neither secret ever reached the log.
 */
#include "configuration.h"
#include "gateway_fixture.h"
#include "global.h"
#include "log_capture.h"
#include "qop_request.h"
#include "settings_store.h"
#include "temp_program_folder.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QtTest>

namespace {
// Handed to QopRequest::setClock, so every request's timestamp is "2026-03-04 05:06:07" and its
// sign can be computed in advance.
const QDateTime kFixedTime(QDate(2026, 3, 4), QTime(5, 6, 7));
const QString kMethod = QStringLiteral("velmora.hazeprint.clientinfo.put");

// Keeps the item order and any duplicates, so a test can compare the exact parameter sequence of
// an encoded body.
QStringList itemNames(const QUrlQuery &query)
{
    QStringList names;
    for (const auto &item : query.queryItems())
        names << item.first;
    return names;
}
} // namespace

class TestQopRequest : public QObject
{
    Q_OBJECT

private:
    TempProgramFolder m_folder;
    // Created in initTestCase and deleted in cleanupTestCase. Tests call take() to drop earlier
    // lines before the step they inspect.
    LogCapture *m_log = nullptr;

    // QopRequest reads this flag only when it is constructed, so switching it does not move a
    // request that already exists.
    void setSandbox(bool on)
    {
        Configuration::instance()->settings()->setValue(QStringLiteral("Debug/daily"), on);
    }

private slots:
    // Runs before any request exists: the sandbox host carries port 8443 and the production host
    // has none.
    void initTestCase()
    {
        m_log = new LogCapture;
        GatewayFixture::write(QStringLiteral("gateway.test"), QStringLiteral("sandbox.test:8443"));
        QopRequest::setClock([] { return kFixedTime; });
    }

    // Runs after every test, so a secret logged by any test fails the whole run.
    void cleanupTestCase()
    {
        QVERIFY(!m_log->contains(GatewayFixture::appSecret));
        QVERIFY(!m_log->contains(GatewayFixture::sandboxAppSecret));
        delete m_log;
    }

    // The expected text puts names in ascending order (app_key, format, mac, method, request_id,
    // sign_method, timestamp, v), with each value right after its name. For example, request id 7
    // contributes "request_id7". The app secret goes on both ends.
    void signatureOverSortedParameters()
    {
        // The locale of this run writes other digits.
        QVERIFY(kFixedTime.toString(QStringLiteral("yyyy")) != QStringLiteral("2026"));
        QVERIFY(QLocale().toString(kFixedTime, QStringLiteral("yyyy")) != QStringLiteral("2026"));

        // Both checks above pass, so a timestamp matching "2026-03-04 05:06:07" below shows the
        // request formats its time independently of the locale.
        QopRequest request;
        QVERIFY(request.isValid());
        request.setMethod(kMethod);
        request.setRequestId(7);
        const QUrlQuery query = request.query();

        const QByteArray signedText = (GatewayFixture::appSecret + "app_key" + GatewayFixture::appKey
                                       + "formatjson" + "mac" + Global::machineId() + "method" + kMethod
                                       + "request_id7" + "sign_methodmd5" + "timestamp2026-03-04 05:06:07" + "v2.0"
                                       + GatewayFixture::appSecret)
                                          .toUtf8();
        const QString expected =
            QString::fromLatin1(QCryptographicHash::hash(signedText, QCryptographicHash::Md5).toHex().toUpper());
        QCOMPARE(query.queryItemValue("sign"), expected);
        QCOMPARE(request.sign(), expected);
        // 32 uppercase hex digits are the 128-bit MD5 digest.
        QVERIFY(QRegularExpression("^[0-9A-F]{32}$").match(expected).hasMatch());
        QCOMPARE(query.queryItemValue("sign_method"), QStringLiteral("md5"));
    }

    // Two requests differ only in json_data and get the same sign. Changing request_id afterwards
    // shows that the other parameters do take part.
    void jsonDataIsNotSigned()
    {
        QopRequest first;
        QopRequest second;
        for (QopRequest *request : {&first, &second}) {
            request->setMethod(kMethod);
            request->setRequestId(3);
        }
        first.insertJson("json_data", QJsonObject{{"type", "waybillInfo"}});
        second.insertJson("json_data", QJsonObject{{"type", "previewInfo"}});
        const QUrlQuery a = first.query();
        const QUrlQuery b = second.query();
        QVERIFY(a.queryItemValue("json_data") != b.queryItemValue("json_data"));
        QCOMPARE(a.queryItemValue("sign"), b.queryItemValue("sign"));

        // Every other parameter is signed.
        second.setRequestId(4);
        QVERIFY(second.query().queryItemValue("sign") != a.queryItemValue("sign"));
    }

    // A "+" is removed from the name but never from the value. The refusal is checked after that
    // removal, so "si+gn" is refused like "sign". The match is case-sensitive, so "Sign" is
    // stored.
    void insertRules_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("storedName"); // empty: refused
        QTest::addColumn<QString>("storedValue");
        QTest::newRow("plus dropped from the name only") << "x+y" << QVariant("a+b") << "xy" << "a+b";
        QTest::newRow("sign refused") << "sign" << QVariant("forged") << "" << "";
        QTest::newRow("Sign is ordinary") << "Sign" << QVariant("v") << "Sign" << "v";
        QTest::newRow("plus spelling sign") << "si+gn" << QVariant("forged") << "" << "";
        QTest::newRow("number as text") << "count" << QVariant(42) << "count" << "42";
        QTest::newRow("replaces fixed value") << "format" << QVariant("xml") << "format" << "xml";
    }

    // A refused insert leaves the map equal to its snapshot and logs "sign is inner param". An
    // accepted one adds an entry, or replaces the default value when the name already exists, as
    // with format, leaving the size unchanged.
    void insertRules()
    {
        QFETCH(QString, name);
        QFETCH(QVariant, value);
        QFETCH(QString, storedName);
        QFETCH(QString, storedValue);
        QopRequest request;
        const QMap<QString, QString> before = request.parameters();
        m_log->take();
        request.insert(name, value);
        if (storedName.isEmpty()) {
            QCOMPARE(request.parameters(), before);
            QVERIFY(m_log->contains("sign is inner param"));
            QVERIFY(!request.query().queryItemValue("sign").contains("forged"));
        } else {
            QCOMPARE(request.parameters().value(storedName), storedValue);
            QCOMPARE(request.parameters().size(), before.size() + (before.contains(storedName) ? 0 : 1));
        }
    }

    // The JSON is compact with no spaces, QJsonObject puts "n" before "phone", and the "+" inside
    // the value stays.
    void insertJsonIsCompact()
    {
        QopRequest request;
        request.insertJson("json_data", QJsonObject{{"phone", "+49 30"}, {"n", 1}});
        QCOMPARE(request.parameters().value("json_data"), QStringLiteral("{\"n\":1,\"phone\":\"+49 30\"}"));
    }

    // The body and the URL query carry every value so the gateway's form
    // reading gives it back unchanged.
    void valuesSurviveBothForms_data()
    {
        QTest::addColumn<QString>("value");
        // The values cover text that already looks percent-encoded, a bare "%", the form
        // separators "&" and "=", a "+" that form decoding would turn into a space, "#", runs of
        // blanks, and non-ASCII text beside its own percent form.
        for (const char *value : {"%22", "%25", "%", "a&b", "a=b", "a+b", "#x", " two  blanks ", "北京 %E5%8C%97"})
            QTest::newRow(value) << QString::fromUtf8(value);
    }

    // The count of 11 is the eight signed defaults (app_key, format, mac, method, request_id,
    // sign_method, timestamp, v) plus json_data, x and sign. json_data is posted even though it is
    // not signed.
    void valuesSurviveBothForms()
    {
        QFETCH(QString, value);
        QopRequest request;
        request.setMethod(kMethod);
        request.insert("json_data", value);
        request.insert("x", value);
        const QByteArray body = request.body();
        const QMap<QString, QString> posted = GatewayFixture::formItems(body);
        QCOMPARE(posted.value("json_data"), value);
        QCOMPARE(posted.value("x"), value);
        QCOMPARE(posted.value("sign"), request.sign());
        QCOMPARE(posted.size(), 11);

        const QUrl get = request.urlWithQuery();
        // A null fragment shows that "#" was encoded instead of starting a fragment.
        QVERIFY(get.fragment().isNull());
        const QMap<QString, QString> queried = GatewayFixture::formItems(get.query(QUrl::FullyEncoded).toUtf8());
        QCOMPARE(queried.value("json_data"), value);
        QCOMPARE(queried.value("x"), value);
        QCOMPARE(queried.value("sign"), request.sign());
    }

    // The body lists the parameters in sorted name order with json_data in its place and sign
    // last. The blank and colons of the timestamp come out as %20 and %3A.
    void bodyAndUrlForms()
    {
        QopRequest request;
        request.setMethod(kMethod);
        request.insertJson("json_data", QJsonObject{{"a", "x&y=z"}});
        const QByteArray body = request.body();

        QVERIFY(body.startsWith("app_key=" + GatewayFixture::appKey.toUtf8() + "&"));
        QVERIFY(body.contains("&timestamp=2026-03-04%2005%3A06%3A07&"));
        QVERIFY(body.contains("&request_id=0&")); // never set
        const QUrlQuery parsed(QString::fromUtf8(body));
        QCOMPARE(itemNames(parsed),
                 QStringList({"app_key", "format", "json_data", "mac", "method", "request_id", "sign_method",
                              "timestamp", "v", "sign"}));
        QCOMPARE(parsed.queryItemValue("json_data", QUrl::FullyDecoded), QStringLiteral("{\"a\":\"x&y=z\"}"));
        QCOMPARE(parsed.queryItemValue("sign"), request.sign());

        const QNetworkRequest post = request.request();
        QCOMPARE(post.url().toString(), QStringLiteral("https://gateway.test/hazeprint/clientApi/invoke.json?"));
        QCOMPARE(post.header(QNetworkRequest::ContentTypeHeader).toString(),
                 QStringLiteral("application/x-www-form-urlencoded;charset=utf-8"));
        // The content type is the only raw header that is set.
        QCOMPARE(post.rawHeaderList().size(), 1);

        const QUrl get = request.urlWithQuery();
        QCOMPARE(get.host(), QStringLiteral("gateway.test"));
        QCOMPARE(get.path(), GatewayFixture::path);
        // The GET query and the POST body are the same bytes.
        QCOMPARE(get.query(QUrl::FullyEncoded), QString::fromUtf8(request.body()));
    }

    // production is built before the flag is set and keeps the production host and key. sandbox is
    // built while the flag is on and keeps the sandbox host, port 8443, key and secret after the
    // flag is cleared. setMethod is never called, so no method pair appears in its signed text.
    void sandboxChosenAtConstruction()
    {
        QopRequest production;
        setSandbox(true);
        QopRequest sandbox;
        setSandbox(false);

        QCOMPARE(production.request().url().host(), QStringLiteral("gateway.test"));
        QCOMPARE(production.parameters().value("app_key"), GatewayFixture::appKey);
        QCOMPARE(sandbox.request().url().host(), QStringLiteral("sandbox.test"));
        QCOMPARE(sandbox.request().url().port(), 8443);
        QCOMPARE(sandbox.parameters().value("app_key"), GatewayFixture::sandboxAppKey);

        const QByteArray signedText = (GatewayFixture::sandboxAppSecret + "app_key" + GatewayFixture::sandboxAppKey
                                       + "formatjson" + "mac" + Global::machineId()
                                       + "request_id0" + "sign_methodmd5" + "timestamp2026-03-04 05:06:07" + "v2.0"
                                       + GatewayFixture::sandboxAppSecret)
                                          .toUtf8();
        QCOMPARE(sandbox.query().queryItemValue("sign"),
                 QString::fromLatin1(QCryptographicHash::hash(signedText, QCryptographicHash::Md5).toHex().toUpper()));
    }

    // Listing hosts/gateway in the third argument makes construction give an invalid request and
    // exactly one warning that names zr_services.ini and that key.
    void missingValueMakesRequestInvalid()
    {
        GatewayFixture::write(QStringLiteral("gateway.test"), QStringLiteral("sandbox.test"),
                              {QStringLiteral("hosts/gateway")});
        m_log->take();
        QopRequest request;
        QVERIFY(!request.isValid());
        const QStringList warnings = m_log->take();
        QCOMPARE(warnings.filter("zr_services.ini").size(), 1);
        QVERIFY(warnings.filter("zr_services.ini").first().contains("hosts/gateway"));
        // Restores the complete settings for any test that runs later.
        GatewayFixture::write(QStringLiteral("gateway.test"), QStringLiteral("sandbox.test:8443"));
    }
};

int main(int argc, char *argv[])
{
    // Every test runs where the system and the default locale write
    // Arabic-Indic digits: the gateway's time stamp must not follow them.
    qputenv("LC_ALL", "ar_EG.UTF-8");
    QCoreApplication app(argc, argv);
    // QLocale() in signatureOverSortedParameters reads this default, while LC_ALL is set before
    // QCoreApplication so that the system locale follows it too.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    TestQopRequest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_qop_request.moc"
