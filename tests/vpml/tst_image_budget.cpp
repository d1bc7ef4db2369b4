#include "bomb_png.h"

#include "image_budget.h"
#include "shared_drawing.h"
#include "vpml_image.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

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
        const std::shared_ptr<SharedDrawing> drawing = budget.drawing(svg, mebibyte);
        QVERIFY(drawing && drawing->isValid());
        QCOMPARE(budget.drawing(svg, mebibyte), drawing);
        QCOMPARE(budget.bytesHeld(), first.sizeInBytes() + mebibyte);
    }

    // The pages of a task, and so the images that show one shared drawing,
    // are painted by several threads at once: each thread's images must
    // come out whole, and the sanitizer build must see nothing amiss.
    void oneDrawingOnManyRenderThreads()
    {
        // Styles the renderer applies and restores on every node while it
        // paints: the state several threads would share.
        QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 40 40\">";
        for (int i = 0; i < 200; ++i)
            svg += QStringLiteral("<g stroke=\"#%1\" stroke-width=\"0.1\" fill=\"#%1\">"
                                  "<rect x=\"%2\" y=\"0\" width=\"0.2\" height=\"40\"/></g>")
                       .arg(i % 2 ? QStringLiteral("000000") : QStringLiteral("000001"))
                       .arg(i / 5.0)
                       .toLatin1();
        svg += "</svg>";
        auto budget = std::make_shared<ImageBudget>();
        constexpr int threads = 8;
        constexpr int imagesPerThread = 100;
        std::vector<std::unique_ptr<VPMLImage>> images;
        for (int i = 0; i < threads * imagesPerThread; ++i) {
            images.push_back(std::make_unique<VPMLImage>());
            images.back()->setBudget(budget);
            QVERIFY(images.back()->loadSvg(svg));
        }
        const qint64 held = budget->bytesHeld();

        std::atomic<int> ready{0};
        std::atomic<int> blank{0};
        std::vector<std::thread> painters;
        for (int t = 0; t < threads; ++t) {
            painters.emplace_back([&, t] {
                ++ready;
                while (ready < threads) {
                }
                for (int i = t * imagesPerThread; i < (t + 1) * imagesPerThread; ++i) {
                    QImage page(80, 80, QImage::Format_ARGB32_Premultiplied);
                    page.fill(Qt::white);
                    QPainter painter(&page);
                    images[size_t(i)]->draw(painter, QRectF(0, 0, 40, 40), 2);
                    painter.end();
                    // The drawing's left edge is a black bar.
                    if (page.pixelColor(1, 40).value() > 128)
                        ++blank;
                }
            });
        }
        for (std::thread &painter : painters)
            painter.join();
        QCOMPARE(blank.load(), 0);
        // One drawing, counted once whatever the number of images showing it.
        QCOMPARE(budget->bytesHeld(), held);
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
