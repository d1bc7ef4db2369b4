#include "bomb_png.h"

#include "image_budget.h"

#include <QBuffer>
#include <QImageReader>
#include <QSvgRenderer>
#include <QtTest>

#include <memory>

namespace {

const qint64 mebibyte = 1024 * 1024;

QImage readWithin(ImageBudget &budget, const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    return budget.read(bytes, reader);
}

} // namespace

class TestImageBudget : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        ImageBudget::setTaskBytes(ImageBudget::DefaultTaskBytes);
        ImageBudget::setProcessBytes(ImageBudget::DefaultProcessBytes);
        QCOMPARE(ImageBudget::processBytesHeld(), 0);
    }

    // Counted in the bytes of what the reader makes, known before decoding.
    void bytesOfWhatIsDecoded_data()
    {
        QTest::addColumn<int>("bitDepth");
        QTest::addColumn<int>("colourType");
        QTest::addColumn<int>("bytesPerPixel");
        QTest::newRow("8-bit RGBA") << 8 << 6 << 4;
        QTest::newRow("16-bit RGBA") << 16 << 6 << 8;
        QTest::newRow("16-bit RGB") << 16 << 2 << 8;
    }

    void bytesOfWhatIsDecoded()
    {
        QFETCH(int, bitDepth);
        QFETCH(int, colourType);
        QFETCH(int, bytesPerPixel);
        const QByteArray png = bombPng(512, bitDepth, colourType);
        QBuffer buffer;
        buffer.setData(png);
        QImageReader reader(&buffer);
        const qint64 expected = ImageBudget::decodedBytes(reader);
        QCOMPARE(expected, qint64(512) * 512 * bytesPerPixel);

        ImageBudget budget;
        const QImage image = readWithin(budget, png);
        QVERIFY(!image.isNull());
        QCOMPARE(image.sizeInBytes(), expected);
        QCOMPARE(budget.bytesHeld(), expected);
    }

    // 16-bit pictures weigh twice what their pixels suggest: two of them
    // fill a budget four 32-bit ones would.
    void sixteenBitPicturesFillTheBudgetSooner()
    {
        const qint64 picture = qint64(1000) * 1000 * 8;
        ImageBudget::setTaskBytes(2 * picture + mebibyte);
        ImageBudget budget;
        QVERIFY(!readWithin(budget, bombPng(1000, 16, 6) + "a").isNull());
        QVERIFY(!readWithin(budget, bombPng(1000, 16, 6) + "b").isNull());
        QVERIFY(!budget.exceeded());
        QVERIFY(readWithin(budget, bombPng(1000, 16, 6) + "c").isNull());
        QVERIFY(budget.exceeded());
        QCOMPARE(budget.bytesHeld(), 2 * picture);
        QCOMPARE(budget.failure().code(), Error::InvalidTemplate);
        QCOMPARE(budget.failure().detail(), QStringLiteral("The pictures of the task exceed its budget of 16 MiB decoded."));
    }

    // Equal pictures and equal drawings are decoded once and counted once.
    void equalBytesAreShared()
    {
        ImageBudget budget;
        const QByteArray png = bombPng(256, 8, 6);
        const QImage first = readWithin(budget, png);
        const QImage second = readWithin(budget, png);
        QVERIFY(!first.isNull());
        QCOMPARE(second.constBits(), first.constBits());
        QCOMPARE(budget.bytesHeld(), first.sizeInBytes());

        const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"/>";
        const std::shared_ptr<QSvgRenderer> drawing = budget.drawing(svg, mebibyte);
        QVERIFY(drawing && drawing->isValid());
        QCOMPARE(budget.drawing(svg, mebibyte), drawing);
        QCOMPARE(budget.bytesHeld(), first.sizeInBytes() + mebibyte);
    }

    // Tasks running at once draw from one budget of the process; a task
    // that ends gives back what it held.
    void tasksShareTheProcessBudget()
    {
        ImageBudget::setTaskBytes(60 * mebibyte);
        ImageBudget::setProcessBytes(100 * mebibyte);
        auto first = std::make_unique<ImageBudget>();
        auto second = std::make_unique<ImageBudget>();
        QVERIFY(first->reserve(60 * mebibyte));
        QCOMPARE(ImageBudget::processBytesHeld(), 60 * mebibyte);
        QVERIFY(second->reserve(30 * mebibyte));
        QVERIFY(!second->reserve(30 * mebibyte));
        QVERIFY(second->exceeded());
        QVERIFY(!first->exceeded());
        QCOMPARE(second->failure().detail(),
                 QStringLiteral("The pictures of the tasks running exceed their budget of 100 MiB decoded together."));
        // Refused once, the task takes no more.
        QVERIFY(!second->reserve(1));

        first->release();
        QCOMPARE(ImageBudget::processBytesHeld(), 30 * mebibyte);
        // Released once: the task's end and its destruction give back once.
        first.reset();
        QCOMPARE(ImageBudget::processBytesHeld(), 30 * mebibyte);
        ImageBudget third;
        QVERIFY(third.reserve(60 * mebibyte));
        second.reset();
        QCOMPARE(ImageBudget::processBytesHeld(), 60 * mebibyte);
    }
};

QTEST_MAIN(TestImageBudget)
#include "tst_image_budget.moc"
