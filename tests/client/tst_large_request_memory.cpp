#include "linux/address_sanitizer.h"
#include "linux/thread_sanitizer.h"
#include "message_processor.h"
#include "message_text_pool.h"
#include "reuse_faults.h"
#include "web_socket_worker.h"

#include <QtConcurrent>
#include <QtTest>

// What parsing large requests leaves for the requests after them.
class TestLargeRequestMemory : public QObject
{
    Q_OBJECT

private slots:
    // Large requests are parsed on threads of their own; setting those up
    // must not make the allocator give back every block as soon as it is
    // freed, or each later request maps its pages in again (measured: a
    // hundred times the faults and twice the time of a 1 MiB request).
    void freedBlocksServeTheNextRequest()
    {
#if defined(ZR_ADDRESS_SANITIZER) || defined(ZR_THREAD_SANITIZER)
        QSKIP("a sanitizer's allocator serves every block, not the C library's");
#endif
        const QByteArray request = "{\"cmd\":\"getAgentInfo\",\"requestID\":\"r1\",\"pad\":\""
            + QByteArray(2 * 1024 * 1024, 'x') + "\"}";
        for (int i = 0; i < 3; ++i) {
            const MessageProcessor::ParsedRequest parsed =
                QtConcurrent::run(WebSocketWorker::requestParsers(), [&request] { return MessageProcessor::parse(request); })
                    .result();
            QCOMPARE(parsed.request.value(QStringLiteral("requestID")).toString(), QStringLiteral("r1"));
        }
        const int blockBytes = 3 * 1024 * 1024;
        const qint64 faults = faultsReusingFreedBlocks(blockBytes, 20);
        QVERIFY2(faults <= faultsOfFirstUses(blockBytes), qPrintable(QString::number(faults)));
    }

    // A large request's text, given back once it is handled, is what the
    // next large one is read into: freed instead, small blocks soon split
    // its room and each few large requests in a row grow the heap by one.
    void handledTextServesTheNext()
    {
        MessageTextPool::release();
        const int bytes = 4 * 1024 * 1024 - 100;
        QByteArray first = MessageTextPool::take(bytes);
        QVERIFY(first.capacity() >= bytes);
        first.fill('x', bytes);
        const char *room = first.constData();
        MessageTextPool::giveBack(std::move(first));
        QVERIFY(MessageTextPool::keptBytes() >= bytes);

        // A few bytes longer, as the next request of a page is.
        const QByteArray next = MessageTextPool::take(bytes + 50);
        QCOMPARE(next.size(), 0);
        QCOMPARE(next.constData(), room);
        QCOMPARE(MessageTextPool::keptBytes(), qint64(0));
        // Nothing kept: new room.
        QVERIFY(MessageTextPool::take(bytes).capacity() >= bytes);

        // A room much larger than a request is left for a request its size.
        MessageTextPool::giveBack(MessageTextPool::take(bytes));
        QVERIFY(MessageTextPool::take(MessageTextPool::KeptFrom).capacity() < bytes);
        QVERIFY(MessageTextPool::keptBytes() >= bytes);
        MessageTextPool::release();
    }

    // Only large texts nobody else holds are kept: a print keeps its text.
    void heldOrSmallTextsAreNotKept_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("held");
        QTest::newRow("held by a print") << 2 * 1024 * 1024 << true;
        QTest::newRow("small") << MessageTextPool::KeptFrom / 2 << false;
    }
    void heldOrSmallTextsAreNotKept()
    {
        QFETCH(int, bytes);
        QFETCH(bool, held);
        MessageTextPool::release();
        QByteArray text = MessageTextPool::take(bytes);
        text.fill('y', bytes);
        const QByteArray print = held ? text : QByteArray();
        MessageTextPool::giveBack(std::move(text));
        QCOMPARE(MessageTextPool::keptBytes(), qint64(0));
        if (held)
            QCOMPARE(print, QByteArray(bytes, 'y'));
    }
};

QTEST_GUILESS_MAIN(TestLargeRequestMemory)
#include "tst_large_request_memory.moc"
