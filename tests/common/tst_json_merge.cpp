/*
 * Checks the recursive JSON merge in its value, object and array forms against a table of target,
 * source and expected texts. Objects merge key by key and arrays merge index by index. A source
 * value that cannot merge into a target container, such as a scalar or an array onto an object, is
 * ignored. Scalars, null and containers replace target scalars. The in-place forms must both
 * return the merged value and leave it in the target they were given.
 */
#include "json_merge.h"

#include <QJsonDocument>
#include <QtTest>

class TestJsonMerge : public QObject
{
    Q_OBJECT

private:
    // A bare scalar such as 1 is not a JSON document on its own, so the text is put inside an
    // array and its single element is returned.
    static QJsonValue parse(const QByteArray &text)
    {
        // Wrapped, so scalars parse too.
        return QJsonDocument::fromJson("[" + text + "]").array().at(0);
    }

private slots:
    void merge_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("merged");

        QTest::newRow("objects by key") << QByteArray(R"({"a":{"b":1,"c":2}})")
                                        << QByteArray(R"({"a":{"c":3,"d":4}})")
                                        << QByteArray(R"({"a":{"b":1,"c":3,"d":4}})");
        // Index 0 takes the source scalar, index 1 merges its two objects, and index 2 is appended
        // because the target had only two elements.
        QTest::newRow("arrays by index, target grows")
            << QByteArray(R"({"a":[1,{"x":1}]})") << QByteArray(R"({"a":[5,{"y":2},7]})")
            << QByteArray(R"({"a":[5,{"x":1,"y":2},7]})");
        // Only index 0 is replaced; indexes 1 and 2 exist only in the target and stay.
        QTest::newRow("shorter source array keeps the tail")
            << QByteArray(R"([1,2,3])") << QByteArray(R"([9])") << QByteArray(R"([9,2,3])");
        QTest::newRow("scalar onto object is ignored") << QByteArray(R"({"a":{"b":1}})")
                                                       << QByteArray(R"({"a":5})")
                                                       << QByteArray(R"({"a":{"b":1}})");
        QTest::newRow("object onto scalar replaces") << QByteArray(R"({"a":5})")
                                                     << QByteArray(R"({"a":{"b":1}})")
                                                     << QByteArray(R"({"a":{"b":1}})");
        QTest::newRow("array onto object is ignored") << QByteArray(R"({"a":{"b":1}})")
                                                      << QByteArray(R"({"a":[1]})")
                                                      << QByteArray(R"({"a":{"b":1}})");
        // A source null is written like any other scalar, so the key stays present with a null
        // value.
        QTest::newRow("null replaces scalar") << QByteArray(R"({"a":"x","b":2})")
                                              << QByteArray(R"({"a":null})")
                                              << QByteArray(R"({"a":null,"b":2})");
        QTest::newRow("deep") << QByteArray(R"({"a":[{"b":[{"c":1}]}]})")
                              << QByteArray(R"({"a":[{"b":[{"d":2},3]}],"e":true})")
                              << QByteArray(R"({"a":[{"b":[{"c":1,"d":2},3]}],"e":true})");
        // Both values are scalars, so the source string replaces the target number.
        QTest::newRow("scalars") << QByteArray("1") << QByteArray(R"("s")") << QByteArray(R"("s")");
    }

    void merge()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, merged);
        const QJsonValue expected = parse(merged);

        QCOMPARE(mergeJsonValue(parse(target), parse(source)), expected);

        // The object and array forms change the target in place as well.
        QJsonValue targetValue = parse(target);
        // Only object and array targets have in-place forms, so the scalars row is checked by the
        // value form alone.
        if (targetValue.isObject()) {
            QJsonObject object = targetValue.toObject();
            QCOMPARE(mergeJsonObject(object, parse(source).toObject()), expected);
            QCOMPARE(QJsonValue(object), expected);
        } else if (targetValue.isArray()) {
            QJsonArray array = targetValue.toArray();
            QCOMPARE(mergeJsonArray(array, parse(source).toArray()), expected);
            QCOMPARE(QJsonValue(array), expected);
        }
    }
};

QTEST_GUILESS_MAIN(TestJsonMerge)
#include "tst_json_merge.moc"
