// An answer as the worker writes it (the message's frame head, then the
// markup's bytes as they are) read back by the client.

#include "template_worker_messages.h"
#include "template_worker_output.h"

#include <QCborStreamWriter>
#include <QtEndian>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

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

    // The client reads a worker's output up to the bound of a frame, and no
    // further: a longer one breaks the stream as soon as its length comes,
    // before any of its bytes are kept.
    void workersOutputIsBoundedPerFrame_data()
    {
        QTest::addColumn<qint64>("length");
        QTest::addColumn<bool>("broken");
        QTest::newRow("at the bound") << qint64(TemplateWorkerMessages::MaximumMessageBytes) << false;
        QTest::newRow("past the bound") << qint64(TemplateWorkerMessages::MaximumMessageBytes) + 1 << true;
        QTest::newRow("past any int") << qint64(0xffffffffu) << true;
    }

    void workersOutputIsBoundedPerFrame()
    {
        QFETCH(qint64, length);
        QFETCH(bool, broken);
        int ends[2];
        QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
        TemplateWorkerOutput *output = TemplateWorkerOutput::open(ends[0]);
        int frames = 0;
        int breaks = 0;
        bool ended = false;
        // Gone first, with any signal still on its way to it.
        QObject receiver;
        connect(output, &TemplateWorkerOutput::frameRead, &receiver, [&frames] { ++frames; });
        connect(output, &TemplateWorkerOutput::broken, &receiver, [&breaks] { ++breaks; });
        connect(output, &TemplateWorkerOutput::ended, &receiver, [&ended] { ended = true; });

        const QByteArray first = TemplateWorkerMessages::frame(QCborMap{{Answer::Id, 1}});
        QCOMPARE(::write(ends[1], first.constData(), size_t(first.size())), ssize_t(first.size()));
        QTRY_COMPARE_WITH_TIMEOUT(frames, 1, 10000);
        QByteArray head(TemplateWorkerMessages::LengthBytes, Qt::Uninitialized);
        qToBigEndian<quint32>(quint32(length), head.data());
        const QByteArray bytes = head + QByteArray(4096, 'x');
        QCOMPARE(::write(ends[1], bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
        if (broken) {
            QTRY_COMPARE_WITH_TIMEOUT(breaks, 1, 10000);
        } else {
            // Waits for the rest of the frame: the end of the stream comes
            // after what was read.
            ::close(ends[1]);
            ends[1] = -1;
            QTRY_VERIFY_WITH_TIMEOUT(ended, 10000);
            QCOMPARE(breaks, 0);
        }
        QCOMPARE(frames, 1);
        if (ends[1] >= 0)
            ::close(ends[1]);
        output->close();
    }
};

QTEST_GUILESS_MAIN(TestTemplateWorkerAnswer)
#include "tst_template_worker_answer.moc"
