#include <QMutex>
#include <QRecursiveMutex>
#include <QReadWriteLock>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWaitCondition>
#include <QtConcurrent>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

Q_DECLARE_METATYPE(std::shared_ptr<int>)

// An object of ours handed by pointer, as a task is to its queue.
class Drawn : public QObject
{
    Q_OBJECT
};

class Sender : public QObject
{
    Q_OBJECT
signals:
    void handed(int *value);
    void shared(const std::shared_ptr<int> &value);
    void pointed(Drawn *value);
};

// Takes values made on another thread, on its own.
class Receiver : public QObject
{
    Q_OBJECT
public:
    std::atomic<qint64> sum{0};
    std::atomic<int> calls{0};
public slots:
    void take(int *value)
    {
        sum += *value;
        delete value;
        ++calls;
    }
    void keep(const std::shared_ptr<int> &value)
    {
        kept = value;
        ++calls;
    }
    void name(Drawn *value)
    {
        named = value->objectName();
        ++calls;
    }

public:
    std::shared_ptr<int> kept;
    QString named;
};

// A receiver on a thread of its own, until end().
struct ReceivingThread
{
    ReceivingThread()
    {
        receiver.moveToThread(&thread);
        thread.start();
    }
    bool end()
    {
        thread.quit();
        return thread.wait(60000);
    }

    QThread thread;
    Receiver receiver;
};

// A value made on a pooled thread and returned by it.
struct Made
{
    explicit Made(int value)
        : value(value)
    {
    }
    int value;
};

// Plain data that Qt's locks, queues and pools keep in order between two
// threads. In a thread-sanitizer build Qt is not instrumented: unless the
// sanitizer is told what Qt orders (sanitizers/qt_thread_sanitizer.cpp),
// every case here is reported as a race, which fails the test.
class TestQtThreadHandover : public QObject
{
    Q_OBJECT

private:
    static constexpr int Rounds = 20000;

    // Runs `step` Rounds times on each of two threads at once.
    static void onTwoThreads(const std::function<void()> &step)
    {
        std::thread other([&] {
            for (int i = 0; i < Rounds; ++i)
                step();
        });
        for (int i = 0; i < Rounds; ++i)
            step();
        other.join();
    }

private slots:
    void mutexes_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("QMutexLocker") << "locker";
        QTest::newRow("QMutex lock and unlock") << "mutex";
        QTest::newRow("QMutex tryLock") << "tryLock";
        QTest::newRow("QBasicMutex inline") << "basic";
        QTest::newRow("recursive QMutex") << "recursive";
        QTest::newRow("QReadWriteLock") << "readWrite";
    }

    void mutexes()
    {
        QFETCH(QString, how);
        int counter = 0;
        QMutex mutex;
        QRecursiveMutex recursive;
        static QBasicMutex basic;
        QReadWriteLock lock;
        std::function<void()> step;
        if (how == "locker") {
            step = [&] {
                QMutexLocker locker(&mutex);
                ++counter;
            };
        } else if (how == "mutex") {
            step = [&] {
                mutex.lock();
                ++counter;
                mutex.unlock();
            };
        } else if (how == "tryLock") {
            step = [&] {
                while (!mutex.tryLock(10)) {
                }
                ++counter;
                mutex.unlock();
            };
        } else if (how == "basic") {
            step = [&] {
                basic.lock();
                ++counter;
                basic.unlock();
            };
        } else if (how == "recursive") {
            step = [&] {
                QMutexLocker outer(&recursive);
                QMutexLocker inner(&recursive);
                ++counter;
            };
        } else {
            step = [&] {
                lock.lockForRead();
                const int seen = counter;
                lock.unlock();
                lock.lockForWrite();
                counter = seen >= 0 ? counter + 1 : 0;
                lock.unlock();
            };
        }
        onTwoThreads(step);
        QCOMPARE(counter, 2 * Rounds);
    }

    // Data made on this thread and read by a pooled thread that is already
    // running, which takes the task from the pool's queue.
    void threadPoolHandover_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("QThreadPool::start(QRunnable)") << "runnable";
        QTest::newRow("QThreadPool::start(function)") << "function";
        QTest::newRow("QtConcurrent::run") << "concurrent";
    }

    void threadPoolHandover()
    {
        QFETCH(QString, how);
        QThreadPool pool;
        pool.setMaxThreadCount(1);
        std::atomic<qint64> sum{0};
        for (int i = 1; i <= 1000; ++i) {
            auto *value = new int(i);
            auto task = [value, &sum] {
                sum += *value;
                delete value;
            };
            if (how == "runnable")
                pool.start(QRunnable::create(task));
            else if (how == "function")
                pool.start(task);
            else
                QtConcurrent::run(&pool, task);
        }
        pool.waitForDone();
        QCOMPARE(sum.load(), qint64(1000) * 1001 / 2);
    }

    // Values made on this thread and taken by an object of another, through
    // Qt's event queue.
    void queuedCalls_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("signal to a slot") << "slot";
        QTest::newRow("signal to a functor") << "functor";
        QTest::newRow("invokeMethod") << "invokeMethod";
        QTest::newRow("QTimer::singleShot") << "singleShot";
    }

    void queuedCalls()
    {
        QFETCH(QString, how);
        constexpr int Calls = 500;
        ReceivingThread receiving;
        Receiver &receiver = receiving.receiver;
        Sender sender;
        if (how == "slot")
            connect(&sender, &Sender::handed, &receiver, &Receiver::take);
        else if (how == "functor")
            connect(&sender, &Sender::handed, &receiver, [&receiver](int *value) { receiver.take(value); });
        for (int i = 1; i <= Calls; ++i) {
            auto *value = new int(i);
            if (how == "invokeMethod")
                QMetaObject::invokeMethod(&receiver, [&receiver, value] { receiver.take(value); }, Qt::QueuedConnection);
            else if (how == "singleShot")
                QTimer::singleShot(0, &receiver, [&receiver, value] { receiver.take(value); });
            else
                emit sender.handed(value);
        }
        QTRY_COMPARE_WITH_TIMEOUT(receiver.calls.load(), Calls, 60000);
        QVERIFY(receiving.end());
        QCOMPARE(receiver.sum.load(), qint64(Calls) * (Calls + 1) / 2);
    }

    // The copy of a signal's argument that Qt queues is made during the
    // emission and read by the slot on the receiver's thread, which may run
    // it before the emission has returned: here it always does, as a direct
    // slot connected after it waits for the call.
    void queuedArgumentReadBySlot_data()
    {
        QTest::addColumn<bool>("shared");
        QTest::newRow("shared value") << true;
        QTest::newRow("object pointer") << false;
    }

    void queuedArgumentReadBySlot()
    {
        QFETCH(bool, shared);
        qRegisterMetaType<std::shared_ptr<int>>();
        constexpr int Calls = 500;
        ReceivingThread receiving;
        Receiver &receiver = receiving.receiver;
        Sender sender;
        Drawn drawn;
        drawn.setObjectName(QStringLiteral("drawn"));
        connect(&sender, &Sender::shared, &receiver, &Receiver::keep);
        connect(&sender, &Sender::pointed, &receiver, &Receiver::name, Qt::QueuedConnection);
        // Relaxed: it orders nothing the sanitizer could see.
        const auto waitForCall = [&receiver](int call) {
            while (receiver.calls.load(std::memory_order_relaxed) < call)
                std::this_thread::yield();
        };
        int call = 0;
        connect(&sender, &Sender::shared, &sender, [&] { waitForCall(call); }, Qt::DirectConnection);
        connect(&sender, &Sender::pointed, &sender, [&] { waitForCall(call); }, Qt::DirectConnection);
        for (call = 1; call <= Calls; ++call) {
            if (shared)
                emit sender.shared(std::make_shared<int>(call));
            else
                emit sender.pointed(&drawn);
        }
        QVERIFY(receiving.end());
        if (shared)
            QCOMPARE(*receiver.kept, Calls);
        else
            QCOMPARE(receiver.named, QStringLiteral("drawn"));
    }

    // A future's result, stored on a pooled thread, is freed by whoever lets
    // go of the future last: here the thread that only dropped it. Nothing
    // else orders the two: the task's end is seen through a count that
    // orders nothing.
    void futureResultFreedByLastHolder()
    {
        QThreadPool pool;
        for (int round = 1; round <= 200; ++round) {
            const auto made = std::make_shared<Made>(round);
            auto future = std::make_unique<QFuture<std::shared_ptr<Made>>>(
                QtConcurrent::run(&pool, [&made] { return made; }));
            // Held here and by the future's result once the task is gone.
            while (!future->isFinished() || made.use_count() > 2)
                std::this_thread::yield();
            // Last, unless the task has yet to let go of the future.
            future.reset();
        }
        pool.waitForDone();
    }

    // What a pooled task wrote to its waiter's stack is read once its future
    // is waited for, also when the task ended before the wait began: the
    // wait then only looks at a state kept under a lock Qt takes unseen.
    void futureWaitedForAfterItsEnd()
    {
        QThreadPool pool;
        for (int round = 1; round <= 200; ++round) {
            int written = 0;
            QFuture<void> future = QtConcurrent::run(&pool, [&written, round] { written = round; });
            while (!future.isFinished())
                std::this_thread::yield();
            future.waitForFinished();
            QCOMPARE(written, round);
        }
        pool.waitForDone();
    }

    // What a thread wrote under a mutex before waking a QWaitCondition is
    // read by the waiter, whose mutex Qt gives back and takes again inside
    // the wait.
    void waitConditionHandover()
    {
        for (int round = 1; round <= 100; ++round) {
            QMutex mutex;
            QWaitCondition woken;
            int written = 0;
            std::thread writer([&] {
                QThread::usleep(200);
                const QMutexLocker locker(&mutex);
                written = round;
                woken.wakeAll();
            });
            int read = 0;
            {
                const QMutexLocker locker(&mutex);
                while (written == 0)
                    woken.wait(&mutex, QDeadlineTimer(1000));
                read = written;
            }
            writer.join();
            QCOMPARE(read, round);
        }
    }

    // Arguments copied on another thread for calls that are never made:
    // the receiver is destroyed with them still queued, and they with it.
    void droppedQueuedArguments()
    {
        qRegisterMetaType<std::shared_ptr<int>>();
        const auto value = std::make_shared<int>(7);
        for (int round = 0; round < 50; ++round) {
            auto receiver = std::make_unique<Receiver>();
            Sender sender;
            connect(&sender, &Sender::shared, receiver.get(), &Receiver::keep);
            // Told done without an order between the threads, as a thread
            // that goes on living tells nothing when it queues a call.
            std::atomic<bool> emitted{false};
            std::thread other([&] {
                for (int i = 0; i < 10; ++i)
                    emit sender.shared(value);
                emitted.store(true, std::memory_order_relaxed);
            });
            while (!emitted.load(std::memory_order_relaxed))
                std::this_thread::yield();
            receiver.reset();
            QCOMPARE(value.use_count(), 1);
            other.join();
        }
    }

    // An answer made on the receiver's thread, read by the caller that
    // waited for it.
    void blockingQueuedAnswer()
    {
        QThread thread;
        QObject receiver;
        receiver.moveToThread(&thread);
        thread.start();
        for (int i = 1; i <= 200; ++i) {
            int *value = nullptr;
            QMetaObject::invokeMethod(&receiver, [&value, i] { value = new int(i); }, Qt::BlockingQueuedConnection);
            QVERIFY(value);
            QCOMPARE(*value, i);
            delete value;
        }
        thread.quit();
        QVERIFY(thread.wait(60000));
    }

    // A value handed over with a semaphore, as a producer hands work to a
    // consumer.
    void semaphoreHandover()
    {
        QSemaphore filled;
        QSemaphore emptied(1);
        int slot = 0;
        qint64 sum = 0;
        std::thread producer([&] {
            for (int i = 1; i <= Rounds; ++i) {
                emptied.acquire();
                slot = i;
                filled.release();
            }
        });
        for (int i = 1; i <= Rounds; ++i) {
            while (!filled.tryAcquire(1, 10)) {
            }
            sum += slot;
            emptied.release();
        }
        producer.join();
        QCOMPARE(sum, qint64(Rounds) * (Rounds + 1) / 2);
    }
};

QTEST_GUILESS_MAIN(TestQtThreadHandover)
#include "tst_qt_thread_handover.moc"
