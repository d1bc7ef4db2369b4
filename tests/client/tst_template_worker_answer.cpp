// An answer as the worker writes it (the message's frame head, then the
// markup's bytes as they are) read back by the client.

#include "template_worker_messages.h"

#include <QCborStreamWriter>
#include <QtEndian>
#include <QtTest>

namespace Answer = TemplateWorkerMessages::Answer;

namespace {

// The body of head + markup, without the length bytes.
QByteArray answerBody(const QCborMap &message, const QByteArray &markup)
{
    const QByteArray framed = TemplateWorkerMessages::answerFrameHead(message, markup) + markup;
    const int length = TemplateWorkerMessages::bodyLength(framed.constData());
    if (length != framed.size() - TemplateWorkerMessages::LengthBytes)
        return QByteArray();
    return framed.mid(TemplateWorkerMessages::LengthBytes);
}

} // namespace

class TestTemplateWorkerAnswer : public QObject
{
    Q_OBJECT

private slots:
    void markupWrittenApartIsReadWhole_data()
    {
        QTest::addColumn<QByteArray>("markup");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("short") << QByteArray("<page/>");
        QTest::newRow("past one length byte") << QByteArray(300, 'a');
        QTest::newRow("past two length bytes") << QByteArray(70000, 'b');
        QTest::newRow("multi-byte characters") << QStringLiteral("<text>Straße 北京 ✓</text>").toUtf8();
    }
    void markupWrittenApartIsReadWhole()
    {
        QFETCH(QByteArray, markup);
        const QCborMap message{{Answer::Id, 7}, {Answer::Defined, QCborArray{QStringLiteral("template_1")}}};
        const QByteArray body = answerBody(message, markup);
        QCborMap read;
        QByteArray text;
        QVERIFY(TemplateWorkerMessages::readAnswer(body, &read, &text));
        QCOMPARE(read, message);
        QCOMPARE(text, markup);
        QVERIFY(!text.isNull());
        // Any reader of CBOR sees the same map.
        QCborMap whole;
        QVERIFY(TemplateWorkerMessages::parse(body, &whole));
        QCOMPARE(whole.value(Answer::Markup).toByteArray(), markup);
    }

    // A body held nowhere else becomes the markup where it lies: the
    // largest answer never takes its size twice.
    void unsharedBodyBecomesTheMarkup()
    {
        const QByteArray markup(100000, 'm');
        QByteArray body = answerBody(QCborMap{{Answer::Id, 4}}, markup);
        const char *bytes = body.constData();
        QCborMap read;
        QByteArray text;
        QVERIFY(TemplateWorkerMessages::readAnswer(std::move(body), &read, &text));
        QCOMPARE(text, markup);
        QCOMPARE(static_cast<const void *>(text.constData()), static_cast<const void *>(bytes));
    }

    // Markup in another form of CBOR still reads; a markup that is not
    // bytes, or claims bytes the body lacks, is no answer.
    void markupInOtherFormsAndBroken()
    {
        QByteArray chunked;
        {
            QCborStreamWriter writer(&chunked);
            writer.startMap(2);
            writer.append(Answer::Id);
            writer.append(3);
            writer.append(Answer::Markup);
            writer.appendByteString("<pa", 3);
            writer.endMap();
        }
        // The byte string made indefinite: two chunks, then the break.
        const int at = chunked.indexOf("<pa") - 1;
        chunked = chunked.left(at) + "\x5f\x42<p\x41" "a\xff";
        QCborMap read;
        QByteArray text;
        QVERIFY(TemplateWorkerMessages::readAnswer(chunked, &read, &text));
        QCOMPARE(text, QByteArray("<pa"));
        QCOMPARE(read.value(Answer::Id).toInteger(), 3);

        QVERIFY(!TemplateWorkerMessages::readAnswer(
            QCborValue(QCborMap{{Answer::Id, 1}, {Answer::Markup, QStringLiteral("text")}}).toCbor(), &read, &text));

        QByteArray truncated = answerBody(QCborMap{{Answer::Id, 1}}, QByteArray(100, 'x'));
        truncated.chop(1);
        QVERIFY(!TemplateWorkerMessages::readAnswer(truncated, &read, &text));

        // A key of text that is not UTF-8: the reader stops on it.
        QVERIFY(!TemplateWorkerMessages::readAnswer(QByteArray::fromHex("a2626964056" "66d61726b758640"), &read, &text));
    }

    // No markup (a failure) reads as null markup.
    void failureWithoutMarkup()
    {
        const QCborMap message{{Answer::Id, 2}, {Answer::Failure, QCborMap{{Answer::Failure, QStringLiteral("time")}}}};
        QCborMap read;
        QByteArray text("stale");
        QVERIFY(TemplateWorkerMessages::readAnswer(QCborValue(message).toCbor(), &read, &text));
        QCOMPARE(read, message);
        QVERIFY(text.isNull());
    }
};

QTEST_GUILESS_MAIN(TestTemplateWorkerAnswer)
#include "tst_template_worker_answer.moc"
