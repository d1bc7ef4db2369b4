#include <QMutex>
#include <QRecursiveMutex>
#include <QReadWriteLock>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

Q_DECLARE_METATYPE(std::shared_ptr<int>)

class Sender : public QObject
{
    Q_OBJECT
signals:
    void handed(int *value);
    void shared(const std::shared_ptr<int> &value);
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
    void keep(const std::shared_ptr<int> &value) { kept = value; }

public:
    std::shared_ptr<int> kept;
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
        QThread thread;
        Receiver receiver;
        receiver.moveToThread(&thread);
        thread.start();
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
        thread.quit();
        QVERIFY(thread.wait(60000));
        QCOMPARE(receiver.sum.load(), qint64(Calls) * (Calls + 1) / 2);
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
