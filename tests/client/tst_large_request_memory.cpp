#include "linux/address_sanitizer.h"
#include "message_processor.h"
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
#ifdef ZR_ADDRESS_SANITIZER
        QSKIP("the sanitizer's allocator keeps freed blocks aside");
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
};

QTEST_GUILESS_MAIN(TestLargeRequestMemory)
#include "tst_large_request_memory.moc"
