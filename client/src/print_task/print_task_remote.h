#pragma once

#include "print_task.h"

#include <QTimer>

// A task for a printer of a LAN peer: it forwards the page's request to the
// peer, follows the peer's replies and relays each one unchanged to the
// page. A request that cannot be sent, gets no reply within 30 s, or whose
// link drops before the peer has rendered fails here, so that the printer's
// later tasks are not held up. GUI thread only, but for render().
class PrintTaskRemote : public PrintTask
{
    Q_OBJECT
public:
    PrintTaskRemote(const TaskData &taskData, PrintingService *service, Printer *printer);
    ~PrintTaskRemote() override;

    // Nothing to prepare.
    bool init() override { return true; }
    // The peer decides what fails; this only logs.
    void fail(const Error &error) override;
    // The peer renders; this only logs.
    void render() override;
    // Its site's next task is sent once the peer has rendered this one.
    bool isDrawnHere() const override { return false; }
    // Waits for the peer no more.
    void answerRemoved(const Error &error) override;

    // Tests shorten the wait for the peer's first reply.
    static void setAnswerTimeoutForTests(int ms);

public slots:
    // Sends the request to the peer.
    void transit() override;
    void processReceivedTaskData(const QJsonObject &reply);

private:
    void onConnectionLost();
    void stopWaitingForPeer();
    // Fails the task for a cause of its own and tells the page once.
    void failUnanswered(const QString &cause);
    void finishFailed(const Error &error);

    QTimer m_answerTimer;
    // Whether a message of the peer reached the page.
    bool m_relayed = false;
};
