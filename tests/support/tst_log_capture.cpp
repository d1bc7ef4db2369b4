#include "log_capture.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

// Captures made and dropped while another thread logs: the thread that
// logs must never see one half made or already gone (in a thread-sanitizer
// build a race on the active capture fails the test).
class TestLogCapture : public QObject
{
    Q_OBJECT

private slots:
    void capturesComeAndGoWhileAnotherThreadLogs()
    {
        std::atomic<bool> running{true};
        std::thread logging([&running] {
            while (running) {
                qInfo("from the other thread");
                QThread::usleep(50);
            }
        });
        bool heard = false;
        for (int i = 0; i < 200; ++i) {
            LogCapture capture;
            QThread::usleep(200);
            heard = heard || capture.contains(QStringLiteral("from the other thread"));
        }
        running = false;
        logging.join();
        QVERIFY(heard);
    }
};

QTEST_GUILESS_MAIN(TestLogCapture)
#include "tst_log_capture.moc"
